// The test host with --collector beside a simulated network element (snmpd
// serving tests/element_ring.py): the station's files and the private
// server's sample configuration polling that element (the clock the test
// moves on is FakedClock of host_peer_util.h). Shared by the collector's
// peer test and its benchmark.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "collector_support.h"
#include "element_ring.h"
#include "host_peer_util.h"
#include "snmpd_peer.h"
#include "testutil.h"

namespace host_test {

inline const std::string kRingBase = ".1.3.6.1.4.1.32473.2.3.1.1";  // the sample MSC source's ring

// The station's files, the sample MSC source polling a ring of `size`
// records on element_ip:port (the other sources and elements out of the
// way), and that element's snmpd, its ring empty in `state`.
inline std::unique_ptr<snmp_test::Snmpd> StartElement(const Station& st, const char* element_ip, uint16_t port,
                                                      const std::string& state, int size) {
  st.write("omcd.conf", "omcSysNo=1\n");
  st.write("NR.conf", "MCC=460\nMNC=00\nFlag=0\n");
  st.write("welcomeSMS.conf", "flag=0\n");
  st.write("snmp.conf", "[manager]\ncommunity=omcpub\n", 0600);
  omctest::ResetCollectorDatabase(st.dir.string());
  omctest::RootSql("UPDATE CDR_DB.cdrSource SET port=" + std::to_string(port) + ", bufSize=" + std::to_string(size) +
                   " WHERE sysTypeNo=320; UPDATE CDR_DB.cdrSource SET isEnable=0 WHERE sysTypeNo<>320;"
                   "DELETE FROM OMC_PUB.sysInfo; INSERT INTO OMC_PUB.sysInfo VALUES (320, 1, 0, '" +
                   std::string(element_ip) + "');");
  fs::create_directories(st.dir / "cdrFromMSC");
  omctest::ElementRing({"init", state, std::to_string(size)});
  return std::make_unique<snmp_test::Snmpd>(st.dir / "agent", element_ip, port,
                                            omctest::ElementRingConf(state, kRingBase, "omcpub"));
}

// "head tail" of the element, as its state folder holds them.
inline std::string RingPointers(const std::string& state) {
  std::string head, tail;
  for (const std::string& line : omctest::Lines(omctest::ReadFile(state + "/ring.txt"))) {
    if (line.starts_with("head=")) head = line.substr(5);
    if (line.starts_with("tail=")) tail = line.substr(5);
  }
  return head + " " + tail;
}

}  // namespace host_test
