// The agent mailbox through the transport's rings, the agents played by a
// table of values: what a client finds in its slot after a get and a set,
// a get of every instance in batches, and the requests refused with a
// result code, among them every text and length that does not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "debug_remote_fixture.h"

namespace {

using namespace debug_test;

const std::string kLongName = "AVeryLongFieldNameThatRunsOnPastTheRoomOfTheMailboxEntryX";  // 57
const std::string kLongOption = "AnOptionDescriptionLongerThanItsSlot";                       // 36

// Below omcLink: linkWide, one field more than a slot holds entries for,
// and linkLong, whose field name, option description and value text are
// longer than their slot fields.
std::string extra_objects() {
  std::string wide =
      "linkWide OBJECT-TYPE\n    SYNTAX      OCTET STRING (SIZE (9))\n    MAX-ACCESS  read-write\n"
      "    STATUS      current\n    DESCRIPTION \"\n        [Begin]\n        Instance : 2\n        Length   : 9\n"
      "        Default  : 000000000000000000\n        Field\n";
  for (int k = 0; k < AGENT_FIELDS + 1; ++k) {
    const std::string bit = std::to_string(k / 8) + "." + std::to_string(k % 8);
    wide += "        [" + std::to_string(k + 1) + "]Bit" + std::to_string(k) + "\n        {\n        [u]" + bit + "-" + bit +
            "\n        [v]0[opt]Off\n        [v]1[opt]On\n        }\n";
  }
  wide += "        Remark: Many flags.\n        [End]\n        \"\n    ::= { omcLink 4 }\n";
  const std::string longer =
      "linkLong OBJECT-TYPE\n    SYNTAX      OCTET STRING (SIZE (21))\n    MAX-ACCESS  read-write\n"
      "    STATUS      current\n    DESCRIPTION \"\n        [Begin]\n        Instance : 2\n        Length   : 21\n"
      "        Default  : 00\n        Field\n        [1]" +
      kLongName + "\n        {\n        [u]0.0-0.0\n        [v]0[opt]" + kLongOption +
      "\n        [v]1[opt]Up\n        }\n        [2]Address\n        {\n        [u]1.0-20.7\n        [u]input\n"
      "        [v]keepHex-high-0\n        }\n        Remark: Long texts.\n        [End]\n        \"\n    ::= { omcLink 5 }\n";
  return wide + longer;
}

class Mailbox : public ConsoleLinks {
 protected:
  static debug_snmp_agent& ask(int slot, const mib_node* leaf, int instance, BYTE state,
                               const std::vector<std::string>& ips = {}) {
    return mailbox_request(slot, leaf, instance, state, ips);
  }
  // Ticks until the mailbox is at rest; the states slot went through.
  std::vector<int> serve(int slot = 0, int most = 3000) {
    std::vector<int> states{debug_snmp_agent_buf[slot].cmm_state};
    for (int tick = 0; tick < most; ++tick) {
      console_tick();
      answer(table_);
      if (states.back() != debug_snmp_agent_buf[slot].cmm_state) states.push_back(debug_snmp_agent_buf[slot].cmm_state);
      if (snmp_agent_flag == AGENT_NONE && get_state == 0 && set_state == 0 &&
          debug_snmp_agent_buf[slot].cmm_state != AGENT_GET && debug_snmp_agent_buf[slot].cmm_state != AGENT_SET)
        return states;
    }
    ADD_FAILURE() << "the mailbox did not come to rest";
    return states;
  }
  std::string requests() {
    std::string out;
    for (const std::string& r : table_.requests) out += r + ";";
    table_.requests.clear();
    return out;
  }
};

TEST_F(Mailbox, GetAndSetOfOneInstance) {
  start(ProcessKeyShift());
  mib_node* console_node = mib_curr_node;
  ask(2, leaf_, 3, AGENT_GET, {"127.0.23.3", "127.0.23.2"});
  EXPECT_EQ(serve(2), (std::vector<int>{AGENT_GET, AGENT_WORKING, AGENT_DONE}));
  EXPECT_EQ(requests(), "GET 3;");
  const debug_snmp_agent& got = debug_snmp_agent_buf[2];
  EXPECT_EQ(got.result_state, AGENT_OK);
  EXPECT_EQ(got.oid[got.oid_len - 1], 3u);
  EXPECT_EQ(got.total_field, 2);
  EXPECT_STREQ(got.param_field_arr[0].name, "Enable");
  EXPECT_EQ(got.param_field_arr[0].input_type, AGENT_SELECT_FIELD);
  EXPECT_EQ(got.param_field_arr[0].total_select, 2);
  EXPECT_EQ(got.param_field_arr[0].curr_select_id, 1);
  EXPECT_STREQ(got.param_field_arr[0].value_arr_remark[1], "Open");
  EXPECT_STREQ(got.param_field_arr[1].name, "Weight");
  EXPECT_STREQ(got.param_field_arr[1].curr_input_value, "3");
  EXPECT_EQ(got.param_field_arr[1].curr_select_id, AGENT_NO_OPTION);
  EXPECT_EQ(mib_curr_node, console_node) << "the console's node back";
  EXPECT_EQ(take_output(), "") << "nothing on the console";

  // A set: the option index of the select field and the weight's text;
  // read, written, then read again into the slot.
  debug_snmp_agent& set = ask(0, leaf_, 4, AGENT_SET);
  snprintf(set.param_field_arr[0].curr_input_value, AGENT_VALUE_LEN, "1");
  snprintf(set.param_field_arr[1].curr_input_value, AGENT_VALUE_LEN, "200");
  EXPECT_EQ(serve(0), (std::vector<int>{AGENT_SET, AGENT_WORKING, AGENT_GET, AGENT_WORKING, AGENT_DONE}));
  EXPECT_EQ(requests(), "GET 4;SET 4;GET 4;") << "the first host of the module";
  EXPECT_EQ(table_.values[instance_oid(leaf_, 4)], (Bytes{0x01, 200}));
  EXPECT_EQ(set.result_state, AGENT_OK);
  EXPECT_STREQ(set.param_field_arr[1].curr_input_value, "200");
  EXPECT_EQ(mib_curr_node, console_node);
  EXPECT_EQ(take_output(), "");
}

// A client's set writes the one binding it asked for, under its OID,
// whatever else the GET answer brought.
TEST_F(Mailbox, ASetCarriesOnlyTheBindingAskedFor) {
  start(ProcessKeyShift());
  struct Case {
    const char* what;
    std::function<void(snmp_pdu&)> edit;
  } cases[] = {
      {"extra bindings",
       [this](snmp_pdu& p) {
         var_list other = p.var[0];
         other.oid[other.oidlen - 1] = 5;
         other.msg[1] = 0x11;
         p.var[p.var_num++] = other;
         snmp_test::add_binding(p, {1, 3, 6, 1, 2, 1, 1, 5, 0}, 0x04, snmp_test::octets("owned"));
       }},
      {"first binding of another instance", [](snmp_pdu& p) { p.var[0].oid[p.var[0].oidlen - 1] = 5; }},
  };
  std::vector<message_list> sets;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    table_.wire.clear();
    table_.edit_next = c.edit;
    debug_snmp_agent& set = ask(0, leaf_, 4, AGENT_SET);
    snprintf(set.param_field_arr[0].curr_input_value, AGENT_VALUE_LEN, "1");
    snprintf(set.param_field_arr[1].curr_input_value, AGENT_VALUE_LEN, "200");
    serve(0);
    EXPECT_EQ(requests(), "GET 4;SET 4;GET 4;");
    ASSERT_EQ(table_.wire.size(), 3u);
    sets.push_back(table_.wire[1]);
    EXPECT_EQ(table_.values[instance_oid(leaf_, 4)], (Bytes{0x01, 200}));
    EXPECT_EQ(table_.values[instance_oid(leaf_, 5)], link_value(5)) << "nothing else written";
    EXPECT_EQ(set.cmm_state, AGENT_DONE);
    EXPECT_EQ(set.result_state, AGENT_OK);
    table_.values[instance_oid(leaf_, 4)] = link_value(4);
  }
  EXPECT_EQ(tshark_fields(sets), "3|1.3.6.1.4.1.32473.1.3.5.1.1.4|01c8|\n3|1.3.6.1.4.1.32473.1.3.5.1.1.4|01c8|\n");
}

// Forty instances in batches of 16, 16 and 8 in slots 0 on; the client
// frees a slot for each next batch.
TEST_F(Mailbox, GetOfEveryInstance) {
  start(ProcessKeyShift());
  mib_node* counter = node("linkCounter");
  for (int i = 0; i < 40; ++i) table_.values[instance_oid(counter, i)] = Bytes{static_cast<BYTE>(100 + i)};
  debug_snmp_agent& first = ask(0, counter, 0, AGENT_GET);
  first.total_instance = 40;
  for (int batch : {0, 16, 32}) {
    const int count = batch == 32 ? 8 : 16;
    for (int tick = 0; tick < 100 && (debug_snmp_agent_buf[5].cmm_state != AGENT_DONE || snmp_agent_flag == AGENT_NONE);
         ++tick) {
      console_tick();
      answer(table_);
    }
    for (int i = 0; i < count; ++i) {
      const debug_snmp_agent& s = debug_snmp_agent_buf[i];
      ASSERT_EQ(s.cmm_state, AGENT_DONE) << batch + i;
      EXPECT_EQ(s.oid[s.oid_len - 1], static_cast<DWORD>(batch + i));
      EXPECT_STREQ(s.param_field_arr[0].curr_input_value, std::to_string(100 + batch + i).c_str());
    }
    for (int i = count; i < AGENT_SLOTS; ++i) EXPECT_EQ(debug_snmp_agent_buf[i].cmm_state, AGENT_FREE) << i;
    debug_snmp_agent_buf[5].cmm_state = AGENT_FREE;  // the batch is read
  }
  EXPECT_EQ(requests(), "GET 0-15;GET 16-31;GET 32-39;");
  console_tick();
  EXPECT_EQ(snmp_agent_flag, AGENT_NONE) << "the last instance has been read";
  EXPECT_EQ(mib_curr_node, leaf_);

  // A client that never frees a slot: the mailbox waits 51 of its calls
  // (one a console tick) for a free slot, then gives the get up with every
  // slot free.
  ask(0, counter, 0, AGENT_GET).total_instance = 40;
  auto batch_delivered = [] {
    return std::all_of(std::begin(debug_snmp_agent_buf), std::end(debug_snmp_agent_buf),
                       [](const debug_snmp_agent& s) { return s.cmm_state == AGENT_DONE; });
  };
  for (int tick = 0; tick < 3000 && !batch_delivered(); ++tick) {
    console_tick();
    answer(table_);
  }
  ASSERT_TRUE(batch_delivered());
  for (int call = 1; call < 51; ++call) {
    console_tick();
    ASSERT_EQ(snmp_agent_flag, AGENT_GETTING) << "still waiting at call " << call;
  }
  console_tick();
  EXPECT_EQ(snmp_agent_flag, AGENT_NONE) << "given up at the 51st call";
  for (const debug_snmp_agent& s : debug_snmp_agent_buf) EXPECT_EQ(s.cmm_state, AGENT_FREE);
  EXPECT_EQ(mib_curr_node, leaf_) << "the console's node back";
  EXPECT_EQ(requests(), "GET 0-15;");
}

// Whatever a client puts in a slot, the console reads and writes only
// inside it and answers a request it cannot serve with a result.
TEST_F(Mailbox, RefusedRequests) {
  start(ProcessKeyShift(), extra_objects());
  mib_node* wide = node("linkWide");
  ASSERT_NE(wide, nullptr);
  ASSERT_EQ(wide->total_child_nodes, AGENT_FIELDS + 1);
  struct Case {
    const char* what;
    BYTE kind;
    std::function<void(debug_snmp_agent&)> fill;
    BYTE result;
  } cases[] = {
      {"no OID", AGENT_GET, [](debug_snmp_agent& s) { s.oid_len = 0; }, AGENT_NO_LEAF},
      {"instance alone", AGENT_SET, [](debug_snmp_agent& s) { s.oid_len = 1; }, AGENT_NO_LEAF},
      {"OID longer than its field", AGENT_GET, [](debug_snmp_agent& s) { s.oid_len = MIB_OID_MAX + 1; }, AGENT_NO_LEAF},
      {"OID length 255", AGENT_SET, [](debug_snmp_agent& s) { s.oid_len = 255; }, AGENT_NO_LEAF},
      {"not a leaf", AGENT_GET, [](debug_snmp_agent& s) { --s.oid_len; }, AGENT_NO_LEAF},
      {"instance beyond the leaf", AGENT_GET, [](debug_snmp_agent& s) { s.oid[s.oid_len - 1] = 17; }, AGENT_NO_INSTANCE},
      {"set of a read-only leaf", AGENT_SET,
       [](debug_snmp_agent& s) { s.oid[s.oid_len - 2] = 3; }, AGENT_NO_ACCESS},
      {"field count", AGENT_SET, [](debug_snmp_agent& s) { s.total_field = 3; }, AGENT_FIELD_COUNT},
      {"address of three parts", AGENT_GET,
       [](debug_snmp_agent& s) {
         s.total_ip = 1;
         snprintf(s.dst_ip[0], sizeof s.dst_ip[0], "127.0.23");
       },
       AGENT_NO_HOST},
      // Fifteen characters leave no room for the NUL: the text is not read
      // on into the next address.
      {"address without its NUL", AGENT_GET,
       [](debug_snmp_agent& s) {
         s.total_ip = 1;
         memcpy(s.dst_ip[0], "127.000.023.002", 15);
       },
       AGENT_NO_HOST},
      {"more addresses than the slot holds", AGENT_GET,
       [](debug_snmp_agent& s) {
         s.total_ip = AGENT_ADDRESSES + 1;
         for (auto& ip : s.dst_ip) snprintf(ip, sizeof ip, "127.0.23.2");
       },
       AGENT_NO_HOST},
      {"option index beyond the options", AGENT_SET,
       [](debug_snmp_agent& s) {
         snprintf(s.param_field_arr[0].curr_input_value, AGENT_VALUE_LEN, "2");
         snprintf(s.param_field_arr[1].curr_input_value, AGENT_VALUE_LEN, "1");
         s.param_field_arr[0].curr_select_id = 7;
       },
       27},
      {"option index without its NUL", AGENT_SET,
       [](debug_snmp_agent& s) {
         memset(s.param_field_arr[0].curr_input_value, '0', AGENT_VALUE_LEN);
         snprintf(s.param_field_arr[1].curr_input_value, AGENT_VALUE_LEN, "1");
       },
       20},
      {"value beyond the field", AGENT_SET,
       [](debug_snmp_agent& s) {
         snprintf(s.param_field_arr[0].curr_input_value, AGENT_VALUE_LEN, "1");
         snprintf(s.param_field_arr[1].curr_input_value, AGENT_VALUE_LEN, "300");
       },
       31},
      {"value without its NUL", AGENT_SET,
       [](debug_snmp_agent& s) {
         snprintf(s.param_field_arr[0].curr_input_value, AGENT_VALUE_LEN, "1");
         memset(s.param_field_arr[1].curr_input_value, '1', AGENT_VALUE_LEN);
       },
       31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mib_node* console_node = mib_curr_node;
    debug_snmp_agent& s = ask(1, leaf_, 2, c.kind);
    s.cmm_state = 0;
    c.fill(s);
    s.cmm_state = c.kind;
    serve(1, 20);
    EXPECT_EQ(s.cmm_state, AGENT_FAILED);
    EXPECT_EQ(s.result_state, c.result);
    EXPECT_EQ(mib_curr_node, console_node) << "the console's node back";
    EXPECT_EQ(snmp_agent_flag, AGENT_NONE);
    EXPECT_EQ(requests(), "");
    EXPECT_EQ(take_output(), "");
  }

  // A leaf with more fields than a slot holds entries for, got or set.
  for (BYTE kind : {AGENT_GET, AGENT_SET}) {
    debug_snmp_agent& s = ask(3, wide, 0, kind);
    s.total_field = static_cast<BYTE>(AGENT_FIELDS + 1);
    serve(3, 20);
    EXPECT_EQ(s.cmm_state, AGENT_FAILED) << int{kind};
    EXPECT_EQ(s.result_state, AGENT_NO_ACCESS) << int{kind};
    EXPECT_EQ(s.oid_len, wide->oid_len + 1) << "the slot after its entries untouched";
  }
  const debug_snmp_agent untouched{};
  EXPECT_EQ(memcmp(&debug_snmp_agent_buf[4], &untouched, sizeof untouched), 0) << "nothing written past slot 3";
  EXPECT_EQ(requests(), "");

  // A get of every instance must start in slot 0 with instance 0.
  testing::internal::CaptureStdout();
  ask(1, leaf_, 0, AGENT_GET).total_instance = 17;
  serve(1, 20);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error : The debug SNMP Agent buffer is not start from 0,while getting all instance\r\n");
  EXPECT_EQ(debug_snmp_agent_buf[1].cmm_state, AGENT_FAILED);
  EXPECT_EQ(debug_snmp_agent_buf[1].result_state, AGENT_NO_INSTANCE);
}

// Texts longer than their slot fields are cut to fit with their NUL.
TEST_F(Mailbox, LongTextsFitTheirFields) {
  start(ProcessKeyShift(), extra_objects());
  mib_node* longer = node("linkLong");
  ASSERT_NE(longer, nullptr);
  ASSERT_EQ(strlen(longer->child_nodes[0]->name), kLongName.size());
  Bytes value(21);
  for (int i = 0; i < 21; ++i) value[i] = static_cast<BYTE>(0xA0 + i);
  table_.values[instance_oid(longer, 1)] = value;
  const debug_snmp_agent& s = ask(6, longer, 1, AGENT_GET);
  serve(6);
  ASSERT_EQ(s.cmm_state, AGENT_DONE);
  const param_field& name = s.param_field_arr[0];
  EXPECT_EQ(std::string(name.name), kLongName.substr(0, AGENT_NAME_LEN - 1));
  EXPECT_EQ(std::string(name.value_arr_remark[0]), kLongOption.substr(0, AGENT_REMARK_LEN - 1));
  EXPECT_STREQ(name.value_arr_remark[1], "Up");
  EXPECT_EQ(name.curr_select_id, 0);
  const param_field& address = s.param_field_arr[1];
  std::string digits = snmp_test::hex(value.data() + 1, 20);
  for (char& c : digits) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(std::string(address.curr_input_value), digits.substr(0, AGENT_VALUE_LEN - 1));
  EXPECT_EQ(address.input_type, FIELD_HEX_HIGH_0);
  EXPECT_STREQ(address.name, "Address");
}

// A request while the console works for its operator waits until the
// console is idle; typed commands wait while it works for the client.
TEST_F(Mailbox, RequestWhileTheConsoleIsBusy) {
  start(ProcessKeyShift());
  type_line("list");
  console_tick();
  ASSERT_NE(list_flag, 0);
  ask(0, leaf_, 6, AGENT_GET);
  console_tick();
  EXPECT_EQ(debug_snmp_agent_buf[0].cmm_state, AGENT_GET) << "not taken during the list";
  serve(0);
  EXPECT_EQ(requests(), "GET 0-15;GET 16;GET 6;");
  EXPECT_EQ(debug_snmp_agent_buf[0].cmm_state, AGENT_DONE);
  take_output();

  // The operator's line while the client is served: refused once aloud.
  ask(0, leaf_, 9, AGENT_GET);
  console_tick();
  ASSERT_EQ(snmp_agent_flag, AGENT_GETTING);
  EXPECT_EQ(type_line("list"), "Busy    : Busy now,Debug is working for ohv now!\r\n");
  EXPECT_EQ(list_flag, 0);
  serve(0);
  EXPECT_EQ(debug_snmp_agent_buf[0].cmm_state, AGENT_DONE);
  EXPECT_EQ(requests(), "GET 9;");
  EXPECT_EQ(type_line("list -e 9-9"), "");
  EXPECT_EQ(list_flag, 1) << "the console takes lines again";
}

}  // namespace
