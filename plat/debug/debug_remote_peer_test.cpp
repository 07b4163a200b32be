// The console's get and set against real agents: net-snmp's snmpd serving
// the sample MIB's port table through tests/peers/table_agent.py, and
// tests/peers/fake_agent.py for what a real agent does not do. The test
// stands in for the console tick (the wait counter and the engine steps)
// and, through RingBridge, for the transport's socket of port 4956. Each
// test has loopback addresses of its own: 127.0.22.<10n + 1> is the console,
// 127.0.22.<10n + 2> and up its agents; the list, save and mailbox tests
// use 127.0.23.<10n + k> the same way and check the wire with tshark.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "debug_remote_fixture.h"
#include "peer_agents.h"

namespace {

using namespace debug_test;
using peers::FakeAgent;
using peers::RingBridge;
using peers::TableAgent;

const std::string kBase = ".1.3.6.1.4.1.32473.1.3.2.1.1.";
// Instance 2 is not writable, instance 3 refuses the type of every SET.
const std::string kValues = kBase + "0 octet 0100a000\n" + kBase + "1 octet 03012c00\n" + kBase +
                            "2 octet 0500c800 ro\n" + kBase + "3 octet 0100a000 wrongtype\n";

std::string display(const char* instance, const char* mode, const char* speed) {
  return yellow("portConfig  ") + instance + "\r\n" + yellow("          |---(1) Enable") + " = " + blue("1 (Open) ") +
         "\r\n" + yellow("          |---(2) Mode") + " = " + blue(mode) + "\r\n" + yellow("          |---(3) Speed") +
         " = " + blue(speed) + "\r\n";
}

class ConsolePeers : public ConsoleRemote {
 protected:
  // Rings under the test's key shift, the console at 127.0.22.<10n + 1>, a
  // host list of the port module with the agents at 127.0.22.<10n + k> for
  // each k, cfg mode and the table leaf current as after its first list.
  void start(int n, const std::vector<int>& hosts) {
    n_ = n;
    start_rings(ProcessKeyShift());
    bridge_ = std::make_unique<RingBridge>(address(1), DEBUG_SNMP_LOCAL_PORT);
    ASSERT_TRUE(bridge_->bound());
    Local_IP = inet_addr(address(1).c_str());
    std::string list;
    for (size_t i = 0; i < hosts.size(); ++i)
      list += "omcPort_0_" + std::to_string(i + 1) + " host" + std::to_string(i + 1) + ";" + address(hosts[i]) + "\n";
    console_at_port_table(list);
    ASSERT_EQ(ip_num, static_cast<int>(hosts.size()));
    curr_instance_arr[0].eable = 1;
  }
  std::string address(int k) const { return net_ + std::to_string(10 * n_ + k); }
  std::filesystem::path peer_dir(const std::string& name) const {
    // Named by the test's own console address: tests running side by side
    // never share a folder.
    return std::filesystem::path(OMC_BINARY_DIR) / "debug_peers" / (address(1) + "_" + name);
  }
  std::unique_ptr<TableAgent> table_agent(int k, const std::string& values = kValues) {
    auto a = std::make_unique<TableAgent>(peer_dir("snmpd" + std::to_string(k)), address(k), values);
    EXPECT_TRUE(a->ready());
    return a;
  }
  // The name of target i (from 1) as the time-out texts show it.
  static std::string host(int i) { return "omcPort_0_" + std::to_string(i) + " host" + std::to_string(i); }
  std::string get_timeout(int i, int k) const {
    return red("Fail    : Time out! Check the connection to Host:" + host(i) + "(" + address(k) + ")\r\n");
  }
  std::string set_timeout(int i, int k) const {
    return red("Host    : " + host(i) + "     " + address(k) + "  (State: Time out  !)\r\n");
  }

  // Console ticks until both engines are idle: each tick moves datagrams,
  // counts the wait counter on as the console tick does and steps the
  // engines. The ticks it took.
  int run(int most = 4000) {
    for (int tick = 0; tick < most; ++tick) {
      bridge_->pump(4);
      t5s_flag = t5s_flag >= DEBUG_TIME_OUT ? 0 : t5s_flag + 1;
      step();
      if (get_state == 0 && set_state == 0) {
        bridge_->pump();
        return tick;
      }
    }
    ADD_FAILURE() << "the request did not end";
    return most;
  }
  // A line typed at the console and the ticks until its request ended;
  // what the console wrote meanwhile.
  std::string command(const std::string& line) {
    std::string out = type_line(line);
    EXPECT_EQ(debug_cfg_end, 0) << line << ": " << out;
    run();
    EXPECT_EQ(debug_cfg_end, 1) << line;
    return out + take_output();
  }

  // The kinds of the requests that went out, as "GET>2 SET>2 ..." with the
  // last number of the destination address.
  std::string traffic() const {
    std::string out;
    for (const message_list& m : bridge_->sent) {
      auto pdu = snmp_test::new_pdu(0, 0);
      BYTE status = 0;
      if (scan_snmpmsg(const_cast<BYTE*>(m.msgContent), m.msgLength, pdu.get(), &status) != 1) continue;
      const uint32_t host = ntohl(m.msgDstIP) & 0xFF;
      out += std::string(pdu->pdu_type == PDU_SET ? "SET>" : "GET>") + std::to_string(host - 10 * n_) + " ";
    }
    return out;
  }

  int n_ = 0;
  std::string net_ = "127.0.22.";
  std::unique_ptr<RingBridge> bridge_;
};

TEST_F(ConsolePeers, GetDecodesEveryFieldOfAnInstance) {
  start(1, {2});
  auto agent = table_agent(2);
  EXPECT_EQ(command("get #1"), display("#1    ", "1 (Manual) ", "300 "));
  EXPECT_EQ(command("get #1.speed"), yellow("portConfig  ") + "#1    \r\n" + yellow("          |---(3) Speed") + " = " +
                                         blue("300 ") + "\r\n");
  EXPECT_EQ(command("get"), display("#1    ", "1 (Manual) ", "300 ")) << "instance 1 stays current";
  EXPECT_EQ(traffic(), "GET>2 GET>2 GET>2 ");
}

TEST_F(ConsolePeers, SetWritesOneFieldOnBothAgents) {
  start(2, {2, 3});
  auto a = table_agent(2);
  auto b = table_agent(3);
  // Read, patched and written back on each host in turn; the first SET's
  // answer shown as a get.
  EXPECT_EQ(command("set #1.speed=500"), display("#1    ", "1 (Manual) ", "500 "));
  EXPECT_EQ(traffic(), "GET>2 SET>2 GET>3 SET>3 ");
  EXPECT_EQ(a->value_of(kBase + "1"), "0301f400");
  EXPECT_EQ(b->value_of(kBase + "1"), "0301f400");
  EXPECT_EQ(a->value_of(kBase + "0"), "0100a000") << "other instances untouched";

  // A whole value and a select field on the first host alone.
  type_line("select 1");
  take_output();
  command("set #0=0a0b0c0d");
  EXPECT_EQ(a->value_of(kBase + "0"), "0b0b0c0d") << "with the open flag";
  command("set #0.mode=2");
  EXPECT_EQ(a->value_of(kBase + "0"), "050b0c0d");
  EXPECT_EQ(b->value_of(kBase + "0"), "0100a000");
}

// A missing instance is shown as such, and a set of it sends no SET.
TEST_F(ConsolePeers, MissingInstance) {
  start(3, {2});
  auto agent = table_agent(2);
  EXPECT_EQ(command("get #5"), yellow("portConfig  ") + "#5    \r\n" + yellow("          |---(1) Enable") + " = " +
                                   blue("NULL ") + "\r\n" + yellow("          |---(2) Mode") + " = " + blue("NULL ") +
                                   "\r\n" + yellow("          |---(3) Speed") + " = " + blue("NULL ") + "\r\n" +
                                   "Error   : NoSuchInstance\r\n");
  EXPECT_EQ(command("set #5.speed=1"), red("Error   : NoSuchInstance\r\n"));
  EXPECT_EQ(traffic(), "GET>2 GET>2 ");
  EXPECT_EQ(agent->values(), kValues);
}

TEST_F(ConsolePeers, NotWritableAndWrongType) {
  start(4, {2});
  auto agent = table_agent(2);
  EXPECT_EQ(command("set #2.speed=1"), red("Error   : NoWritable\r\n"));
  EXPECT_EQ(command("set #3.speed=1"), red("Error   : WrongType\r\n"));
  EXPECT_EQ(traffic(), "GET>2 SET>2 GET>2 SET>2 ");
  EXPECT_EQ(agent->values(), kValues);
}

// A stopped agent: the time-out texts, and after it wakes its late answers
// are not taken for the next request's.
TEST_F(ConsolePeers, StoppedAgentTimesOut) {
  start(5, {2});
  auto agent = table_agent(2);
  agent->pause();
  EXPECT_EQ(command("get #1"), get_timeout(1, 2));
  EXPECT_EQ(command("set #1.speed=9"), set_timeout(1, 2));
  agent->resume();
  EXPECT_EQ(command("get #0"), display("#0    ", "0 (Auto) ", "160 "));
  EXPECT_EQ(agent->value_of(kBase + "1"), "03012c00") << "nothing written";
}

TEST_F(ConsolePeers, ThreeHostsTheMiddleOneDead) {
  start(6, {2, 3, 4});  // nothing answers on .3
  auto a = table_agent(2);
  auto c = table_agent(4);
  // The first SET answer is shown; after a host that failed, the next
  // success is shown again.
  EXPECT_EQ(command("set #1.speed=1000"),
            display("#1    ", "1 (Manual) ", "1000 ") + set_timeout(2, 3) + display("#1    ", "1 (Manual) ", "1000 "));
  EXPECT_EQ(traffic(), "GET>2 SET>2 GET>3 GET>4 SET>4 ");
  EXPECT_EQ(a->value_of(kBase + "1"), "0303e800");
  EXPECT_EQ(c->value_of(kBase + "1"), "0303e800");
}

TEST_F(ConsolePeers, WrongCommunity) {
  start(7, {2});
  auto agent = table_agent(2);
  snmp_set_community("private");
  EXPECT_EQ(command("get #1"), get_timeout(1, 2));
  EXPECT_EQ(command("set #1.speed=1"), set_timeout(1, 2));
  EXPECT_EQ(agent->values(), kValues);
}

// What a real agent does not do: none of it is shown as a value, and no
// SET is built from it.
TEST_F(ConsolePeers, MisbehavingAgent) {
  start(8, {2});
  for (const char* mode : {"late", "other-port", "wrong-id"}) {
    SCOPED_TRACE(mode);
    FakeAgent agent(peer_dir(mode), address(2), mode, "0301f400");
    ASSERT_TRUE(agent.ready());
    EXPECT_EQ(command("get #1"), get_timeout(1, 2));
    EXPECT_EQ(command("get #1"), get_timeout(1, 2)) << "a late answer to the first request comes now";
    EXPECT_EQ(command("set #1.speed=7"), set_timeout(1, 2));
    EXPECT_EQ(command("set #1.speed=8"), set_timeout(1, 2));
    EXPECT_EQ(agent.requests().find("SET"), std::string::npos) << agent.requests();
  }
  // The same agent answering as it should.
  FakeAgent agent(peer_dir("normal"), address(2), "normal", "0301f400");
  ASSERT_TRUE(agent.ready());
  EXPECT_EQ(command("get #1"), display("#1    ", "1 (Manual) ", "500 "));
}

// ---- list, save and the mailbox against snmpd ----

// The links module (kLinkMib) on two snmpd agents: the console at
// 127.0.23.<10n + 1>, the agents at 127.0.23.<10n + 2> and <10n + 3>.
class LinkPeers : public ConsolePeers {
 protected:
  void start_links(int n) {
    n_ = n;
    net_ = "127.0.23.";
    start_rings(ProcessKeyShift());
    bridge_ = std::make_unique<RingBridge>(address(1), DEBUG_SNMP_LOCAL_PORT);
    ASSERT_TRUE(bridge_->bound());
    Local_IP = inet_addr(address(1).c_str());
    load_also("OMC-LINK-MIB.txt", kLinkMib);
    dir_.add(DEBUG_HOST_FILE, "omcLink_0_1 a;" + address(2) + "\nomcLink_0_2 b;" + address(3) + "\n");
    testing::internal::CaptureStdout();
    register_host(dir_.path().c_str());
    testing::internal::GetCapturedStdout();
    type_line("cfg");
    leaf_ = node("linkTable");
  }
  // linkTable as link_value fills it, and linkSave idle.
  static std::string link_values() {
    std::string out;
    for (int i = 0; i < 17; ++i) out += kLink + "1." + std::to_string(i) + " octet " + snmp_test::hex(link_value(i)) + "\n";
    return out + kLink + "2.0 octet 00\n";
  }
  std::unique_ptr<TableAgent> link_agent(int k) { return table_agent(k, link_values()); }
  // Console ticks, datagrams moved each tick, until the console's remote
  // work has ended; what it wrote.
  std::string settle(int most = 4000) {
    for (int tick = 0; tick < most; ++tick) {
      bridge_->pump(4);
      console_tick();
      if (list_flag == 0 && get_state == 0 && set_state == 0 && debug_remark_flag == 0 && snmp_agent_flag == AGENT_NONE) {
        console_tick();
        return take_output();
      }
    }
    ADD_FAILURE() << "the console did not come to rest";
    return take_output();
  }
  std::string typed(const std::string& line) {
    std::string out = type_line(line);
    return out + settle();
  }
  // The SNMP datagrams of a capture as "GET>2 0-15" (the kind, the last
  // number of the destination address, the instances asked) for each
  // request and "RESPONSE<2 0-15" for each answer.
  std::string on_the_wire(peers::LoCapture& capture, size_t datagrams) {
    const std::string rows = capture.stop({"ip.src", "ip.dst", "snmp.data", "snmp.name"}, {4957}, datagrams);
    std::string out;
    for (const std::string& row : snmp_test::split(rows, '\n')) {
      const std::vector<std::string> f = snmp_test::split(row + "|", '|');
      if (f.size() < 4 || f[2].empty()) continue;
      std::vector<std::string> instances;
      for (const std::string& name : snmp_test::split(f[3], ',')) instances.push_back(name.substr(name.rfind('.') + 1));
      const bool answer = f[2] == "2";
      const std::string& host = answer ? f[0] : f[1];
      out += std::string(f[2] == "0" ? "GET" : f[2] == "3" ? "SET" : answer ? "RESPONSE" : "PDU" + f[2]) +
             (answer ? "<" : ">") + std::to_string(std::stoi(host.substr(host.rfind('.') + 1)) - 10 * n_) + " " +
             instances.front() + (instances.size() > 1 ? "-" + instances.back() : "") + "; ";
    }
    return out;
  }
  static inline const std::string kLink = ".1.3.6.1.4.1.32473.1.3.5.1.";
  mib_node* leaf_ = nullptr;
};

// The leaf's first list and a whole list: 17 instances as one GET of 16
// bindings and one of 1, to the first host alone, as tshark reads them.
TEST_F(LinkPeers, ListOnTheWire) {
  start_links(1);
  auto a = link_agent(2);
  auto b = link_agent(3);
  peers::LoCapture capture(peer_dir("capture"), "udp and host " + address(1));
  ASSERT_TRUE(capture.ready());
  const std::string entered = typed("cd 1.3.5.1.1");
  EXPECT_NE(entered.find("Instance: " + yellow("#0  (17 ): ") + blue("#0   #3   #6   #9   #12  #15  ") + "\r\n"),
            std::string::npos)
      << entered;
  const std::string listed = typed("list -e");
  EXPECT_EQ(listed, yellow("linkTable  ") + "#0    \r\n" + yellow("linkTable  ") + "#3    \r\n" + yellow("linkTable  ") +
                        "#6    \r\n" + yellow("linkTable  ") + "#9    \r\n" + yellow("linkTable  ") + "#12   \r\n" +
                        yellow("linkTable  ") + "#15   \r\n" + "Instance: " + yellow("#0  (17 ): ") +
                        blue("#0   #3   #6   #9   #12  #15  ") + "\r\n");
  EXPECT_EQ(typed("list -a -e 15-16"), yellow("linkTable  ") + "#15   \r\n" + yellow("linkTable  ") + "#16   \r\n" +
                                           "Instance: " + yellow("#0  (17 ): ") + blue("#0   #3   #6   #9   #12  #15  ") +
                                           "\r\n");
  EXPECT_EQ(typed("list 5"), red("Error   : Please input number!format list:2-10\r\n"));
  EXPECT_EQ(typed("list 3-20"), red("Error   : The max instance num is 16!\r\n"));
  EXPECT_EQ(on_the_wire(capture, 12),
            "GET>2 0-15; RESPONSE<2 0-15; GET>2 16; RESPONSE<2 16; GET>2 0; RESPONSE<2 0; "  // entering the leaf
            "GET>2 0-15; RESPONSE<2 0-15; GET>2 16; RESPONSE<2 16; "                         // list -e
            "GET>2 15-16; RESPONSE<2 15-16; ");                                              // list -a -e 15-16
  EXPECT_EQ(IP_Selected[1], 0) << "the first host alone after a list";
}

// An agent that stops answering in the middle of a list, and one that
// answers with an error status: the list ends, and the next one runs.
TEST_F(LinkPeers, ListStopsOnAnAgentsError) {
  start_links(2);
  auto a = link_agent(2);
  typed("cd 1.3.5.1.1");
  std::string out = type_line("list");
  for (int tick = 0; tick < 200 && get_state != 3; ++tick) {
    bridge_->pump(4);
    console_tick();
  }
  ASSERT_EQ(list_start, 16) << "the first batch answered";
  a->pause();
  out += settle();
  const std::string timed_out =
      red("Fail    : Time out! Check the connection to Host:omcLink_0_1 a(" + address(2) + ")\r\n");
  ASSERT_GE(out.size(), timed_out.size()) << out;
  EXPECT_EQ(out.substr(out.size() - timed_out.size()), timed_out) << "the first batch, then the time-out";
  EXPECT_EQ(out.find("Instance: "), std::string::npos) << "no summary";
  EXPECT_EQ(list_flag, 0);
  EXPECT_EQ(debug_cfg_end, 1);
  EXPECT_LT(leaf_->curr_instance, 17);
  a->resume();
  EXPECT_EQ(typed("list -e 3-3"), yellow("linkTable  ") + "#3    \r\n" + "Instance: " + yellow("#0  (17 ): ") +
                                      blue("#0   #3   #6   #9   #12  #15  ") + "\r\n");

  a.reset();
  FakeAgent failing(peer_dir("gen-err"), address(2), "gen-err", "0100");
  ASSERT_TRUE(failing.ready());
  EXPECT_EQ(typed("list"), red("Error   : GenErr\r\n"));
  EXPECT_EQ(list_flag, 0);
  EXPECT_EQ(debug_cfg_end, 1);
  const std::string asked = failing.requests();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 16) << "one binding a line, no second batch";
}

// save sets the save field of the module's save leaf to option 16; with
// nothing changed, or in a module without a save leaf, it says so.
TEST_F(LinkPeers, SaveWritesTheSaveLeaf) {
  start_links(3);
  auto a = link_agent(2);
  auto b = link_agent(3);
  typed("cd 1.3.5.1.1");
  EXPECT_EQ(typed("save"), red("Fail    : No change the data ,so not need to save!\r\n"));
  type_line("select 1 2");
  take_output();
  typed("set #3.weight=7");
  EXPECT_EQ(a->value_of(kLink + "1.3"), "0107");
  EXPECT_EQ(b->value_of(kLink + "1.3"), "0107");
  EXPECT_EQ(typed("save"), "Status  : " + cyan("Saving the module of omcLink,NOW!\r\n") + "Host    : " +
                               yellow("omcLink_0_1 a     " + address(2) + "  (State: Successful!)\r\n"));
  EXPECT_EQ(a->value_of(kLink + "2.0"), "10") << "option 16 as the byte 16";
  EXPECT_EQ(b->value_of(kLink + "2.0"), "10");
  EXPECT_EQ(save_flag, 0);
  EXPECT_EQ(mib_curr_node, leaf_);

  mib_curr_node = node("alarmLevel");
  curr_module = mib_curr_node->module_index;
  save_flag = 1;
  EXPECT_EQ(typed("save"), red("Error   : The module do not contain save flag!\r\n"));
  EXPECT_EQ(save_flag, 0);
}

// A client of the mailbox reads and writes instances on the agent it
// names, and waits while the operator's list runs.
TEST_F(LinkPeers, MailboxClient) {
  start_links(4);
  auto a = link_agent(2);
  auto b = link_agent(3);
  typed("cd 1.3.5.1.1");
  bridge_->sent.clear();
  auto ask = [this](int slot, int instance, BYTE state) -> debug_snmp_agent& {
    return mailbox_request(slot, leaf_, instance, state, {address(3)});
  };
  auto states = [this](int slot) {
    std::vector<int> seen{debug_snmp_agent_buf[slot].cmm_state};
    for (int tick = 0; tick < 4000; ++tick) {
      bridge_->pump(4);
      console_tick();
      if (seen.back() != debug_snmp_agent_buf[slot].cmm_state) seen.push_back(debug_snmp_agent_buf[slot].cmm_state);
      if (seen.back() == AGENT_DONE || seen.back() == AGENT_FAILED) return seen;
    }
    ADD_FAILURE() << "the slot was not served";
    return seen;
  };

  const debug_snmp_agent& got = ask(0, 6, AGENT_GET);
  EXPECT_EQ(states(0), (std::vector<int>{AGENT_GET, AGENT_WORKING, AGENT_DONE}));
  EXPECT_EQ(got.result_state, AGENT_OK);
  EXPECT_EQ(got.param_field_arr[0].curr_select_id, 1);
  EXPECT_STREQ(got.param_field_arr[1].curr_input_value, "6");
  EXPECT_EQ(traffic(), "GET>3 ") << "the client's host";

  debug_snmp_agent& set = ask(1, 7, AGENT_SET);
  snprintf(set.param_field_arr[0].curr_input_value, AGENT_VALUE_LEN, "1");
  snprintf(set.param_field_arr[1].curr_input_value, AGENT_VALUE_LEN, "250");
  EXPECT_EQ(states(1), (std::vector<int>{AGENT_SET, AGENT_WORKING, AGENT_GET, AGENT_WORKING, AGENT_DONE}));
  EXPECT_EQ(set.result_state, AGENT_OK);
  EXPECT_STREQ(set.param_field_arr[1].curr_input_value, "250") << "read again";
  EXPECT_EQ(b->value_of(kLink + "1.7"), "01fa");
  EXPECT_EQ(a->value_of(kLink + "1.7"), "0080") << "only the client's host";

  // A SET the agent refuses, and a host that does not answer.
  std::string values = b->values();
  values.replace(values.find(kLink + "1.10 octet 0080"), (kLink + "1.10 octet 0080").size(),
                 kLink + "1.10 octet 0080 ro");
  std::ofstream(b->values_file()) << values;
  debug_snmp_agent& refused = ask(1, 10, AGENT_SET);
  snprintf(refused.param_field_arr[0].curr_input_value, AGENT_VALUE_LEN, "1");
  snprintf(refused.param_field_arr[1].curr_input_value, AGENT_VALUE_LEN, "1");
  EXPECT_EQ(states(1), (std::vector<int>{AGENT_SET, AGENT_WORKING, AGENT_FAILED}));
  EXPECT_EQ(refused.result_state, AGENT_SEND_OR_STATUS);
  EXPECT_EQ(b->value_of(kLink + "1.10"), "0080");
  b->pause();
  ask(2, 8, AGENT_GET);
  EXPECT_EQ(states(2), (std::vector<int>{AGENT_GET, AGENT_WORKING, AGENT_FAILED}));
  EXPECT_EQ(debug_snmp_agent_buf[2].result_state, AGENT_TIME_OUT);
  b->resume();

  // The operator's list first (on the hosts the client left); the request
  // waits for it.
  bridge_->sent.clear();
  type_line("list -e");
  ask(3, 9, AGENT_GET);
  for (int tick = 0; tick < 4000 && list_flag != 0; ++tick) {
    bridge_->pump(4);
    console_tick();
    ASSERT_EQ(debug_snmp_agent_buf[3].cmm_state, AGENT_GET) << "tick " << tick;
  }
  EXPECT_EQ(states(3), (std::vector<int>{AGENT_GET, AGENT_WORKING, AGENT_DONE}));
  EXPECT_EQ(traffic(), "GET>3 GET>3 GET>3 ");
  take_output();
  EXPECT_EQ(mib_curr_node, leaf_);
  EXPECT_EQ(take_output(), "");
}

}  // namespace
