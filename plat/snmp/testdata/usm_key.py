#!/usr/bin/env python3
"""Localized USM key (RFC 3414 A.2.1, MD5) of a password for an engine id.

usage: usm_key.py PASSWORD ENGINE_ID_HEX
Expected keys of the engine-table tests come from here (Python's hashlib).
"""
import hashlib
import sys

password, engine = sys.argv[1].encode(), bytes.fromhex(sys.argv[2])
stream = (password * (1048576 // len(password) + 1))[:1048576]
ku = hashlib.md5(stream).digest()
print(hashlib.md5(ku + engine + ku).hexdigest())
