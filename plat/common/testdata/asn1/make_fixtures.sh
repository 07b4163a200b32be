#!/usr/bin/env bash
# Regenerates the BER fixtures of asn1_test.cpp with OpenSSL, so that the
# expected octets come from a codec we did not write. Run from this folder.
set -euo pipefail
gen() { openssl asn1parse -genstr "$2" -out "$1.der" -noout >/dev/null; }
genconf() { openssl asn1parse -genconf "$2" -out "$1.der" -noout >/dev/null; }

# High tag numbers: 31 needs the high-tag form, 16385 takes three more octets.
gen tag31 'IMPLICIT:31C,INTEGER:5'
gen tag16385 'IMPLICIT:16385C,INTEGER:5'

# Integers, minimal two's complement.
gen int_0 'INTEGER:0'
gen int_127 'INTEGER:127'
gen int_128 'INTEGER:128'
gen int_m1 'INTEGER:-1'
gen int_m128 'INTEGER:-128'
gen int_m129 'INTEGER:-129'
gen int_max 'INTEGER:2147483647'
gen int_min 'INTEGER:-2147483648'

# Object identifiers, with large arcs.
gen oid_1361 'OID:1.3.6.1'
gen oid_2999 'OID:2.999'
gen oid_maxarc 'OID:1.3.6.1.4.1.2147483647'
gen oid_bigarc 'OID:1.3.6.1.4.1.4294967296'

# Long-form lengths: one, two and three length octets.
hex() { python3 -c "print(bytes(i % 251 for i in range($1)).hex())"; }
gen long200 "FORMAT:HEX,OCTETSTRING:$(hex 200)"
gen long300 "FORMAT:HEX,OCTETSTRING:$(hex 300)"
# (too long for a command line: through a configuration file)
echo "asn1 = FORMAT:HEX,OCTETSTRING:$(hex 70000)" > long.cnf
genconf long70000 long.cnf
rm -f long.cnf

# Tag paths: four top-level TLVs.
#   [2] INTEGER 7
#   [1] { [2] 5, [4] "a", [4] "b", [5] { [0] "q" } }
#   [1] { [6] "z" }
#   [3] { [1] "x", [2] "y", [2] "w" }
cat > paths.cnf <<'CNF'
asn1 = IMPLICIT:2C,INTEGER:7
CNF
genconf paths_0 paths.cnf
cat > paths.cnf <<'CNF'
asn1 = IMPLICIT:1C,SEQUENCE:one
[one]
a = IMPLICIT:2C,INTEGER:5
b = IMPLICIT:4C,OCTETSTRING:a
c = IMPLICIT:4C,OCTETSTRING:b
d = IMPLICIT:5C,SEQUENCE:five
[five]
q = IMPLICIT:0C,OCTETSTRING:q
CNF
genconf paths_1 paths.cnf
cat > paths.cnf <<'CNF'
asn1 = IMPLICIT:1C,SEQUENCE:one
[one]
z = IMPLICIT:6C,OCTETSTRING:z
CNF
genconf paths_2 paths.cnf
cat > paths.cnf <<'CNF'
asn1 = IMPLICIT:3C,SEQUENCE:three
[three]
x = IMPLICIT:1C,OCTETSTRING:x
y = IMPLICIT:2C,OCTETSTRING:y
w = IMPLICIT:2C,OCTETSTRING:w
CNF
genconf paths_3 paths.cnf
cat paths_0.der paths_1.der paths_2.der paths_3.der > paths.der
rm -f paths.cnf paths_[0-3].der

# What the encoder must build.
gen enc_path13 'EXPLICIT:1C,IMPLICIT:3C,INTEGER:5'
cat > enc.cnf <<'CNF'
asn1 = IMPLICIT:1C,SEQUENCE:one
[one]
a = IMPLICIT:2C,INTEGER:-129
b = IMPLICIT:4C,OCTETSTRING:hello
c = IMPLICIT:7C,SEQUENCE:seven
d = IMPLICIT:40C,INTEGER:128
[seven]
n = IMPLICIT:0C,NULL
o = IMPLICIT:1C,OID:1.3.6.1.4.1.32473
CNF
genconf enc_struct enc.cnf
cat > enc.cnf <<CNF
asn1 = IMPLICIT:1C,SEQUENCE:one
[one]
a = IMPLICIT:2C,FORMAT:HEX,OCTETSTRING:$(hex 123)
b = IMPLICIT:3C,INTEGER:1
CNF
genconf enc_grow enc.cnf
rm -f enc.cnf

# Inserts by position into [1] { [2] 1, [4] 4, [6] 6 }: [9] 9 at position 2
# goes before the old second child, at position 5 after the last one.
for case in "pos2:2 9 4 6" "pos5:2 4 6 9"; do
  name=${case%%:*}
  {
    echo "asn1 = IMPLICIT:1C,SEQUENCE:one"
    echo "[one]"
    for t in ${case#*:}; do echo "f$t = IMPLICIT:${t}C,INTEGER:$t"; done
  } > enc.cnf
  genconf "enc_$name" enc.cnf
done
rm -f enc.cnf
