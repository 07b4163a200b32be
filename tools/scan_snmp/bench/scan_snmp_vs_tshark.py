#!/usr/bin/env python3
"""Times scan_snmp against `tshark -r` on one large capture.

The capture repeats the records of testdata/walk.pcap (a real snmpwalk) until
it holds --packets packets. scan_snmp reads at most 65535 packets of a file,
so the script also times both on a capture of exactly 65535 packets, where
both read every packet. Not run by CI:

    tools/scan_snmp/bench/scan_snmp_vs_tshark.py [--exe build/tools/scan_snmp/scan_snmp]
"""
import argparse
import os
import statistics
import struct
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", "..", ".."))


def records(path):
    data = open(path, "rb").read()
    head, off, recs = data[:24], 24, []
    while off + 16 <= len(data):
        caplen = struct.unpack_from("<I", data, off + 8)[0]
        recs.append(data[off:off + 16 + caplen])
        off += 16 + caplen
    return head, recs


def build(path, head, recs, packets):
    with open(path, "wb") as out:
        out.write(head)
        for i in range(packets):
            out.write(recs[i % len(recs)])


def timed(cmd, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", default=os.path.join(TOP, "build", "tools", "scan_snmp", "scan_snmp"))
    ap.add_argument("--capture", default=os.path.join(TOP, "tools", "scan_snmp", "testdata", "walk.pcap"))
    ap.add_argument("--packets", type=int, default=100000)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()

    head, recs = records(args.capture)
    with tempfile.TemporaryDirectory() as tmp:
        for packets in (args.packets, 65535):
            path = os.path.join(tmp, f"snmp_{packets}.pcap")
            build(path, head, recs, packets)
            ours = timed([args.exe, path], args.runs)
            theirs = timed(["tshark", "-r", path, "-d", "udp.port==16101,snmp"], args.runs)
            print(f"{packets} packets ({os.path.getsize(path)} bytes): scan_snmp {ours:.3f} s, "
                  f"tshark -r {theirs:.3f} s, ratio scan_snmp/tshark {ours / theirs:.4f} "
                  f"(tshark {theirs / ours:.1f}x slower)")


if __name__ == "__main__":
    main()
