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
# (Esc and Enter open the prompt), as in the README's sample session.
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
