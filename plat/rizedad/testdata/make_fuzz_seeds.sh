#!/usr/bin/env bash
# Makes the seeds of rizedad_monitor_fuzz: a port table (as the monitor's
# "set on" writes it, with a transfer section), a form feed, then monitor
# commands, each after its page byte (1: the text page, 3: a flow page).
set -euo pipefail
cd "$(dirname "$0")/rizedad_monitor_fuzz"
table() {
  printf '#ipconfig\n#port=type,num,interface\n#type=UDP/TCP\n#num=0-6\n#interface=BUFFER/DIRECT\n\n'
  for p in $(seq 4950 4973); do
    case $p in
      4950) printf '%d=UDP,6,BUFFER\n' $p ;;
      4965) printf '%d=TCP,2,BUFFER\n' $p ;;
      4970) printf '%d=UDP,1,DIRECT\n' $p ;;
      *) printf '%d=UDP,2,BUFFER\n' $p ;;
    esac
  done
  printf '[port transfer]\n4960=24960\n4961=16240\n[port flag]\n'
}
{ table; printf '\f'; printf '\001help\n\001log all\n\001log none\n\001log src 4957\n\001log dst 4965\n'
  printf '\001log src 4957 and dst 4968\n\001log error on\n\001log error off\n\003C\n\003C 4960\n\002c 4950\n'; } >commands.seed
{ table; printf '\f'; printf '\001set on 4957 4\n\001set on 4965 0\n\001set on 4970\n\001set on 4999 3\n'; } >set_on.seed
printf '4950=udp,9,buffer\r\n4951=TCP,2,DIRECT\n4952=UDP,2,BUFFERS\n# comment\n[PORT TRANSFER]\n4953=0\n4954=70000\n4955=abc\n[port flag]\n4956=UDP,0,BUFFER\n4965=UDP,0,BUFFER\n' >odd_table.seed
