#!/usr/bin/env bash
# Makes des_cbc.txt for snmpv3AuthCry_test.cpp with openssl: one case a line,
#   name key iv plaintext ciphertext   (hex)
# fips81:  the CBC example of FIPS 81 ("Now is the time for all ").
# ours-13, ours-48: scoped PDUs as our privacy code sends them: the key is the
#   privacy key of RFC 3414 A.3.1 (DES key 526f5eed9fcce26f, pre-IV
#   8964c2930787d82b), the salt is run count 0x01020304 and stamp 0x5f5e1000,
#   both least significant byte first (04030201 00105e5f), IV = pre-IV XOR salt,
#   and the plaintext is padded with zero bytes to a multiple of 8.
set -euo pipefail
cd "$(dirname "$0")"
enc() {  # key iv plaintext-hex
  echo "$3" | xxd -r -p | openssl enc -des-cbc -provider legacy -provider default -nopad -K "$1" -iv "$2" |
    xxd -p | tr -d '\n'
}
xor() { python3 -c "import sys; a,b=(bytes.fromhex(x) for x in sys.argv[1:]); print(bytes(x^y for x,y in zip(a,b)).hex())" "$1" "$2"; }

fips_plain=$(printf 'Now is the time for all ' | xxd -p | tr -d '\n')
iv=$(xor 8964c2930787d82b 0403020100105e5f)
pdu48=302e040c0000000000000000000000020400a01c02042c5ae506020100020100300e300c06082b060102010101000500
pdu13=${pdu48:0:26}
{
  echo "fips81 0123456789abcdef 1234567890abcdef $fips_plain $(enc 0123456789abcdef 1234567890abcdef "$fips_plain")"
  echo "ours-13 526f5eed9fcce26f $iv ${pdu13}000000 $(enc 526f5eed9fcce26f "$iv" "${pdu13}000000")"
  echo "ours-48 526f5eed9fcce26f $iv $pdu48 $(enc 526f5eed9fcce26f "$iv" "$pdu48")"
} > des_cbc.txt
