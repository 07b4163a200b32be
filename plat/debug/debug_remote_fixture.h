// The console's remote requests through the transport's real rings: the
// sample MIB tree loaded, a few target hosts, the test standing in for the
// console tick (engine steps) and for the agents (answers put on the input
// ring of port 4956).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "debug_agent.h"
#include "debug_commands.h"
#include "debug_console.h"
#include "debug_dispatch.h"
#include "debug_hosts.h"
#include "debug_list.h"
#include "debug_menu.h"
#include "debug_remote.h"
#include "debug_test_util.h"
#include "pub_inet.h"
#include "snmp.h"
#include "snmp_ring_fixture.h"
#include "snmp_test_util.h"

namespace debug_test {

using snmp_test::Bytes;

// A module of links for the list, remark, save and mailbox tests, below
// omcSystem 5: linkTable, 17 instances of two bytes (an open flag, a weight)
// whose default holds the byte 80 hex and whose remark runs over several
// lines; linkSave, whose save option is numbered 16; and linkCounter, 40
// read-only counters whose remark is one line of 150 characters. The
// module's own remark starts with a line feed and blanks.
inline const char kLinkMib[] = R"(OMC-LINK-MIB DEFINITIONS ::= BEGIN
IMPORTS
    MODULE-IDENTITY, OBJECT-IDENTITY, OBJECT-TYPE
        FROM SNMPv2-SMI
    omcSystem
        FROM OMC-ROOT-MIB;
omcLinkMib MODULE-IDENTITY
    LAST-UPDATED "202601150000Z"
    ORGANIZATION "OMC sample operator"
    CONTACT-INFO "OMC operations, omc@example.org"
    DESCRIPTION  "
        The link subsystem of the OMC."
    REVISION     "202601150000Z"
    DESCRIPTION  "First issue."
    ::= { omcSystem 5 }
omcLink OBJECT-IDENTITY
    STATUS      current
    DESCRIPTION "[SubSystem_Module]Links of the network element."
    ::= { omcLinkMib 1 }
linkTable OBJECT-TYPE
    SYNTAX      OCTET STRING (SIZE (2))
    MAX-ACCESS  read-write
    STATUS      current
    DESCRIPTION "
        [Begin]
        Instance : 17
        Length   : 2
        Default  : 0080
        Flag     : E1
        Field
        [1]Enable
        {
        [u]0.0-0.0
        [v]0[opt]Closed
        [v]1[opt]Open
        }
        [2]Weight
        {
        [u]1.0-1.7
        [u]input
        [v]toDec-high-0
        }
        Remark: One link a line, the weight deciding how much of the traffic of its route the link carries against the others.
        Closed links carry nothing.
        Weights run from 0 to 255.
        A weight of 0 keeps the link as a spare.
        The default weight is 128.
        [End]
        "
    ::= { omcLink 1 }
linkSave OBJECT-TYPE
    SYNTAX      OCTET STRING (SIZE (1))
    MAX-ACCESS  read-write
    STATUS      current
    DESCRIPTION "
        [Begin]
        Instance : 1
        Length   : 1
        Default  : 00
        Flag     : S1.2
        Field
        [1]Command
        {
        [u]0.0-0.7
        [v]0[opt]Idle
        [v]16[opt]Save
        }
        Remark: Writing Save stores the links.
        [End]
        "
    ::= { omcLink 2 }
linkCounter OBJECT-TYPE
    SYNTAX      OCTET STRING (SIZE (1))
    MAX-ACCESS  read-only
    STATUS      current
    DESCRIPTION "
        [Begin]
        Instance : 40
        Length   : 1
        Default  : 00
        Field
        [1]Count
        {
        [u]0.0-0.7
        [u]input
        [v]toDec-high-0
        }
        Remark: 012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789
        [End]
        "
    ::= { omcLink 3 }
END
)";

// An agent of the test on the rings: the values of its objects by OID text
// ("1.3.6...", as oid_text writes it), the requests it answered ("GET 0-15",
// "SET 3": the kind and the instances) and, when set, a change made to its
// next answer.
struct RingTable {
  std::map<std::string, Bytes> values;
  std::vector<std::string> requests;
  std::function<void(snmp_pdu&)> edit_next;
  std::vector<message_list> wire;  // the requests as they left the console
};

// tshark's reading of messages the console put on the ring (port 4957 read
// as SNMP), a line each: the PDU (0 GET, 3 SET), the bindings' OIDs, their
// OCTET STRING values in hex and their INTEGER values; "|" between the
// fields, "," between the bindings. One run of tshark for them all.
inline std::string tshark_fields(const std::vector<message_list>& messages) {
  char path[] = "/tmp/omc_dissect.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  close(fd);
  std::vector<snmp_test::UdpPacket> packets;
  for (const message_list& m : messages)
    packets.push_back({m.msgSrcIP, m.msgDstIP, m.msgSrcPort, m.msgDstPort,
                       Bytes(m.msgContent, m.msgContent + m.msgLength)});
  snmp_test::write_udp_pcap(path, packets);
  std::string out;
  RunProgram({"tshark", "-r", path, "-d", "udp.port==" + std::to_string(DEBUG_SNMP_AGENT_PORT) + ",snmp", "-T",
              "fields", "-E", "separator=|", "-E", "occurrence=a", "-E", "aggregator=,", "-e", "snmp.data", "-e",
              "snmp.name", "-e", "snmp.value.octets", "-e", "snmp.value.int"},
             &out);
  unlink(path);
  return out;
}

// A request the console put on the output ring, decoded.
struct Sent {
  message_list m{};
  std::unique_ptr<snmp_pdu> pdu = snmp_test::new_pdu(0, 0);
};

class ConsoleRemote : public snmp_test::RingSegment {
 protected:
  void SetUp() override {
    snmp_test::reset_engine();
    reset_mib_state();
    dir_.add_samples();
    testing::internal::CaptureStdout();
    const int loaded = MIB_create_tree(dir_.path().c_str(), "mib_list_file.txt");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(loaded, 1) << out;
    reset_dispatcher();
    debug_remote_init();
    debug_agent_init();
    debug_list_init();
    debug_cfg = 1;
    debug_cfg_end = 1;
    menu_curr_node = tmp_menu_node = nullptr;
    temp_mib_node = nullptr;
    Local_IP = inet_addr("127.0.0.1");
    set_hosts({});
    enter("portConfig");
  }
  void TearDown() override {
    reset_dispatcher();
    snmp_test::reset_engine();
    snmp_test::RingSegment::TearDown();
    qmt2_shm_shift = kConsoleShift;
    qmt2_bind_ip = 0;
  }

  static mib_node* node(const char* name) { return find_node(mib_root_node, name, 0, nullptr); }

  // The sample tree loaded again with one more MIB file after the samples.
  void load_also(const std::string& name, const std::string& text) {
    reset_mib_state();
    dir_.add(name, text);
    dir_.list(ReadText(kSamples / "mib_list_file.txt") + name + "\n");
    testing::internal::CaptureStdout();
    const int loaded = MIB_create_tree(dir_.path().c_str(), "mib_list_file.txt");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(loaded, 1) << out;
    mib_curr_node = mib_root_node;
  }

  // The host list loaded, cfg mode, and the table leaf portConfig entered
  // with cd as after its first list.
  void console_at_port_table(const std::string& host_list) {
    dir_.add(DEBUG_HOST_FILE, host_list);
    testing::internal::CaptureStdout();
    register_host(dir_.path().c_str());
    testing::internal::GetCapturedStdout();
    type_line("cfg");
    type_line("cd 1.3.2.1.1");
    ASSERT_STREQ(mib_curr_node->name, "portConfig");
    list_once = 1;
    list_flag = 0;
    list_field = mib_curr_node->total_child_nodes;
    debug_cfg_end = 1;
    take_output();
  }

  // The leaf becomes current as after its first list: every field listed,
  // no instance open.
  static mib_node* enter(const char* name) {
    mib_curr_node = node(name);
    list_once = 1;
    list_field = mib_curr_node != nullptr ? mib_curr_node->total_child_nodes : 0;
    return mib_curr_node;
  }

  // Targets 0.. with these addresses, all selected; names PORT_1_<n>.
  static void set_hosts(const std::vector<std::string>& ips) {
    memset(Peer_IP, 0, sizeof Peer_IP);
    memset(Remote_Host_Name, 0, sizeof Remote_Host_Name);
    memset(Remote_Host_IP, 0, sizeof Remote_Host_IP);
    for (int i = 0; i < DEBUG_TARGETS; ++i) IP_Selected[i] = 1;
    ip_num = static_cast<int>(ips.size());
    for (size_t i = 0; i < ips.size(); ++i) {
      Peer_IP[i] = inet_addr(ips[i].c_str());
      snprintf(Remote_Host_Name[i], sizeof Remote_Host_Name[i], "PORT_1_%zu", i + 1);
      snprintf(Remote_Host_IP[i], sizeof Remote_Host_IP[i], "%s", ips[i].c_str());
    }
  }
  static void select_only(std::initializer_list<int> targets) {
    for (int i = 0; i < DEBUG_TARGETS; ++i) IP_Selected[i] = 0;
    for (int t : targets) IP_Selected[t] = 1;
  }

  // One slow console tick: the display switches, the wait counter and the
  // remote work (mailbox, engines, list, remark).
  static void console_tick() { debug_slow_work(); }

  // One slow console tick's engine steps.
  static void step(int times = 1) {
    for (int i = 0; i < times; ++i) {
      debug_snmp_get_rt();
      debug_snmp_set_rt();
    }
  }

  // The next request on the normal output ring, decoded.
  static std::unique_ptr<Sent> sent() {
    auto s = std::make_unique<Sent>();
    if (!take_sent(&s->m)) return nullptr;
    BYTE status = 0;
    if (scan_snmpmsg(s->m.msgContent, s->m.msgLength, s->pdu.get(), &status) != 1) return nullptr;
    return s;
  }

  // An answer to s from its destination (or from elsewhere), after edit.
  static void reply(const Sent& s, const std::function<void(snmp_pdu&)>& edit = {}, uint32_t from = 0,
                    uint16_t from_port = 0) {
    auto pdu = std::make_unique<snmp_pdu>();
    memcpy(pdu.get(), s.pdu.get(), sizeof(snmp_pdu));
    pdu->pdu_type = PDU_RESPONSE;
    if (edit) edit(*pdu);
    BYTE buf[SNMP_MSG_MAX_BUILT];
    const int n = build_snmpmsg(buf, pdu.get(), s.m.msgDstIP, s.m.msgDstPort);
    ASSERT_GT(n, 0);
    message_list m{};
    m.msgSrcIP = from != 0 ? from : s.m.msgDstIP;
    m.msgSrcPort = from_port != 0 ? from_port : s.m.msgDstPort;
    m.msgDstIP = s.m.msgSrcIP;
    m.msgDstPort = DEBUG_SNMP_LOCAL_PORT;
    m.msgLength = static_cast<uint16_t>(n);
    memcpy(m.msgContent, buf, static_cast<size_t>(n));
    deliver(DEBUG_SNMP_LOCAL_PORT, m);
  }

  // A GET answered with these values, one per binding (empty: noSuchInstance).
  static void reply_values(const Sent& s, const std::vector<Bytes>& values) {
    reply(s, [&](snmp_pdu& p) {
      for (int i = 0; i < p.var_num; ++i) {
        var_list& v = p.var[i];
        const Bytes& b = values[static_cast<size_t>(i) < values.size() ? static_cast<size_t>(i) : values.size() - 1];
        v.vartype = b.empty() ? SNMP_NO_SUCH_INSTANCE : 0x04;
        v.msglen = static_cast<int16_t>(b.size());
        if (!b.empty()) memcpy(v.msg, b.data(), b.size());
      }
    });
  }

  // Answers every request waiting on the output ring from the table: a GET
  // with the values (a missing object: noSuchInstance), a SET by storing
  // its value.
  static void answer(RingTable& t) {
    while (std::unique_ptr<Sent> s = sent()) {
      t.wire.push_back(s->m);
      const snmp_pdu& q = *s->pdu;
      if (q.var_num < 1) continue;
      std::string kind = q.pdu_type == PDU_SET ? "SET " : "GET ";
      kind += std::to_string(q.var[0].oid[q.var[0].oidlen - 1]);
      if (q.var_num > 1) kind += "-" + std::to_string(q.var[q.var_num - 1].oid[q.var[q.var_num - 1].oidlen - 1]);
      t.requests.push_back(kind);
      reply(*s, [&t, &q](snmp_pdu& p) {
        for (int i = 0; i < p.var_num; ++i) {
          var_list& v = p.var[i];
          const std::string oid = snmp_test::oid_text(v);
          if (q.pdu_type == PDU_SET) {
            t.values[oid] = Bytes(v.msg, v.msg + v.msglen);
            continue;
          }
          auto found = t.values.find(oid);
          v.vartype = found == t.values.end() ? SNMP_NO_SUCH_INSTANCE : 0x04;
          v.msglen = found == t.values.end() ? 0 : static_cast<int16_t>(found->second.size());
          if (found != t.values.end()) memcpy(v.msg, found->second.data(), found->second.size());
        }
        if (t.edit_next) {
          t.edit_next(p);
          t.edit_next = nullptr;
        }
      });
    }
  }

  // The OID text of an instance of leaf, as RingTable keys it.
  static std::string instance_oid(const mib_node* leaf, uint32_t instance) {
    var_list v{};
    memcpy(v.oid, leaf->oid, sizeof(DWORD) * leaf->oid_len);
    v.oid[leaf->oid_len] = instance;
    v.oidlen = static_cast<uint8_t>(leaf->oid_len + 1);
    return snmp_test::oid_text(v);
  }

  // Console ticks answered by the table until the console's remote work has
  // ended (at most `most` ticks), and one tick at rest after it, as the
  // console goes on ticking; what the console wrote.
  static std::string run_console(RingTable& t, int most = 3000) {
    for (int tick = 0; tick < most; ++tick) {
      console_tick();
      answer(t);
      if (list_flag == 0 && get_state == 0 && set_state == 0 && debug_remark_flag == 0 &&
          snmp_agent_flag == AGENT_NONE && !compute_fields_showing()) {
        console_tick();
        return take_output();
      }
    }
    ADD_FAILURE() << "the console did not come to rest";
    return take_output();
  }

  static std::string value_of(const snmp_pdu& p, int i = 0) {
    return snmp_test::hex(p.var[i].msg, static_cast<size_t>(p.var[i].msglen));
  }

  MibDir dir_;
};

// A client's request in mailbox slot `slot`: the leaf's OID and the
// instance, one instance, every field counted, the addresses (none: the
// hosts of the leaf's module); the state written last.
inline debug_snmp_agent& mailbox_request(int slot, const mib_node* leaf, int instance, BYTE state,
                                         const std::vector<std::string>& ips = {}) {
  debug_snmp_agent& s = debug_snmp_agent_buf[slot];
  memset(&s, 0, sizeof s);
  memcpy(s.oid, leaf->oid, sizeof(DWORD) * leaf->oid_len);
  s.oid[leaf->oid_len] = static_cast<DWORD>(instance);
  s.oid_len = static_cast<BYTE>(leaf->oid_len + 1);
  s.total_instance = 1;
  s.total_field = static_cast<BYTE>(leaf->total_child_nodes);
  s.total_ip = static_cast<BYTE>(ips.size());
  for (size_t i = 0; i < ips.size() && i < AGENT_ADDRESSES; ++i)
    memcpy(s.dst_ip[i], ips[i].c_str(), std::min<size_t>(ips[i].size() + 1, AGENT_ADDRESS_LEN));
  s.cmm_state = state;
  return s;
}

inline const char kLinkHosts[] = "omcLink_0_1 a;127.0.23.2\nomcLink_0_2 b;127.0.23.3\n";

// Every third instance of linkTable is open, its weight its number; the
// others hold the default (closed, weight 128).
inline Bytes link_value(int i) { return i % 3 == 0 ? Bytes{0x01, static_cast<BYTE>(i)} : Bytes{0x00, 0x80}; }

// The console in cfg mode with the links module (and `more` objects below
// omcLink), its two hosts at 127.0.23.2 and .3, and the agents played by a
// table holding the values of linkTable.
class ConsoleLinks : public ConsoleRemote {
 protected:
  void prepare(uint32_t shift, const std::string& more = "") {
    start_rings(shift);
    std::string mib = kLinkMib;
    mib.insert(mib.rfind("END"), more);
    load_also("OMC-LINK-MIB.txt", mib);
    dir_.add(DEBUG_HOST_FILE, kLinkHosts);
    testing::internal::CaptureStdout();
    register_host(dir_.path().c_str());
    testing::internal::GetCapturedStdout();
    type_line("cfg");
    leaf_ = node("linkTable");
    ASSERT_NE(leaf_, nullptr);
    for (int i = 0; i < 17; ++i) table_.values[instance_oid(leaf_, i)] = link_value(i);
  }
  // As prepare, then linkTable entered and its first list run.
  void start(uint32_t shift, const std::string& more = "") {
    prepare(shift, more);
    type_line("cd 1.3.5.1.1");
    run_console(table_);
    ASSERT_EQ(list_once, 1);
    table_.requests.clear();
  }
  // A command line and the console's ticks until it has come to rest.
  std::string command(const std::string& line) {
    std::string out = type_line(line);
    return out + run_console(table_);
  }
  std::string requests() {
    std::string out;
    for (const std::string& r : table_.requests) out += r + ";";
    table_.requests.clear();
    return out;
  }

  mib_node* leaf_ = nullptr;
  RingTable table_;
};

}  // namespace debug_test
