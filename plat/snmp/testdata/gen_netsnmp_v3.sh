#!/usr/bin/env bash
# Makes the SNMPv3 fixtures of snmpv3AuthCry_test.cpp with tools nobody on
# the team wrote:
#   netsnmp_authpriv_get.hex   an authPriv (HMAC-MD5-96, CBC-DES) GetRequest
#                              sent by net-snmp's snmpget, caught on 127.0.0.1
#   netsnmp_authpriv_get.plain its scoped PDU as openssl decrypts it, with
#                              IV = pre-IV XOR salt
# User "opsuser", both passwords "maplesyrup", engine id
# 000000000000000000000002: the keys are those of RFC 3414 A.3.1.
set -euo pipefail
cd "$(dirname "$0")"
out=$(mktemp)
python3 - "$out" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', 0))
open(sys.argv[1] + '.port', 'w').write(str(s.getsockname()[1]))
s.settimeout(10)
data, _ = s.recvfrom(4096)
open(sys.argv[1], 'w').write(data.hex() + '\n')
PY
pid=$!
while [ ! -s "$out.port" ]; do sleep 0.1; done
snmpget -v3 -l authPriv -u opsuser -a MD5 -A maplesyrup -x DES -X maplesyrup \
  -e 0x000000000000000000000002 -r 0 -t 1 "127.0.0.1:$(cat "$out.port")" 1.3.6.1.2.1.1.1.0 || true
wait "$pid"
cp "$out" netsnmp_authpriv_get.hex
rm -f "$out" "$out.port"

# The scoped PDU is the last OCTET STRING of the message; the salt is the
# 8-byte privacy parameter in front of it.
python3 - <<'PY' > /tmp/netsnmp_v3_fields
m = bytes.fromhex(open('netsnmp_authpriv_get.hex').read())
# privacy parameters: 04 08 <salt> then 04 <len> <ciphertext>
i = m.rindex(b'\x04\x08')
salt, rest = m[i + 2:i + 10], m[i + 10:]
assert rest[0] == 4
n = rest[1]
cipher = rest[2:2 + n]
preiv = bytes.fromhex('8964c2930787d82b')
iv = bytes(a ^ b for a, b in zip(preiv, salt))
print(iv.hex(), cipher.hex())
PY
read -r iv cipher < /tmp/netsnmp_v3_fields
rm -f /tmp/netsnmp_v3_fields
echo "$cipher" | xxd -r -p | openssl enc -d -des-cbc -provider legacy -provider default -nopad \
  -K 526f5eed9fcce26f -iv "$iv" | xxd -p | tr -d '\n' > netsnmp_authpriv_get.plain
echo >> netsnmp_authpriv_get.plain
