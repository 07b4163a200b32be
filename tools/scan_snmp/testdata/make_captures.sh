#!/usr/bin/env bash
# Makes the committed captures of this folder with net-snmp and tcpdump.
# Run once by hand (as root, for tcpdump on lo); CI only reads the results.
#
# An snmpd of our own answers on 127.0.0.1:16101; traps go to 127.0.0.1:16102,
# where nothing listens, so the kernel's ICMP port-unreachable is captured too.
# Linux writes lo frames with an Ethernet II header (link type 1), which is
# the framing scan_snmp walks, so the frames are kept as captured.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
agent=udp:127.0.0.1:16101
export MIBS=""            # numeric OIDs only, no MIB files read
export SNMPCONFPATH=$work  # no user or system snmp.conf
export SNMP_PERSISTENT_DIR=$work/persist

cat >"$work/snmpd.conf" <<CONF
agentAddress $agent
rocommunity public 127.0.0.1
rwcommunity private 127.0.0.1
sysServices 72
sysDescr OMC lab agent
sysName lab-agent
CONF
mkdir -p "$work/persist"

snmpd -f -C -c "$work/snmpd.conf" -Lf "$work/snmpd.log" -p "$work/snmpd.pid" &
snmpd_pid=$!
trap 'kill "$snmpd_pid" 2>/dev/null || true; wait "$snmpd_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do
  snmpget -v2c -c public -t 0.2 -r 0 "$agent" 1.3.6.1.2.1.1.3.0 >/dev/null 2>&1 && break
  sleep 0.1
done

# capture NAME COMMAND...: runs the command while tcpdump records lo into NAME.pcap.
capture() {
  local name=$1
  shift
  tcpdump -Z root -i lo --immediate-mode -U -n -w "$here/$name.pcap" 'udp port 16101 or udp port 16102 or icmp' \
    2>"$work/tcpdump.err" &
  local tcpdump_pid=$!
  until grep -q 'listening on' "$work/tcpdump.err"; do sleep 0.05; done
  "$@" || true
  sleep 1
  kill -INT "$tcpdump_pid"
  wait "$tcpdump_pid" || true
}

both_gets() {
  snmpget -v1 -c public "$agent" 1.3.6.1.2.1.1.5.0 1.3.6.1.2.1.1.7.0
}
capture get_v1 both_gets

v2c_gets() {
  # sysDescr, sysUpTime, sysObjectID; then an object and an instance the agent lacks
  snmpget -v2c -c public "$agent" 1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.3.0 1.3.6.1.2.1.1.2.0
  snmpget -v2c -c public "$agent" 1.3.6.1.4.1.32473.2.1.0
  snmpget -v2c -c public "$agent" 1.3.6.1.2.1.1.5.7
}
capture get_v2c v2c_gets

nexts() {
  snmpgetnext -v2c -c public "$agent" 1.3.6.1.2.1.1.4 1.3.6.1.2.1.1.7
  # past the last object of the agent; 1.9 is the one OID here not under 1.3
  snmpgetnext -v2c -c public "$agent" 1.3.9
  snmpgetnext -v2c -c public "$agent" 1.9
}
capture getnext nexts

capture bulkget snmpbulkget -v2c -c public -Cn1 -Cr12 "$agent" 1.3.6.1.2.1.1.7 1.3.6.1.2.1.1.9.1.2

sets() {
  snmpset -v2c -c private "$agent" 1.3.6.1.2.1.1.4.0 s "noc@127.0.0.1" 1.3.6.1.2.1.1.6.0 s "rack 7"
  # sysDescr is read-only: the answer carries an error status and index
  snmpset -v1 -c private "$agent" 1.3.6.1.2.1.1.1.0 s "renamed"
}
capture set sets

capture walk snmpwalk -v2c -c public "$agent" 1.3.6.1.2.1.1

capture trap snmptrap -v2c -c public 127.0.0.1:16102 12345 1.3.6.1.4.1.32473.2 \
  1.3.6.1.4.1.32473.2.1 s "link down" 1.3.6.1.4.1.32473.2.2 i -7 1.3.6.1.4.1.32473.2.3 a 127.0.0.9

# The same packets in capture formats scan_snmp refuses.
editcap -F nsecpcap "$here/get_v1.pcap" "$here/get_v1.nsec.pcap"
editcap -F pcapng "$here/get_v1.pcap" "$here/get_v1.pcapng"

# Fuzz seeds: the SNMP messages of a few captures, one file each.
mkdir -p "$here/scan_snmp_fuzz"
python3 - "$here" <<'PY'
import struct, sys
here = sys.argv[1]
for name in ("get_v1", "bulkget", "trap"):
    data = open(f"{here}/{name}.pcap", "rb").read()
    off, n = 24, 0
    while off + 16 <= len(data):
        caplen = struct.unpack_from("<I", data, off + 8)[0]
        frame = data[off + 16:off + 16 + caplen]
        off += 16 + caplen
        if frame[23] == 17:  # UDP
            open(f"{here}/scan_snmp_fuzz/{name}_{n}", "wb").write(frame[42:])
            n += 1
PY
