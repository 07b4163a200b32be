#!/usr/bin/env bash
# Makes the seeds of snmp_agent_fuzz and snmp_manager_fuzz from net-snmp's
# captured traffic (see gen_agent_requests.sh and gen_netsnmp_traffic.sh):
# one control octet (see the targets' heads), then the datagram.
#   snmp_agent_fuzz/<case>.seed          each request of agent_requests.tsv,
#                                        the process in the request's version
#   snmp_agent_fuzz/<case>_trap.seed     the traps of netsnmp_traffic.tsv from
#                                        the time master's address
#   snmp_agent_fuzz/<case>_report.seed   its Reports from the remote engine
#   snmp_agent_fuzz/<case>_remote.seed   the noAuthNoPriv requests again under
#                                        the default remote engine's user
#                                        "remoteuser" (a name of the same
#                                        length; no digest to redo)
#   snmp_manager_fuzz/<case>_<n>.seed    its Responses and Reports from the
#                                        engine that sent them
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p snmp_agent_fuzz snmp_manager_fuzz
rm -f snmp_agent_fuzz/*.seed snmp_manager_fuzz/*.seed
/usr/bin/python3 - <<'PY'
import csv
version_bits = {"0": 1, "1": 0, "3": 2}  # control bits 0-1 for the process's version
def put(path, control, payload):
    with open(path, "wb") as f:
        f.write(bytes([control]) + bytes.fromhex(payload))
for case, payload in csv.reader(open("agent_requests.tsv"), delimiter="\t"):
    version = {"v1": "0", "v2c": "1", "v3": "3"}[case.split("_")[0]]
    put(f"snmp_agent_fuzz/{case}.seed", version_bits[version], payload)
    if case.startswith("v3_noauth"):
        put(f"snmp_agent_fuzz/{case}_remote.seed", version_bits[version],
            payload.replace(b"noauthuser".hex(), b"remoteuser".hex()))
n = 0
for row in csv.reader(open("netsnmp_traffic.tsv"), delimiter="\t"):
    case, payload, version, pdu = row[0], row[1], row[2], row[3]
    n += 1
    if pdu in ("4", "7"):
        put(f"snmp_agent_fuzz/{case}_trap.seed", 2 << 2 | version_bits[version], payload)
    if pdu == "8":
        put(f"snmp_agent_fuzz/{case}_report.seed", 1 << 2 | version_bits[version], payload)
    if pdu in ("2", "8"):
        put(f"snmp_manager_fuzz/{case}_{n}.seed", version_bits[version], payload)
PY

# snmp_conf_fuzz: snmp.conf files in the layout doc/snmp.md gives, one with
# every key of [manager] and users at each level and engine type, one with
# the line rules (keys out of sections, comments, an entry out of range).
mkdir -p snmp_conf_fuzz
rm -f snmp_conf_fuzz/*.seed
cat >snmp_conf_fuzz/station.seed <<'CONF'
[version-3]

[manager]
engineID=80001f88046f6d6361676e74
community=omcpub
heartbeatAddr=127.0.16.255
timeMaster=127.0.16.4
timeMaster=127.0.0.1

[engine-0]
userName=noauthuser
admin_state=1
securityLevel=0
engineType=0
authPassword=
privacyPassword=
remoteIp=0.0.0.0
remotePort=0
engineID=80001f88046f6d6361676e74
contextName=
contextEngineID=80001f88046f6d6361676e74

[engine-1]
userName=authuser
securityLevel=1
engineType=1
authPassword=omcauthpass
remoteIp=127.0.0.1
remotePort=16240
engineID=80001f88046f6d6374657374
boots=3
authInTime=1200
contextName=omc

[engine-2]
userName=privuser
securityLevel=3
engineType=2
authPassword=omcauthpass
privacyPassword=omcprivpass
engineID=80001f88046f6d6374657374
contextEngineID=80001f88046f6d6374657374

CONF
printf 'userName=before-any-section\n[version-1]\n[manager]\nengineID=8000000001020304050607aa\ncommunity=\n[engine-0]\nuserName=alpha\nauthPassword=a # skipped\n[engine-16]\nuserName=sixteen\n[engine-3]\nuserName=gamma\nsecurityLevel=2\n' \
  >snmp_conf_fuzz/line_rules.seed
