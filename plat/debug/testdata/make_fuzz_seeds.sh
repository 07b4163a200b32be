#!/usr/bin/env bash
# Makes the seeds of the console's fuzz targets from the sample files:
#   debug_mib_fuzz/samples.seed   the listed samples joined by form feeds
#   debug_leaf_fuzz/<leaf>.seed   each leaf's script, from the line after
#                                 its opening quote to the closing quote
#   debug_menu_fuzz/samples.seed  the menu tree and the two page files of
#                                 menu/ joined by form feeds
set -euo pipefail
cd "$(dirname "$0")"
files=$(grep -v '^//' mib/mib_list_file.txt | grep -v '^[[:space:]]*$')
first=1
for f in $files; do
  [ $first -eq 1 ] || printf '\f'
  first=0
  cat "mib/$f"
done >debug_mib_fuzz/samples.seed
rm -f debug_leaf_fuzz/*.seed
for f in $files; do
  awk '$2 == "OBJECT-TYPE" { leaf = $1 }
       /DESCRIPTION/ && leaf != "" { want = 1 }
       want && /"/ && !inside { inside = 1; out = "debug_leaf_fuzz/" leaf ".seed"; printf "" >out; next }
       inside { print >>out; if ($0 ~ /"/) { inside = 0; want = 0; leaf = "" } }' "mib/$f"
done
{
  cat menu/menu_tree.txt
  printf '\f'
  cat menu/menu_page
  printf '\f'
  cat menu/menu_page2
} >debug_menu_fuzz/samples.seed

# debug_console_fuzz: a host list, a form feed, then what a telnet client
# sends: the transport's "x" of a new client, then keys and command lines
# (Esc and Enter open the prompt), as in the sample session of doc/console.md.
hosts='omcPort_0_1 east;127.0.22.2\n// a comment\nomcPort_0_2 west;127.0.22.3\nomcAlarm_1_1 north;LocalHost\n'
mkdir -p debug_console_fuzz
rm -f debug_console_fuzz/*.seed
session() { printf "$hosts"; printf '\f'; printf 'x'; printf '\033\r'; printf "$1"; }
session 'help\rcfg\rcd 1.3.2\rpwd\rtree\rparent\rcd 1.3.2.1.1\rfind host\rshow host\rselect 1 2\rget 0\rcmm\rmenu\rcd 1\rq\r' \
  >debug_console_fuzz/cfg_session.seed
session 'log all\rlog status\rlog error on\rlog none\ra\rhelp\rlog src 4957\rdebug\rl\rlog snmp ip=127.0.0.1\rreload\rdebug\rquit\r' \
  >debug_console_fuzz/modules.seed
session 'nabc0123\033[A\033[B\033OA\b\177zz\r\033\rcfg\rcd omcport\rlist 0-3 -f 1\rset 1 2 Open\rsetins 0 0080\rremark\rcreate 3\rdelete 3\rsave\r' \
  >debug_console_fuzz/keys.seed
printf '%s' "$hosts" | sed 's/\\n/\n/g' >debug_console_fuzz/hosts_only.seed

# debug_remote_fuzz: a scenario octet (the request: get, set, create, list,
# delete, list -e, mailbox get, mailbox set; 8 added: the second host
# alone), then one record per answer: flags 0 (the request as its own
# Response), then per binding: 0 (its OID as asked), type 0 (OCTET
# STRING), the value's length and octets, here a port table entry (03012c00:
# open, type 1, speed 300). The last seed answers with raw octets: a
# Response of net-snmp's snmpd (../../snmp/testdata/netsnmp_traffic.tsv).
mkdir -p debug_remote_fuzz
rm -f debug_remote_fuzz/*.seed
/usr/bin/python3 - <<'PY'
import csv
entry = bytes([0, 0, 4, 0x03, 0x01, 0x2C, 0x00])
def answers(bindings):
    return b"".join(b"\x00" + entry * n for n in bindings)
plans = {0: [1, 1], 1: [1, 1, 1, 1], 2: [1, 1, 1, 1], 3: [4], 4: [1, 1, 1, 1], 5: [16, 5], 6: [1, 1], 7: [1, 1, 1, 1]}
names = ["get", "set", "create", "list", "delete", "list_e", "mailbox_get", "mailbox_set"]
for scenario, bindings in plans.items():
    for alone in (0, 8):
        with open(f"debug_remote_fuzz/{names[scenario]}{'_second' if alone else ''}.seed", "wb") as f:
            f.write(bytes([scenario | alone]) + answers(bindings))
rows = list(csv.reader(open("../../snmp/testdata/netsnmp_traffic.tsv"), delimiter="\t"))
raw = bytes.fromhex(next(r[1] for r in rows if r[0] == "v2c_get" and r[3] == "2"))
with open("debug_remote_fuzz/raw_answer.seed", "wb") as f:
    f.write(bytes([0]) + b"\x80" + len(raw).to_bytes(2, "big") + raw + b"\x00" + entry)
PY
