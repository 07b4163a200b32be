#!/usr/bin/env bash
# Makes the seeds of snmp_agent_fuzz and snmp_manager_fuzz from net-snmp's
# captured traffic (see gen_agent_requests.sh and gen_netsnmp_traffic.sh):
# one control octet (see the targets' heads), then the datagram.
#   snmp_agent_fuzz/<case>.seed          each request of agent_requests.tsv,
#                                        the process in the request's version
#   snmp_agent_fuzz/<case>_trap.seed     the traps of netsnmp_traffic.tsv from
#                                        the time master's address
#   snmp_agent_fuzz/<case>_report.seed   its Reports from the remote engine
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
