// The remote get and set engine through the transport's rings: what goes on
// the wire, which answers count, what the console shows, what a SET writes,
// time-outs, error statuses and the mailbox results.
#include <gtest/gtest.h>

#include <set>

#include "debug_remote_fixture.h"

namespace {

using namespace debug_test;
using snmp_test::unhex;

const std::vector<uint32_t> kPortConfig = {1, 3, 6, 1, 4, 1, 32473, 1, 3, 2, 1, 1};

std::vector<uint32_t> oid_of(const var_list& v) { return std::vector<uint32_t>(v.oid, v.oid + v.oidlen); }
std::vector<uint32_t> with(std::vector<uint32_t> oid, uint32_t last) {
  oid.push_back(last);
  return oid;
}

// The display of instance 2 of portConfig whose value is 03 01 2c 00: open,
// mode Manual, speed 300, the reserved byte not shown.
std::string port_config_display(const char* instance = "#2    ") {
  return yellow("portConfig  ") + instance + "\r\n" + yellow("          |---(1) Enable") + " = " + blue("1 (Open) ") +
         "\r\n" + yellow("          |---(2) Mode") + " = " + blue("1 (Manual) ") + "\r\n" +
         yellow("          |---(3) Speed") + " = " + blue("300 ") + "\r\n";
}

// Instance 0 of portConfig holding its default value, open.
std::string display_of_default() {
  return yellow("portConfig  ") + "#0    \r\n" + yellow("          |---(1) Enable") + " = " + blue("1 (Open) ") + "\r\n" +
         yellow("          |---(2) Mode") + " = " + blue("0 (Auto) ") + "\r\n" + yellow("          |---(3) Speed") +
         " = " + blue("160 ") + "\r\n";
}

class RemoteGet : public ConsoleRemote {};
class RemoteSet : public ConsoleRemote {};

TEST_F(RemoteGet, ReadsOneInstanceAndShowsItsFields) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2", "127.0.22.3"});
  curr_instance_arr[5].eable = 1;
  char cmd[] = "#2";
  ASSERT_EQ(debug_mmi_get(cmd), 1);
  EXPECT_EQ(mib_curr_node->curr_instance, 2);
  EXPECT_EQ(get_state, 1);
  EXPECT_EQ(debug_cfg_end, 0);
  step();
  auto s = sent();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->pdu->pdu_type, PDU_GET);
  ASSERT_EQ(s->pdu->var_num, 1);
  EXPECT_EQ(oid_of(s->pdu->var[0]), with(kPortConfig, 2));
  EXPECT_EQ(s->m.msgDstIP, inet_addr("127.0.22.2"));
  EXPECT_EQ(s->m.msgDstPort, 4957);
  EXPECT_EQ(s->m.msgSrcPort, 4956);
  EXPECT_EQ(s->m.msgSrcIP, inet_addr("127.0.0.1"));
  EXPECT_EQ(sent(), nullptr) << "one host asked";

  reply_values(*s, {unhex("03012c00")});
  step();
  EXPECT_EQ(get_state, 3);
  EXPECT_EQ(take_output(), "");
  step();
  EXPECT_EQ(take_output(), port_config_display());
  EXPECT_EQ(get_state, 0);
  EXPECT_EQ(debug_cfg_end, 1);

  // One field by name, then by number.
  char by_name[] = "*.mode";
  ASSERT_EQ(debug_mmi_get(by_name), 1);
  step();
  s = sent();
  ASSERT_NE(s, nullptr);
  reply_values(*s, {unhex("05000000")});
  step(2);
  EXPECT_EQ(take_output(), yellow("portConfig  ") + "#2    \r\n" + yellow("          |---(2) Mode") + " = " +
                               blue("2 (Loop) ") + "\r\n");
}

// Only a Response carrying the id just sent, from the host asked and its
// port 4957, is the answer; every other message on the port is dropped.
TEST_F(RemoteGet, TakesOnlyTheAnswerToItsOwnRequest) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2"});
  curr_instance_arr[0].eable = 1;
  char first[] = "#1";
  ASSERT_EQ(debug_mmi_get(first), 1);
  step();
  auto earlier = sent();
  ASSERT_NE(earlier, nullptr);
  t5s_flag = DEBUG_TIME_OUT;
  step();
  EXPECT_EQ(take_output(), red("Fail    : Time out! Check the connection to Host:PORT_1_1(127.0.22.2)\r\n"));
  EXPECT_EQ(get_state, 0);

  char second[] = "#2";
  ASSERT_EQ(debug_mmi_get(second), 1);
  step();
  auto s = sent();
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->pdu->request_id, earlier->pdu->request_id) << "every request has an id of its own";

  const Bytes wrong = unhex("05ff0000");
  reply_values(*earlier, {wrong});                                           // late answer to the earlier request
  reply(*s, [&](snmp_pdu& p) { p.request_id += 1; });                       // another id
  reply(*s, {}, 0, 4958);                                                    // from another port
  reply(*s, {}, inet_addr("127.0.22.9"));                                   // from another host
  reply(*s, [&](snmp_pdu& p) { p.pdu_type = PDU_GET; });                    // not a Response
  reply(*s, [&](snmp_pdu& p) { p.pdu_type = PDU_SET; p.var[0].vartype = 4; });
  step(3);
  EXPECT_EQ(get_state, 2);
  EXPECT_EQ(take_output(), "");
  reply_values(*s, {unhex("03012c00")});
  step(2);
  EXPECT_EQ(take_output(), port_config_display());
}

TEST_F(RemoteGet, TimeOutOnTheFirstListShowsTheFields) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2"});
  list_once = 0;
  ASSERT_EQ(debug_mmi_get_all(), 1);
  step();
  ASSERT_NE(sent(), nullptr);
  t5s_flag = DEBUG_TIME_OUT - 1;
  step();
  EXPECT_EQ(get_state, 2) << "waits 251 ticks";
  t5s_flag = DEBUG_TIME_OUT;
  list_flag = 3;
  step();
  EXPECT_EQ(take_output(), "Child   : " + yellow("[4]\r\n") + yellow("           |---(1) Enable\r\n") +
                               yellow("           |---(2) Mode\r\n") + yellow("           |---(3) Speed\r\n") +
                               yellow("           |---(4) Reserved\r\n") +
                               red("Fail    : Time out! Check the connection to Host:PORT_1_1(127.0.22.2)\r\n"));
  EXPECT_EQ(list_flag, 0);
  EXPECT_EQ(debug_cfg_end, 1);
}

TEST_F(RemoteGet, ErrorStatusesAndValuelessBindings) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2"});
  struct Case {
    int status;
    std::string out;
  } cases[] = {
      {17, red("Error   : NoWritable\r\n")},
      {6, red("Error   : NoAccessl\r\n")},
      {1, red("Error   : TooBig\r\n")},
      {3, red("")},
      {19, red("")},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(debug_mmi_get_all(), 1);
    step();
    auto s = sent();
    ASSERT_NE(s, nullptr);
    reply(*s, [&](snmp_pdu& p) { p.error_status = static_cast<uint8_t>(c.status); });
    step(2);
    EXPECT_EQ(take_output(), c.out) << c.status;
    EXPECT_EQ(get_state, 0);
    EXPECT_EQ(debug_cfg_end, 1);
  }

  // A binding without a value: every field NULL, then the type's line.
  ASSERT_EQ(debug_mmi_get_all(), 1);
  step();
  auto s = sent();
  ASSERT_NE(s, nullptr);
  reply_values(*s, {Bytes{}});
  step(2);
  EXPECT_EQ(take_output(), yellow("portConfig  ") + "\r\n" + yellow("          |---(1) Enable") + " = " + blue("NULL ") +
                               "\r\n" + yellow("          |---(2) Mode") + " = " + blue("NULL ") + "\r\n" +
                               yellow("          |---(3) Speed") + " = " + blue("NULL ") + "\r\n" +
                               "Error   : NoSuchInstance\r\n");
}

// Every error status of an answer as the console words it: to a get, to
// a set's GET and to its SET. A status without a word shows an empty red
// text to a get and nothing to a set.
TEST_F(ConsoleRemote, ErrorStatusWords) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2"});
  struct Case {
    int status;
    const char* get;  // nullptr: no word
    const char* set;
  } cases[] = {
      {1, "TooBig", "TooBig"},
      {2, nullptr, nullptr},
      {3, nullptr, nullptr},
      {4, nullptr, nullptr},
      {5, "GenErr", "GenErr"},
      {6, "NoAccessl", "NoAccess"},
      {7, "WrongType", "WrongType"},
      {8, "WrongLength", "WrongLength"},
      {9, "WrongEncoding", "WrongEncoding"},
      {10, "WrongValue", "WrongValue"},
      {11, "NoCreation", "NoCreation"},
      {12, "inconsistentValue", "inconsistentValue"},
      {13, "resourceUnavailable", "resourceUnavailable"},
      {14, "commitFailed", "commitFailed"},
      {15, "UndoFailed", "UndoFailed"},
      {16, "AuthorizationError", "AuthorizationError"},
      {17, "NoWritable", "NoWritable"},
      {18, "inconsistentName", "inconsistentName"},
      {19, nullptr, nullptr},
      {20, nullptr, nullptr},
      {127, nullptr, nullptr},
  };
  auto status = [](int s) { return [s](snmp_pdu& p) { p.error_status = static_cast<uint8_t>(s); }; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string get_word = red(c.get != nullptr ? std::string("Error   : ") + c.get + "\r\n" : "");
    const std::string set_word = c.set != nullptr ? red(std::string("Error   : ") + c.set + "\r\n") : "";

    ASSERT_EQ(debug_mmi_get_all(), 1);
    step();
    auto get = sent();
    ASSERT_NE(get, nullptr);
    reply(*get, status(c.status));
    step(2);
    EXPECT_EQ(take_output(), get_word) << "get";
    EXPECT_EQ(get_state, 0);

    // The status to the set's GET, then to its SET.
    for (bool to_the_set : {false, true}) {
      char cmd[] = "*.speed=7";
      ASSERT_EQ(debug_mmi_set(cmd), 1);
      step();
      get = sent();
      ASSERT_NE(get, nullptr);
      if (to_the_set) {
        reply_values(*get, {unhex("00000000")});
        step();
        auto set = sent();
        ASSERT_NE(set, nullptr);
        reply(*set, status(c.status));
      } else {
        reply(*get, status(c.status));
      }
      step(3);
      EXPECT_EQ(take_output(), set_word) << (to_the_set ? "SET" : "set's GET");
      EXPECT_EQ(set_state, 0);
      EXPECT_EQ(sent(), nullptr);
    }
  }
}

TEST_F(RemoteGet, NoHostAndRefusedLeaves) {
  start_rings(ProcessKeyShift());
  set_hosts({});
  select_only({});
  ASSERT_EQ(debug_mmi_get_all(), 0);
  EXPECT_EQ(take_output(), "Fail    : There is not host ip available.\r\n");
  // Entries selected but without a target, as at start-up: the engine
  // finds no host below the count of targets.
  select_only({0, 1, 2});
  ASSERT_EQ(debug_mmi_get_all(), 1);
  step();
  EXPECT_EQ(take_output(), red("Fail   : Can not get the value because there is not host ip available.\r\n"));
  EXPECT_EQ(get_state, 0);
  EXPECT_EQ(debug_cfg_end, 1);
  EXPECT_EQ(sent(), nullptr);
}

// The display's layout: a leaf of one field on the header's line; type
// labels and ranges as a list shows them; only the listed fields.
TEST_F(RemoteGet, DisplayLayouts) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2"});
  curr_instance_arr[0].eable = 1;
  enter("portSave");
  ASSERT_EQ(debug_mmi_get_all(), 1);
  step();
  auto s = sent();
  ASSERT_NE(s, nullptr);
  reply_values(*s, {unhex("01")});
  step(2);
  EXPECT_EQ(take_output(), yellow("portSave  ") + "#0    " + yellow(" |---(1) Command") + " = " + blue("1 (Save) ") + "\r\n");

  enter("portConfig");
  list_flag = 3;  // a list shows with its own switches
  list_start = 1;
  list_end = 0;
  show_type = show_range = show_field = 1;
  show_all_value = 1;
  list_field_arr[0] = 3;
  list_field_arr[1] = 1;
  list_field_arr[2] = DEBUG_LIST_END;
  debug_prepare_request(mib_curr_node, 0, 1);
  bind_num = 1;
  get_state = 1;
  step();
  s = sent();
  ASSERT_NE(s, nullptr);
  reply_values(*s, {unhex("03012c00")});
  step(2);
  EXPECT_EQ(take_output(), yellow("portConfig  ") + "#0    \r\n" + yellow("          |---(1) Enable") + " = " +
                               blue("1 (Open) ") + yellow(" [0.0 - 0.0]\r\n") + yellow("          |---(3) Speed") +
                               " = " + blue("300 ") + yellow("toDec-high-0") + yellow(" [1.0 - 2.7]\r\n"));
  EXPECT_EQ(debug_cfg_end, 0) << "the list goes on";

  // Without -a only open instances are shown, and their marks are kept.
  show_all_value = 0;
  show_field = 0;
  show_type = show_range = 0;
  debug_prepare_request(mib_curr_node, 0, 2);
  bind_num = 2;
  get_state = 1;
  step();
  s = sent();
  ASSERT_NE(s, nullptr);
  reply_values(*s, {unhex("0100a000"), unhex("0000a000")});
  step(2);
  EXPECT_EQ(take_output(), display_of_default());
  EXPECT_EQ(curr_instance_arr[0].eable, 1);
  EXPECT_EQ(curr_instance_arr[1].eable, 0);
  EXPECT_EQ(mib_curr_node->enable_flag[0] & 3, 1);
}

// A leaf of six fields in a batch of 16 instances: one instance a call, so
// that the console stays responsive.
TEST_F(RemoteGet, WideLeavesShowOneInstanceACall) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2"});
  mib_node* leaf = mib_curr_node;
  // portConfig with two more fields read from the same bytes.
  auto extra = std::make_unique<mib_node_param[]>(2);
  auto entries = std::make_unique<mib_child_node[]>(2);
  mib_param_input dec{FIELD_TO_DEC};
  for (int i = 0; i < 2; ++i) {
    extra[i] = {};
    extra[i].kind = mib_target::FIELD;
    snprintf(extra[i].name, sizeof extra[i].name, "Copy%d", i + 1);
    extra[i].id = static_cast<BYTE>(4 + i);
    extra[i].byte_begin = 1;
    extra[i].byte_end = 2;
    extra[i].bit_end = 7;
    extra[i].input_ptr = &dec;
    snprintf(entries[i].name, sizeof entries[i].name, "Copy%d", i + 1);
    entries[i].oid = static_cast<DWORD>(4 + i);
    entries[i].child_ptr = &extra[i];
    leaf->child_nodes[4 + i] = &entries[i];
  }
  leaf->total_child_nodes = 6;
  list_field = 6;
  list_flag = 3;
  list_start = 16;
  list_end = 15;
  show_all_value = 1;
  debug_prepare_request(leaf, 0, 16);
  bind_num = 16;
  bind_index = 0;
  get_state = 1;
  step();
  auto s = sent();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->pdu->var_num, 16);
  EXPECT_EQ(oid_of(s->pdu->var[15]), with(kPortConfig, 15));
  reply_values(*s, {unhex("03012c00")});
  step();
  for (int instance = 0; instance < 16; ++instance) {
    step();
    const std::string out = take_output();
    EXPECT_EQ(out.find(yellow("portConfig  ")), 0u) << instance;
    EXPECT_NE(out.find("#" + std::to_string(instance) + " "), std::string::npos) << out;
    EXPECT_EQ(out.rfind(yellow("portConfig  ")), 0u) << "one instance a call: " << out;
    EXPECT_NE(out.find(yellow("          |---(6) Copy2") + " = " + blue("300 ")), std::string::npos) << out;
  }
  EXPECT_EQ(get_state, 0) << "the list fetched its last instance";
  EXPECT_EQ(bind_index, 0);
  leaf->total_child_nodes = 4;
}

// A set reads the instance on every selected host in table order, writes
// the field into what it read and sends it back; a host that does not
// answer is left behind, and the first SET answer is shown once.
TEST_F(RemoteSet, WritesAFieldOnEverySelectedHost) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2", "127.0.22.3", "127.0.22.4"});
  curr_instance_arr[2].eable = 1;
  char cmd[] = " #2.speed=500";
  ASSERT_EQ(debug_mmi_set(cmd), 1);
  EXPECT_EQ(save_flag, 1);
  EXPECT_EQ(set_state, 1);
  std::set<uint32_t> ids;

  auto serve = [&](const char* host, const char* value, const char* expect_set) {
    step();
    auto get = sent();
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->pdu->pdu_type, PDU_GET);
    EXPECT_EQ(get->m.msgDstIP, inet_addr(host));
    EXPECT_EQ(oid_of(get->pdu->var[0]), with(kPortConfig, 2));
    EXPECT_TRUE(ids.insert(get->pdu->request_id).second);
    reply_values(*get, {unhex(value)});
    step();
    auto set = sent();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->pdu->pdu_type, PDU_SET);
    EXPECT_EQ(set->m.msgDstIP, inet_addr(host));
    EXPECT_EQ(set->m.msgDstPort, 4957);
    EXPECT_EQ(oid_of(set->pdu->var[0]), with(kPortConfig, 2));
    EXPECT_EQ(set->pdu->var[0].vartype, 0x04);
    EXPECT_EQ(value_of(*set->pdu), expect_set);
    EXPECT_TRUE(ids.insert(set->pdu->request_id).second);
    reply(*set);
    step();
  };
  // The open flag (bit 0) is set and speed (bytes 1-2) becomes 01 f4;
  // everything else stays as the host had it.
  serve("127.0.22.2", "0400a0ee", "0501f4ee");
  EXPECT_EQ(get_state, 3);
  step();  // the first SET answer shown; the next host asked
  EXPECT_EQ(take_output(), yellow("portConfig  ") + "#2    \r\n" + yellow("          |---(1) Enable") + " = " +
                               blue("1 (Open) ") + "\r\n" + yellow("          |---(2) Mode") + " = " +
                               blue("2 (Loop) ") + "\r\n" + yellow("          |---(3) Speed") + " = " + blue("500 ") +
                               "\r\n");
  auto dead = sent();
  ASSERT_NE(dead, nullptr);
  EXPECT_EQ(dead->m.msgDstIP, inet_addr("127.0.22.3"));
  EXPECT_TRUE(ids.insert(dead->pdu->request_id).second);
  t5s_flag = DEBUG_TIME_OUT;
  step();
  EXPECT_EQ(take_output(), red("Host    : PORT_1_2     127.0.22.3  (State: Time out  !)\r\n"));
  // After a host that failed, the next success is shown again.
  serve("127.0.22.4", "00000000", "0101f400");
  step();
  EXPECT_EQ(take_output(), yellow("portConfig  ") + "#2    \r\n" + yellow("          |---(1) Enable") + " = " +
                               blue("1 (Open) ") + "\r\n" + yellow("          |---(2) Mode") + " = " +
                               blue("0 (Auto) ") + "\r\n" + yellow("          |---(3) Speed") + " = " + blue("500 ") +
                               "\r\n");
  EXPECT_EQ(set_state, 0);
  EXPECT_EQ(debug_cfg_end, 1);
  EXPECT_EQ(save_flag, 1) << "the change waits to be saved";
  EXPECT_EQ(sent(), nullptr);
}

TEST_F(RemoteSet, OnlySelectedHostsAreWritten) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2", "127.0.22.3", "127.0.22.4"});
  select_only({2});
  char cmd[] = "*.1=0";
  ASSERT_EQ(debug_mmi_set(cmd), 1);
  step(2);
  auto get = sent();
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get->m.msgDstIP, inet_addr("127.0.22.4"));
  reply_values(*get, {unhex("ff000000")});
  step();
  auto set = sent();
  ASSERT_NE(set, nullptr);
  // The select option 0 (Closed) in the open-flag field: the field write
  // comes after the flag.
  EXPECT_EQ(value_of(*set->pdu), "fe000000");
  reply(*set);
  step(3);
  EXPECT_EQ(set_state, 0);
  EXPECT_EQ(sent(), nullptr);
}

// A GET answer shorter than what the set writes: no SET, a message.
TEST_F(RemoteSet, AShortAnswerIsNotWrittenBack) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2"});
  char cmd[] = "*.speed=5";
  ASSERT_EQ(debug_mmi_set(cmd), 1);
  step();
  auto get = sent();
  ASSERT_NE(get, nullptr);
  reply_values(*get, {unhex("0100")});
  step();
  EXPECT_EQ(sent(), nullptr);
  EXPECT_EQ(take_output(),
            red("Error   : The value of the host: PORT_1_1     127.0.22.2 has 2 bytes, the set needs 3. Nothing set.\r\n"));
  step();
  EXPECT_EQ(set_state, 0);

  // A field inside the short value is written.
  char mode[] = "*.mode=2";
  ASSERT_EQ(debug_mmi_set(mode), 1);
  step();
  get = sent();
  ASSERT_NE(get, nullptr);
  reply_values(*get, {unhex("00")});
  step();
  auto set = sent();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(value_of(*set->pdu), "05");
}

// The SET carries the one binding the GET asked for, under the OID it was
// asked by, whatever else the answer brought: bindings of other objects,
// or its first binding under another OID.
TEST_F(RemoteSet, TheSetCarriesOnlyTheBindingAskedFor) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2"});
  curr_instance_arr[2].eable = 1;
  const std::vector<uint32_t> sys_name = {1, 3, 6, 1, 2, 1, 1, 5, 0};
  struct Case {
    const char* what;
    std::function<void(snmp_pdu&)> edit;
  } cases[] = {
      {"extra bindings",
       [&](snmp_pdu& p) {
         snmp_test::add_binding(p, with(kPortConfig, 3), 0x04, unhex("ffffffff"));
         snmp_test::add_binding(p, sys_name, 0x04, snmp_test::octets("owned"));
         snmp_test::add_binding(p, {1, 3, 6, 1, 4, 1, 32473, 1, 1, 1}, 0x02, Bytes{0x07});
       }},
      {"first binding of another instance",
       [&](snmp_pdu& p) { p.var[0].oid[p.var[0].oidlen - 1] = 7; }},
      {"first binding of another object, then the one asked",
       [&](snmp_pdu& p) {
         var_list asked = p.var[0];
         std::copy(sys_name.begin(), sys_name.end(), p.var[0].oid);
         p.var[0].oidlen = static_cast<uint8_t>(sys_name.size());
         p.var[p.var_num++] = asked;
       }},
  };
  std::vector<message_list> sets;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char cmd[] = " #2.speed=500";
    ASSERT_EQ(debug_mmi_set(cmd), 1);
    step();
    auto get = sent();
    ASSERT_NE(get, nullptr);
    reply(*get, [&](snmp_pdu& p) {
      p.var[0].vartype = 0x04;
      p.var[0].msglen = 4;
      memcpy(p.var[0].msg, unhex("0400a0ee").data(), 4);
      c.edit(p);
    });
    step();
    auto set = sent();
    ASSERT_NE(set, nullptr);
    sets.push_back(set->m);
    EXPECT_EQ(set->pdu->var_num, 1);
    EXPECT_EQ(oid_of(set->pdu->var[0]), with(kPortConfig, 2));
    reply(*set);
    step(3);
    EXPECT_EQ(set_state, 0);
    EXPECT_EQ(sent(), nullptr);
    take_output();
  }
  std::string expected;
  for (size_t i = 0; i < std::size(cases); ++i) expected += "3|1.3.6.1.4.1.32473.1.3.2.1.1.2|0501f4ee|\n";
  EXPECT_EQ(tshark_fields(sets), expected);
}

TEST_F(RemoteSet, WholeValues) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2"});
  struct Case {
    const char* cmd;
    const char* before;
    const char* after;
  } cases[] = {
      // five digits: two bytes and the high nibble of the third, whose low
      // nibble keeps the host's value; then the open flag
      {"#2=12345", "0000ab00", "13345b00"},
      {"#2=1a2b", "ffffffff", "1b2bffff"},
      // the default value 01 00 a0 00, open
      {"*", "ffffffff", "0100a000"},
      {"", "ffffffff", "0100a000"},
      // no digits: only the open flag
      {"*=", "00112233", "01112233"},
  };
  for (const Case& c : cases) {
    std::string text = c.cmd;
    ASSERT_EQ(debug_mmi_set(text.data()), 1) << c.cmd;
    step();
    auto get = sent();
    ASSERT_NE(get, nullptr);
    reply_values(*get, {unhex(c.before)});
    step();
    auto set = sent();
    ASSERT_NE(set, nullptr) << c.cmd;
    EXPECT_EQ(value_of(*set->pdu), c.after) << c.cmd;
    reply(*set);
    step(3);
    EXPECT_EQ(set_state, 0);
    take_output();
  }
}

// Delete writes the default value with the open flag cleared, on every host.
TEST_F(RemoteSet, DeleteClearsTheOpenFlagOnEveryHost) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2", "127.0.22.3"});
  del_flag = 1;
  char cmd[] = "*";
  ASSERT_EQ(debug_mmi_set(cmd), 1);
  for (const char* host : {"127.0.22.2", "127.0.22.3"}) {
    step();
    auto get = sent();
    ASSERT_NE(get, nullptr) << host;
    reply_values(*get, {unhex("ffffffff")});
    step();
    auto set = sent();
    ASSERT_NE(set, nullptr) << host;
    EXPECT_EQ(set->m.msgDstIP, inet_addr(host));
    EXPECT_EQ(value_of(*set->pdu), "0000a000") << host;
    reply(*set);
    step();
  }
  step(2);
  EXPECT_EQ(set_state, 0);
  EXPECT_EQ(del_flag, 0);
}

TEST_F(RemoteSet, RefusedAnswersGoOnWithTheNextHost) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2", "127.0.22.3", "127.0.22.4", "127.0.22.5"});
  char cmd[] = "*.speed=7";
  ASSERT_EQ(debug_mmi_set(cmd), 1);
  // host 1: no such instance; host 2: an error status to the GET;
  // host 3: the SET refused; host 4: no answer to the SET.
  step();
  auto get = sent();
  ASSERT_NE(get, nullptr);
  reply_values(*get, {Bytes{}});
  step();
  EXPECT_EQ(take_output(), red("Error   : NoSuchInstance\r\n"));
  step();
  get = sent();
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get->m.msgDstIP, inet_addr("127.0.22.3"));
  reply(*get, [](snmp_pdu& p) { p.error_status = 6; });
  step();
  EXPECT_EQ(take_output(), red("Error   : NoAccess\r\n"));
  step();
  get = sent();
  ASSERT_NE(get, nullptr);
  reply_values(*get, {unhex("00000000")});
  step();
  auto set = sent();
  ASSERT_NE(set, nullptr);
  reply(*set, [](snmp_pdu& p) { p.error_status = 17; });
  step();
  EXPECT_EQ(take_output(), red("Error   : NoWritable\r\n"));
  step();
  get = sent();
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get->m.msgDstIP, inet_addr("127.0.22.5"));
  reply_values(*get, {unhex("00000000")});
  step();
  ASSERT_NE(sent(), nullptr);
  t5s_flag = DEBUG_TIME_OUT;
  step();
  EXPECT_EQ(take_output(), red("Error    : Time out to set value to the host: PORT_1_4     127.0.22.5\r\n"));
  step();
  EXPECT_EQ(set_state, 0);
  EXPECT_EQ(debug_cfg_end, 1);
}

// The save's set: the save leaf written on every host, the operator's node
// back, and nothing left to save at the end.
TEST_F(RemoteSet, SaveReplays) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2", "127.0.22.3"});
  for (int replay : {4, 3}) {
    SCOPED_TRACE(replay);
    mib_node* before = node("portStats");
    temp_mib_node = before;
    enter("portSave");
    save_flag = static_cast<BYTE>(replay);
    ASSERT_EQ(debug_mmi_set(std::string("#0.1=1").data()), 1);
    std::string out;
    for (const char* host : {"127.0.22.2", "127.0.22.3"}) {
      step();
      auto get = sent();
      ASSERT_NE(get, nullptr) << host;
      EXPECT_EQ(get->m.msgDstIP, inet_addr(host));
      reply_values(*get, {unhex("00")});
      step();
      auto set = sent();
      ASSERT_NE(set, nullptr) << host;
      EXPECT_EQ(value_of(*set->pdu), "01") << "written by the save leaf's field, whatever node is current";
      reply(*set);
      step();
      EXPECT_EQ(mib_curr_node, before) << "the operator's node back";
      EXPECT_EQ(save_flag, 5);
      out += take_output();
    }
    step();
    EXPECT_EQ(set_state, 0);
    EXPECT_EQ(save_flag, 0) << "saved";
    EXPECT_EQ(get_state, 0) << "a replay shows no get";
    out += take_output();
    if (replay == 4) {
      EXPECT_EQ(out, "Host    : " + yellow("PORT_1_1     127.0.22.2  (State: Successful!)\r\n"));
    } else {
      // Leaving a module: its contents once the save has ended.
      EXPECT_EQ(out.find("Host    : "), std::string::npos);
      EXPECT_EQ(out.find("Name    : " + yellow("portStats") + "\r\n"), 0u) << out;
    }
  }
}

// ---- requests of the agent mailbox ----

class RemoteAgent : public ConsoleRemote {
 protected:
  // Slot `slot` served with the leaf current, as the mailbox leaves it.
  void serve_slot(int slot, BYTE flag) {
    agent_tmp_node = node("portStats");
    debug_agent_index = slot;
    debug_snmp_agent_buf[slot].cmm_state = AGENT_WORKING;
    debug_snmp_agent_buf[slot].oid_len = 13;
    std::copy(kPortConfig.begin(), kPortConfig.end(), debug_snmp_agent_buf[slot].oid);
    debug_snmp_agent_buf[slot].oid[12] = 2;
    snmp_agent_packet = debug_snmp_agent_buf[slot];
    snmp_agent_flag = flag;
  }
};

TEST_F(RemoteAgent, AGetFillsTheSlot) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2"});
  serve_slot(3, AGENT_GETTING);
  mib_curr_node->curr_instance = 2;
  debug_prepare_request(mib_curr_node, 2, 1);
  bind_num = 1;
  debug_get_all_value = 4;
  get_state = 1;
  step();
  auto s = sent();
  ASSERT_NE(s, nullptr);
  reply_values(*s, {unhex("03012cab")});
  step(2);
  EXPECT_EQ(take_output(), "") << "nothing on the console";
  const debug_snmp_agent& slot = debug_snmp_agent_buf[3];
  EXPECT_EQ(slot.cmm_state, AGENT_DONE);
  EXPECT_EQ(slot.result_state, AGENT_OK);
  EXPECT_STREQ(slot.param_field_arr[0].name, "Enable");
  EXPECT_EQ(slot.param_field_arr[0].input_type, AGENT_SELECT_FIELD);
  EXPECT_EQ(slot.param_field_arr[0].curr_select_id, 1);
  EXPECT_EQ(slot.param_field_arr[0].total_select, 2);
  EXPECT_STREQ(slot.param_field_arr[0].value_arr_remark[1], "Open");
  EXPECT_EQ(slot.param_field_arr[1].curr_select_id, 1);
  EXPECT_STREQ(slot.param_field_arr[2].curr_input_value, "300");
  EXPECT_EQ(slot.param_field_arr[2].input_type, FIELD_TO_DEC);
  EXPECT_EQ(slot.param_field_arr[2].value_arr[0], 255);
  EXPECT_STREQ(slot.param_field_arr[3].name, "Reserved");
  EXPECT_STREQ(slot.param_field_arr[3].curr_input_value, "") << "a reserved field carries its name alone";
  EXPECT_EQ(snmp_agent_flag, AGENT_GETTING) << "the mailbox reads the result";
  EXPECT_EQ(get_state, 0);
}

// An error status, a time-out or a failed host never leaves a slot working.
TEST_F(RemoteAgent, FailuresGiveEveryWorkingSlotAResult) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2"});
  struct Case {
    const char* what;
    std::function<void(const Sent&)> act;
    BYTE result;
  } cases[] = {
      {"error status", [](const Sent& s) { reply(s, [](snmp_pdu& p) { p.error_status = 5; }); }, AGENT_SEND_OR_STATUS},
      {"time-out", [](const Sent&) { t5s_flag = DEBUG_TIME_OUT; }, AGENT_TIME_OUT},
  };
  for (const Case& c : cases) {
    memset(debug_snmp_agent_buf, 0, sizeof debug_snmp_agent_buf);
    for (int i = 0; i < AGENT_SLOTS; ++i) serve_slot(i, AGENT_GETTING);
    debug_agent_index = 0;
    mib_curr_node = node("portConfig");
    debug_prepare_request(mib_curr_node, 0, 16);
    bind_num = 16;
    get_state = 1;
    step();
    auto s = sent();
    ASSERT_NE(s, nullptr);
    c.act(*s);
    step(2);
    for (const debug_snmp_agent& slot : debug_snmp_agent_buf) {
      EXPECT_EQ(slot.cmm_state, AGENT_FAILED) << c.what;
      EXPECT_EQ(slot.result_state, c.result) << c.what;
    }
    EXPECT_EQ(mib_curr_node, node("portStats")) << "the console's node back";
    EXPECT_EQ(snmp_agent_flag, AGENT_NONE);
    EXPECT_EQ(get_state, 0);
    EXPECT_EQ(take_output(), "");
  }
}

TEST_F(RemoteAgent, ASetWritesTheMailboxValue) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.22.2", "127.0.22.3"});
  serve_slot(0, AGENT_SETTING);
  mib_curr_node->curr_instance = 2;
  memcpy(set_val_str, "\x01\x02\x03\x04", 4);
  debug_prepare_request(mib_curr_node, 2, 1);
  ip_index = 0;
  set_state = 1;
  step();
  auto get = sent();
  ASSERT_NE(get, nullptr);
  reply_values(*get, {unhex("ffffffff")});
  step();
  auto set = sent();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(value_of(*set->pdu), "01020304");
  reply(*set);
  step();
  EXPECT_EQ(debug_snmp_agent_buf[0].cmm_state, AGENT_GET) << "read again";
  EXPECT_EQ(snmp_agent_flag, AGENT_GETTING);
  EXPECT_EQ(set_state, 0) << "an agent set ends at its first success";

  // A GET answer without a value gives the slot a result.
  serve_slot(1, AGENT_SETTING);
  ip_index = 0;
  set_state = 1;
  step();
  get = sent();
  ASSERT_NE(get, nullptr);
  reply_values(*get, {Bytes{}});
  step();
  EXPECT_EQ(debug_snmp_agent_buf[1].cmm_state, AGENT_FAILED);
  EXPECT_EQ(debug_snmp_agent_buf[1].result_state, AGENT_SEND_OR_STATUS);
  EXPECT_EQ(snmp_agent_flag, AGENT_NONE);
  EXPECT_EQ(take_output(), "");
}

}  // namespace

// ---- the commands typed at the console ----

namespace {

const char kHosts[] =
    "// two hosts of the port module\n"
    "omcPort_0_1 alpha;127.0.22.2\n"
    "omcPort_0_2 beta;127.0.22.3\n";

class ConsoleCommands : public ConsoleRemote {
 protected:
  // The host list loaded, cfg mode, the table leaf current as after its
  // first list.
  void SetUp() override {
    ConsoleRemote::SetUp();
    console_at_port_table(kHosts);
  }
  // The GET and, unless the answer is refused, the SET of each host in
  // turn; the SETs' values.
  std::vector<std::string> serve_set(const std::vector<std::string>& hosts, const char* value) {
    std::vector<std::string> written;
    for (const std::string& host : hosts) {
      std::unique_ptr<Sent> get;
      for (int i = 0; i < 3 && get == nullptr; ++i) {  // unselected hosts are passed over first
        step();
        get = sent();
      }
      EXPECT_NE(get, nullptr) << host;
      if (get == nullptr) break;
      EXPECT_EQ(get->m.msgDstIP, inet_addr(host.c_str()));
      reply_values(*get, {unhex(value)});
      step();
      auto set = sent();
      EXPECT_NE(set, nullptr) << host;
      if (set == nullptr) break;
      written.push_back(value_of(*set->pdu));
      reply(*set);
      step();
    }
    step(2);
    return written;
  }
};

TEST_F(ConsoleCommands, GetSetCreateAndDeleteFromTheCommandLine) {
  start_rings(ProcessKeyShift());
  EXPECT_EQ(ip_num, 2);
  curr_instance_arr[1].eable = 1;
  EXPECT_EQ(type_line("get #1"), "");
  EXPECT_EQ(debug_cfg_end, 0) << "the prompt waits for the engine";
  step();
  auto s = sent();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->m.msgDstIP, inet_addr("127.0.22.2"));
  reply_values(*s, {unhex("03012c00")});
  step(2);
  EXPECT_EQ(take_output(), port_config_display("#1    "));
  EXPECT_EQ(debug_cfg_end, 1);

  // set on the second host alone
  type_line("select 2");
  take_output();
  EXPECT_EQ(type_line("set #1.speed=500"), "");
  EXPECT_EQ(serve_set({"127.0.22.3"}, "03012c00"), std::vector<std::string>{"0301f400"});
  take_output();
  EXPECT_EQ(debug_cfg_end, 1);

  // create and delete reach both hosts
  type_line("select 1 2");
  take_output();
  EXPECT_EQ(type_line("create #4"), "State   : " + cyan("The portConfig #4 have been created successfully!\r\n"));
  EXPECT_EQ(serve_set({"127.0.22.2", "127.0.22.3"}, "0000a000"), (std::vector<std::string>{"0100a000", "0100a000"}));
  take_output();
  EXPECT_EQ(type_line("delete #4"), "State   : " + cyan("The portConfig #4 have been deleted successfully!\r\n"));
  EXPECT_EQ(serve_set({"127.0.22.2", "127.0.22.3"}, "0700a000"), (std::vector<std::string>{"0000a000", "0000a000"}));
  // Once the delete has ended, the leaf's contents.
  const std::string out = take_output();
  EXPECT_NE(out.find("Name    : " + yellow("portConfig") + "\r\n"), std::string::npos) << out;
  EXPECT_EQ(del_flag, 0);
  EXPECT_EQ(set_state, 0);
}

TEST_F(ConsoleCommands, RefusalsEndTheCommand) {
  start_rings(ProcessKeyShift());
  EXPECT_EQ(type_line("set *.speed=x"),
            red("Error   : The value must be digit.\r\n") + red("Fail    : Command excute fail!\r\n"));
  EXPECT_EQ(debug_cfg_end, 1);
  EXPECT_EQ(type_line("get #99"),
            red("Error   : The max instance id is 15\r\n") + red("Fail    : Command excute fail!\r\n"));
  EXPECT_EQ(debug_cfg_end, 1);
  EXPECT_EQ(sent(), nullptr);
}

}  // namespace
