#!/usr/bin/env bash
# Makes netsnmp_traffic.tsv, the real SNMP messages the parser tests read:
# net-snmp's snmpget, snmpgetnext, snmpbulkget, snmpset and snmptrap talk to
# net-snmp's snmpd on 127.0.0.1:16290 (traps go to 16291, where nobody
# listens), dumpcap catches every datagram, and tshark dissects each one
# (decrypting the SNMPv3 ones) into the expectations beside its payload.
#
# Community "omcpub"; snmpd's engine id is the 12 octets
# 80001f88046f6d6374657374 ("omctest"); users noauthuser (no security),
# authuser (MD5 "omcauthpass") and privuser (MD5 "omcauthpass", DES
# "omcprivpass"). The tests configure the same.
#
# Columns, tab-separated, one datagram a line:
#   case  payload  then tshark's fields: version pdu request_id error_status
#   error_index non_repeaters max_repetitions community user engine_id boots
#   time flags context_engine_id context_name auth_ok bindings
# bindings: oid/tag/value-hex joined by ';', the tag (hex) from the type
# tshark names ("Value (Timeticks)" is 43).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill $(cat "$work/snmpd.pid" 2>/dev/null) 2>/dev/null || true; sleep 0.5; rm -rf "$work"' EXIT

mkdir -p "$work/persist" "$work/nomibs"
cat > "$work/snmpd.conf" <<'EOF'
agentaddress udp:127.0.0.1:16290
engineID omctest
sysdescr OMC test agent
rwcommunity omcpub 127.0.0.1
createUser noauthuser
createUser authuser MD5 omcauthpass
createUser privuser MD5 omcauthpass DES omcprivpass
rwuser noauthuser noauth
rwuser authuser auth
rwuser privuser priv
EOF
SNMP_PERSISTENT_DIR="$work/persist" snmpd -f -C -c "$work/snmpd.conf" -M "$work/nomibs" \
  -Lf "$work/snmpd.log" -p "$work/snmpd.pid" 2>/dev/null &
for _ in $(seq 50); do [ -s "$work/snmpd.pid" ] && break; sleep 0.1; done
sleep 0.5

agent=127.0.0.1:16290
sink=127.0.0.1:16291
tools="-M $work/nomibs -On -r 0 -t 2"
v1="-v1 -c omcpub"
v2="-v2c -c omcpub"
noauth="-v3 -l noAuthNoPriv -u noauthuser"
auth="-v3 -l authNoPriv -u authuser -a MD5 -A omcauthpass"
priv="-v3 -l authPriv -u privuser -a MD5 -A omcauthpass -x DES -X omcprivpass"
engine="-e 0x80001f88046f6d6374657374"

capture() {  # capture <case> <command...>
  local name=$1
  shift
  dumpcap -q -i lo -f 'udp port 16290 or udp port 16291' -w "$work/$name.pcap" 2>/dev/null &
  local pid=$!
  sleep 1.5
  "$@" >/dev/null 2>&1 || true
  sleep 0.5
  kill -INT "$pid"
  wait "$pid" || true
  echo "$name" >> "$work/cases"
}

# shellcheck disable=SC2086
{
capture v1_get snmpget $tools $v1 $agent 1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.3.0
capture v1_getnext snmpgetnext $tools $v1 $agent 1.3.6.1.2.1.1.4
capture v1_set snmpset $tools $v1 $agent 1.3.6.1.2.1.1.4.0 s "omc operator"
capture v1_trap snmptrap $tools $v1 $sink 1.3.6.1.4.1.32473 127.0.0.1 6 17 '' \
  1.3.6.1.4.1.32473.1.1.0 s "cdr export empty"
capture v2c_get snmpget $tools $v2 $agent 1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.5.0
capture v2c_getnext snmpgetnext $tools $v2 $agent 1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.3
capture v2c_bulkget snmpbulkget $tools $v2 -Cn1 -Cr3 $agent 1.3.6.1.2.1.1.1 1.3.6.1.2.1.1.9.1.2
capture v2c_set snmpset $tools $v2 $agent 1.3.6.1.2.1.1.4.0 s "omc operator" 1.3.6.1.2.1.1.6.0 s "rack 7"
capture v2c_set_readonly snmpset $tools $v2 $agent 1.3.6.1.2.1.1.1.0 s "renamed"
capture v2c_trap snmptrap $tools $v2 $sink '' 1.3.6.1.4.1.32473.2.1 \
  1.3.6.1.4.1.32473.1.1.0 s "cdr export empty" 1.3.6.1.4.1.32473.1.2.0 i 300
capture v3_noauth_get snmpget $tools $noauth $agent 1.3.6.1.2.1.1.5.0
capture v3_auth_get snmpget $tools $auth $agent 1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.3.0
capture v3_auth_set snmpset $tools $auth $agent 1.3.6.1.2.1.1.4.0 s "omc night shift"
capture v3_priv_get snmpget $tools $priv $agent 1.3.6.1.2.1.1.5.0
capture v3_priv_getnext snmpgetnext $tools $priv $agent 1.3.6.1.2.1.1.1.0
capture v3_priv_bulkget snmpbulkget $tools $priv -Cn0 -Cr4 $agent 1.3.6.1.2.1.1
capture v3_priv_set snmpset $tools $priv $agent 1.3.6.1.2.1.1.6.0 s "hall B"
capture v3_priv_trap snmptrap $tools $priv $engine $sink '' 1.3.6.1.4.1.32473.2.1 \
  1.3.6.1.4.1.32473.1.1.0 s "cdr export empty"
}

users=(-o 'uat:snmp_users:80001f88046f6d6374657374,"authuser","MD5","omcauthpass","DES",""'
       -o 'uat:snmp_users:80001f88046f6d6374657374,"privuser","MD5","omcauthpass","DES","omcprivpass"')
out="$here/netsnmp_traffic.tsv"
: > "$out"
while read -r name; do
  tshark -r "$work/$name.pcap" -d udp.port==16290,snmp -d udp.port==16291,snmp "${users[@]}" -T pdml 2>/dev/null \
    > "$work/$name.pdml"
  python3 - "$name" "$work/$name.pdml" >> "$out" <<'PY'
import sys
import xml.etree.ElementTree as ET

tags = {'Integer32': '02', 'OctetString': '04', 'Null': '05', 'OID': '06', 'IpAddress': '40',
        'Counter32': '41', 'Gauge32': '42', 'Unsigned32': '42', 'Timeticks': '43', 'Opaque': '44',
        'Counter64': '46'}
exceptions = {'snmp.noSuchObject': '80', 'snmp.noSuchInstance': '81', 'snmp.endOfMibView': '82'}

def first(node, name, attr='show'):
    f = node.find(".//field[@name='%s']" % name)
    return '' if f is None else f.get(attr, '')

name, path = sys.argv[1], sys.argv[2]
for packet in ET.parse(path).getroot():
    udp = packet.find("proto[@name='udp']")
    snmp = packet.find("proto[@name='snmp']")
    payload = first(udp, 'udp.payload', 'value')
    version = first(snmp, 'snmp.msgVersion') or first(snmp, 'snmp.version')
    pdu = first(snmp, 'snmp.data')
    binds = []
    for vb in snmp.iter('field'):
        if vb.get('name') != '' or vb.find("field[@name='snmp.name']") is None:
            continue
        oid = first(vb, 'snmp.name')
        tag, value = '', ''
        for f in vb.findall('field'):
            n = f.get('name')
            if n in exceptions:
                tag = exceptions[n]
            elif n.startswith('snmp.value.'):
                kind = f.get('showname', '').split('(')[1].split(')')[0]
                tag, value = tags[kind], f.get('value', '')
        binds.append('%s/%s/%s' % (oid, tag, value))
    auth_ok = '1' if snmp.find(".//field[@name='snmp.authentication_ok']") is not None else '0'
    cols = [name, payload, version, pdu, first(snmp, 'snmp.request_id'), first(snmp, 'snmp.error_status'),
            first(snmp, 'snmp.error_index'), first(snmp, 'snmp.non_repeaters'),
            first(snmp, 'snmp.max_repetitions'), first(snmp, 'snmp.community'),
            first(snmp, 'snmp.msgUserName'), first(snmp, 'snmp.msgAuthoritativeEngineID', 'value'),
            first(snmp, 'snmp.msgAuthoritativeEngineBoots'), first(snmp, 'snmp.msgAuthoritativeEngineTime'),
            first(snmp, 'snmp.msgFlags', 'value'), first(snmp, 'snmp.contextEngineID', 'value'),
            first(snmp, 'snmp.contextName'), auth_ok, ';'.join(binds)]
    print('\t'.join(cols))
PY
done < "$work/cases"
echo "wrote $(wc -l < "$out") datagrams to $out"
