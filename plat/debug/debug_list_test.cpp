// The list, remark and save commands through the transport's rings, the
// agents played by a table of values (RingTable): the option and range
// texts, the batches, a list ended by an agent's error, a computed field's
// fetch, computed fields shown after a get, remark pages and the save's
// SET. The links module is kLinkMib.
#include <gtest/gtest.h>

#include <algorithm>

#include "debug_commands.h"
#include "debug_remote_fixture.h"

namespace {

using namespace debug_test;

std::string link_header(int i) { return yellow("linkTable  ") + "#" + std::to_string(i) + std::string(i < 10 ? 4 : 3, ' ') + "\r\n"; }
std::string link_fields(int i) {
  const bool open = i % 3 == 0;
  return yellow("          |---(1) Enable") + " = " + blue(open ? "1 (Open) " : "0 (Closed) ") + "\r\n" +
         yellow("          |---(2) Weight") + " = " + blue(std::to_string(open ? i : 128) + " ") + "\r\n";
}
const std::string kOpenSummary =
    "Instance: " + yellow("#0  (17 ): ") + blue("#0   #3   #6   #9   #12  #15  ") + "\r\n";

// The leaf's first list, made on entering it: two batches, no instance
// shown, then the contents with the open instances and the lowest one read.
TEST_F(ConsoleLinks, EnteringALeafListsItOnce) {
  prepare(ProcessKeyShift());
  const std::string out = command("cd 1.3.5.1.1");
  EXPECT_STREQ(curr_instance_value, "0080") << "the default's byte 80 hex as its digits";
  EXPECT_EQ(requests(), "GET 0-15;GET 16;GET 0;");
  EXPECT_EQ(out, "Name    : " + yellow("linkTable") + "\r\n" + "Type    : " + yellow("Leaf node(read-write)") + "\r\n" +
                     "Module  : " + yellow("omcLink-0\r\n") + kOpenSummary + link_header(0) + link_fields(0));
  EXPECT_EQ(leaf_->curr_instance, 0);
  EXPECT_EQ(IP_Selected[0], 1);
  EXPECT_EQ(IP_Selected[1], 0) << "only the first host after a list";

  // Forty counters (a one-field decimal leaf: always open) in batches of
  // 16, 16 and 8, then the lowest one read.
  for (int i = 0; i < 40; ++i) table_.values[instance_oid(node("linkCounter"), i)] = Bytes{0x00};
  command("cd 1.3.5.1.3");
  EXPECT_EQ(requests(), "GET 0-15;GET 16-31;GET 32-39;GET 0;");

  // A leaf with nothing open: its fields instead of a value, and the first
  // instance current, not one past the instance table.
  table_.values[instance_oid(node("linkSave"), 0)] = Bytes{0x00};
  mib_node* save = node("linkSave");
  save->curr_instance = 7;
  const std::string none = command("cd 1.3.5.1.2");
  EXPECT_EQ(requests(), "GET 0;");
  EXPECT_NE(none.find("Instance: " + yellow("None(1  ): ") + "\r\n" + "Child   : " + yellow("[1]\r\n") +
                      yellow("           |---(1) Command\r\n")),
            std::string::npos)
      << none;
  EXPECT_EQ(save->curr_instance, 0);
}

// The first list of a leaf goes unanswered (as the first request to an
// SNMPv3 element does while its engine is learned): the gets that follow
// still show what their answers hold.
TEST_F(ConsoleLinks, GetsAfterAnUnansweredFirstListShowTheirValues) {
  prepare(kConsoleShift);
  std::string out = type_line("cd 1.3.5.1.1");
  for (int tick = 0; tick < 3000 && (list_flag != 0 || get_state != 0); ++tick) {
    console_tick();
    while (sent() != nullptr) {
    }
  }
  out += take_output();
  EXPECT_NE(out.find("Time out!"), std::string::npos) << out;
  ASSERT_EQ(list_once, 0) << "the first list never ended";

  EXPECT_EQ(command("get #3"), link_fields(3));
  EXPECT_EQ(requests(), "GET 3;");
  EXPECT_EQ(command("get #4.2"), yellow("          |---(2) Weight") + " = " + blue("128 ") + "\r\n");
}

TEST_F(ConsoleLinks, ListOptionsAndRanges) {
  start(ProcessKeyShift());
  struct Case {
    std::string line;
    std::string shown;
    const char* asked;
  } cases[] = {
      {"list", [] {
         std::string s;
         for (int i = 0; i < 17; i += 3) s += link_header(i) + link_fields(i);
         return s + kOpenSummary;
       }(), "GET 0-15;GET 16;"},
      {"list -3", link_header(0) + link_fields(0) + link_header(3) + link_fields(3) + kOpenSummary, "GET 0-3;"},
      {"list -e 2-3", link_header(3) + kOpenSummary, "GET 2-3;"},
      {"list -a -e 2-4", link_header(2) + link_header(3) + link_header(4) + kOpenSummary, "GET 2-4;"},
      {"list -f[2] -a 4-5", link_header(4) + yellow("          |---(2) Weight") + " = " + blue("128 ") + "\r\n" +
                                link_header(5) + yellow("          |---(2) Weight") + " = " + blue("128 ") + "\r\n" +
                                kOpenSummary,
       "GET 4-5;"},
      {"list -s  -f [2 1] 15-16", link_header(15) + link_fields(15) + kOpenSummary, "GET 15-16;"},
      {"list -r -t 6-6",
       link_header(6) + yellow("          |---(1) Enable") + " = " + blue("1 (Open) ") + yellow(" [0.0 - 0.0]\r\n") +
           yellow("          |---(2) Weight") + " = " + blue("6 ") + yellow("toDec-high-0") + yellow(" [1.0 - 1.7]\r\n") +
           kOpenSummary,
       "GET 6;"},
      {"list 5", red("Error   : Please input number!format list:2-10\r\n"), ""},
      {"list 5-", red("Error    : Input error!Example:list -a -e 2-10!\r\n"), ""},
      {"list 3-2", red("Error    : Input error!Example:list -a -e 2-10!\r\n"), ""},
      {"list 2-3x", red("Error   : Please input number!\r\n"), ""},
      {"list -e 0-17", red("Error   : The max instance num is 16!\r\n"), ""},
      {"list a", red("Fail    : Format is not right!list [-a] [-e] [xxx-xxx].\r\n"), ""},
      {"list -f 2", red("Error   : Please input format error!eg: list -f[2 3 10]!\r\n"), ""},
      {"list -f[1 x]", red("Error   : Please input number when use the -f[]  flag!\r\n"), ""},
      {"list -f[3]", red("Error   : Please input number between 1-2!\r\n"), ""},
      {"list -f[0]", red("Error   : Please input number between 1-2!\r\n"), ""},
      {"list -f[100]", red("Error   : Please input number between 1-2!\r\n"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    IP_Selected[1] = 1;
    EXPECT_EQ(command(c.line), c.shown);
    EXPECT_EQ(requests(), c.asked);
    EXPECT_EQ(debug_cfg_end, 1) << "a new prompt";
    EXPECT_EQ(leaf_->curr_instance, 0) << "the current instance stays";
    if (c.asked[0] != '\0') {
      EXPECT_EQ(IP_Selected[1], 0) << "only the first host after a list";
      EXPECT_EQ(show_expend, 1) << "the display switches back";
      EXPECT_EQ(show_field, 0);
    }
  }
  // The switches a refused list had set go back before the next list.
  EXPECT_EQ(command("list 6-6"), link_header(6) + link_fields(6) + kOpenSummary);
  EXPECT_EQ(requests(), "GET 6;");

  // The console's line is shorter than a list takes; a longer option text
  // (a computed field's) is refused before anything is read.
  snprintf(list_msg, sizeof list_msg, " -e 1-%s", std::string(92, '0').c_str());
  list_flag = 1;
  EXPECT_EQ(run_console(table_), red("Error   : No need so long string!\r\n"));
  EXPECT_EQ(debug_cfg_end, 1);

  // Not a leaf, and no host.
  mib_curr_node = node("omcLink");
  EXPECT_EQ(command("list"), red("Fail    : This is not leaf node,so can't list the para and value.\r\n"));
  mib_curr_node = leaf_;
  select_only({});
  EXPECT_EQ(command("list 1-2"), "Fail    : There is not host ip available.\r\n");
  EXPECT_EQ(requests(), "");
}

// An agent's error status or silence ends the list with the prompt back,
// wherever the list stood; its current instance never leaves the leaf.
TEST_F(ConsoleLinks, AnAgentsErrorEndsTheList) {
  start(ProcessKeyShift());
  std::string first_batch;
  for (int i = 0; i < 16; i += 3) first_batch += link_header(i) + link_fields(i);
  struct Case {
    const char* what;
    int failing;  // the request that fails, from 0
    bool silent;  // no answer at all, else an error status
    std::string shown;
    const char* asked;
  } cases[] = {
      {"first batch refused", 0, false, red("Error   : TooBig\r\n"), "GET 0-15;"},
      {"second batch refused", 1, false, first_batch + red("Error   : GenErr\r\n"), "GET 0-15;GET 16;"},
      {"second batch unanswered", 1, true,
       first_batch + red("Fail    : Time out! Check the connection to Host:omcLink_0_1 a(127.0.23.2)\r\n"),
       "GET 0-15;GET 16(dropped);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = type_line("list");
    int asked = 0;
    for (int tick = 0; tick < 3000 && (list_flag != 0 || get_state != 0); ++tick) {
      console_tick();
      if (asked == c.failing && c.silent) {
        // The request goes unanswered.
        if (std::unique_ptr<Sent> s = sent()) {
          const var_list& v = s->pdu->var[0];
          table_.requests.push_back("GET " + std::to_string(v.oid[v.oidlen - 1]) + "(dropped)");
          ++asked;
        }
        continue;
      }
      if (asked == c.failing)
        table_.edit_next = [&c](snmp_pdu& p) { p.error_status = static_cast<uint8_t>(c.failing == 0 ? 1 : 5); };
      const size_t before = table_.requests.size();
      answer(table_);
      asked += static_cast<int>(table_.requests.size() - before);
      ASSERT_LT(leaf_->curr_instance, leaf_->total_instance) << "tick " << tick;
    }
    out += take_output();
    EXPECT_EQ(out, c.shown);
    EXPECT_EQ(requests(), c.asked);
    EXPECT_EQ(list_flag, 0);
    EXPECT_EQ(debug_cfg_end, 1) << "a new prompt";
    EXPECT_EQ(command("list -e 3-3"), link_header(3) + kOpenSummary) << "the next list runs";
    requests();
  }
}

// A batch's answer that carries more than was asked (a binding for the
// next batch's instance, another object) changes neither the display nor
// the next batch: its GET asks for the instance the list stands at, alone.
TEST_F(ConsoleLinks, TheNextBatchIsAskedAsTheListStands) {
  start(ProcessKeyShift());
  table_.edit_next = [](snmp_pdu& p) {
    var_list next = p.var[0];
    next.oid[next.oidlen - 1] = 16;
    next.msg[0] = 0x01;
    p.var[p.var_num++] = next;
    snmp_test::add_binding(p, {1, 3, 6, 1, 2, 1, 1, 5, 0}, 0x04, snmp_test::octets("owned"));
  };
  table_.wire.clear();
  std::string shown;
  for (int i = 0; i < 17; i += 3) shown += link_header(i);
  EXPECT_EQ(command("list -e"), shown + kOpenSummary);
  EXPECT_EQ(requests(), "GET 0-15;GET 16;");
  ASSERT_EQ(table_.wire.size(), 2u);
  EXPECT_EQ(tshark_fields({table_.wire[1]}), "0|1.3.6.1.4.1.32473.1.3.5.1.1.16||\n");
}

// A computed field fetches its list through the list command: the field's
// values of every instance, nothing shown meanwhile, the leaf and its open
// instances given back.
TEST_F(ConsoleRemote, ComputedFieldFetchesItsListThroughTheListCommand) {
  start_rings(ProcessKeyShift());
  set_hosts({"127.0.23.2"});
  RingTable table;
  mib_node* config = node("portConfig");
  const BYTE modes[16] = {0, 1, 2, 1, 0, 1, 2, 2, 1, 0, 0, 0, 1, 2, 0, 1};
  for (int i = 0; i < 16; ++i) table.values[instance_oid(config, i)] = Bytes{static_cast<BYTE>(modes[i] << 1 | 1), 0, 0, 0};  // open
  mib_node* stats = enter("portStats");
  stats->curr_instance = 3;
  curr_instance_arr[3].eable = 1;
  ASSERT_EQ(compute_field_start(stats), 1);
  translate_compute_field();
  ASSERT_EQ(field_compute_state, COMPUTE_PAUSED);
  compute_field_WatchDog();
  ASSERT_EQ(field_compute_state, COMPUTE_FETCHING);
  EXPECT_EQ(mib_curr_node, config);
  EXPECT_EQ(run_console(table), "") << "a fetch shows nothing";
  EXPECT_EQ(table.requests, std::vector<std::string>({"GET 0-15"}));
  EXPECT_EQ(field_compute_state, COMPUTE_RESUMED);
  EXPECT_EQ(mib_curr_node, stats);
  EXPECT_EQ(stats->curr_instance, 3);
  EXPECT_EQ(curr_instance_arr[3].eable, 1) << "the leaf's open instances back";
  EXPECT_EQ(debug_cfg_end, 1);

  testing::internal::CaptureStdout();
  translate_compute_field();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(field_compute_state, COMPUTE_FINISHED);
  const compute_field& f = compute_field_arr[0];
  // Mode of port 3, then the ports in the same mode.
  EXPECT_EQ(std::vector<std::string>(f.print_name_str, f.print_name_str + f.print_count),
            std::vector<std::string>({"Mode", "Port1", "Port3", "Port5", "Port8", "Port12", "Port15"}));
}

// ---- computed fields shown after a get ----

// linkPeer, below omcLink: eight one-field instances (the link a peer
// uses) with two computed fields over linkTable's weights (field 2): the
// weight of the peer's own instance, and that weight again with the peers
// whose instance has the same weight.
const char kPeerMib[] = R"(linkPeer OBJECT-TYPE
    SYNTAX      OCTET STRING (SIZE (1))
    MAX-ACCESS  read-only
    STATUS      current
    DESCRIPTION "
        [Begin]
        Instance : 8
        Length   : 1
        Default  : 00
        Field
        [1]Link
        {
        [u]0.0-0.7
        [u]input
        [v]toDec-high-0
        }
        [i2]Weight
        {
        [v] OID1 = 5.1.1
        [l] OID1.?.2
        [p] Weight = (OID1.*.2)
        }
        [i3]SameWeight
        {
        [v] OID1 = 5.1.1
        [l] OID1.?.2
        [p] Own = (OID1.*.2)
        [c] (OID1.#.2) == (OID1.*.2) [p] Link(#) = (#)
        }
        Remark: The link each peer uses.
        [End]
        "
    ::= { omcLink 4 }
)";

class ComputedFields : public ConsoleLinks {
 protected:
  // linkPeer entered; peer i uses link 10 i.
  std::string enter_peers(uint32_t shift) {
    prepare(shift, kPeerMib);
    peer_ = node("linkPeer");
    EXPECT_NE(peer_, nullptr);
    for (int i = 0; i < 8; ++i) table_.values[instance_oid(peer_, i)] = Bytes{static_cast<BYTE>(10 * i)};
    return command("cd 1.3.5.1.4");
  }
  // Console ticks with the typed line handled as the console's tick does,
  // until everything, the line included, has come to rest.
  std::string run_typing() {
    for (int tick = 0; tick < 3000; ++tick) {
      debug_ascii_in_cmd_handle();
      console_tick();
      answer(table_);
      if (debug_ascii_in_array[0] == 0 && list_flag == 0 && get_state == 0 && !compute_fields_showing())
        return take_output();
    }
    ADD_FAILURE() << "the console did not come to rest";
    return take_output();
  }
  static std::string peer_get(int i) {
    return yellow("linkPeer  ") + "#" + std::to_string(i) + "    " + yellow(" |---(1) Link") + " = " +
           blue(std::to_string(10 * i) + " ") + "\r\n";
  }
  mib_node* peer_ = nullptr;
};

// The computed fields as printed for peer instance i: each heading under
// the one-field display, one pair on its line, several three to a row.
std::string computed(int i, const std::vector<std::pair<std::string, std::string>>& weight,
                     const std::vector<std::pair<std::string, std::string>>& same) {
  auto value = [](const std::string& v) {
    char text[16];
    snprintf(text, sizeof text, "%-8s", v.empty() ? "NULL" : v.c_str());
    return blue(text);
  };
  auto heading = [i](const std::string& f) { return cyan(std::string(17, ' ') + "|---" + f + " " + std::to_string(i)); };
  std::string out = heading("(2) Weight") + cyan("     " + weight[0].first) + " = " + value(weight[0].second) + "\r\n";
  out += heading("(3) SameWeight") + "\r\n";
  for (size_t k = 0; k < same.size(); ++k) {
    char name[16];
    snprintf(name, sizeof name, "%-9s", same[k].first.c_str());
    out += (k % 3 == 0 ? std::string(19, ' ') : "") + cyan(name) + "=" + value(same[k].second) + "  " +
           (k % 3 == 2 ? "\r\n" : "");
  }
  return same.size() % 3 != 0 ? out + "\r\n" : out;
}

// A get of a leaf with computed fields is followed by the fetch of each
// field's list over the instances of linkTable and the fields printed in
// cyan, each with its own pairs. Only open links carry a weight: a closed
// one's value is empty. A leaf without computed fields gets only its value.
TEST_F(ComputedFields, ShownAfterAGetOfTheirLeaf) {
  const std::string entered = enter_peers(ProcessKeyShift());
  // Entering the leaf lists it, reads its lowest instance and shows that
  // instance's computed fields.
  EXPECT_EQ(requests(), "GET 0-7;GET 0;GET 0-15;GET 16;GET 0-15;GET 16;");
  const std::string at_0 = peer_get(0) + computed(0, {{"Weight", "0"}}, {{"Own", "0"}, {"Link0", "0"}});
  ASSERT_GE(entered.size(), at_0.size());
  EXPECT_EQ(entered.substr(entered.size() - at_0.size()), at_0) << entered;

  EXPECT_EQ(command("get #3"), peer_get(3) + computed(3, {{"Weight", "3"}}, {{"Own", "3"}, {"Link3", "3"}}));
  EXPECT_EQ(requests(), "GET 3;GET 0-15;GET 16;GET 0-15;GET 16;");
  EXPECT_EQ(command("get #4"), peer_get(4) + computed(4, {{"Weight", ""}},
                                                      {{"Own", ""}, {"Link1", "1"}, {"Link2", "2"}, {"Link4", "4"},
                                                       {"Link5", "5"}, {"Link7", "7"}}));
  EXPECT_EQ(requests(), "GET 4;GET 0-15;GET 16;GET 0-15;GET 16;");
  EXPECT_EQ(mib_curr_node, peer_) << "back on the leaf after the fetches";
  EXPECT_EQ(peer_->curr_instance, 4);
  EXPECT_EQ(debug_cfg_end, 1);

  command("cd 1.3.5.1.1");
  requests();
  EXPECT_EQ(command("get #3"), link_header(3) + link_fields(3));
  EXPECT_EQ(requests(), "GET 3;");
}

// A line typed while the computed fields fetch their lists waits for them,
// then runs as it does at rest, its own requests after the fetches'.
TEST_F(ComputedFields, ALineTypedDuringTheFetchWaits) {
  enter_peers(ProcessKeyShift());
  requests();
  for (const char* line : {"get #1", "list 2-3", "cd 1.3.5.1.1"}) {
    const std::string first = command("get #4");
    const std::string at_rest = command(line);
    const std::string asked = requests();
    command("cd 1.3.5.1.4");
    command("get #0");
    requests();

    EXPECT_EQ(type_line("get #4"), "");
    for (int tick = 0; tick < 100 && table_.requests.size() < 2; ++tick) {  // the get answered, the fetch under way
      console_tick();
      answer(table_);
    }
    ASSERT_TRUE(compute_fields_showing());
    const std::string before = take_output();
    EXPECT_EQ(type_line(line), "") << line;
    EXPECT_EQ(before + run_typing(), first + at_rest) << line;
    EXPECT_EQ(requests(), asked) << line;
    command("cd 1.3.5.1.4");
    command("get #0");
    requests();
  }
}

// Without a first list of the leaf no list is fetched: the fields are not
// shown and the console does not wait for them.
TEST_F(ComputedFields, NotShownBeforeTheLeafWasListed) {
  enter_peers(ProcessKeyShift());
  requests();
  list_once = 0;
  EXPECT_EQ(command("get #2"), yellow(" |---(1) Link") + " = " + blue("20 ") + "\r\n");
  EXPECT_EQ(requests(), "GET 2;");
  EXPECT_FALSE(compute_fields_showing());
  EXPECT_EQ(type_line("get #3"), "");
  EXPECT_EQ(get_state, 1) << "the next line runs at once";
}

// ---- remark ----

// One remark page a tick: three lines of up to 70 columns, the indents
// telling a wrapped line (10 blanks) from a new line of the remark (13).
TEST_F(ConsoleLinks, RemarkPages) {
  start(ProcessKeyShift());
  auto pages = [](const std::string& line) {
    std::vector<std::string> out{type_line(line)};
    for (int tick = 0; tick < 10 && debug_remark_flag != 0; ++tick) {
      console_tick();
      out.push_back(take_output());
    }
    EXPECT_EQ(debug_remark_flag, 0);
    EXPECT_EQ(debug_cfg_end, 1);
    return out;
  };
  const std::string lf = "\r\n";
  EXPECT_EQ(pages("remark"),
            (std::vector<std::string>{
                "", "Remark  : ",
                yellow("   One link a line, the weight deciding how much of the traffic of its" + lf) +
                    yellow("          route the link carries against the others." + lf) +
                    yellow("             Closed links carry nothing." + lf),
                yellow("             Weights run from 0 to 255." + lf) +
                    yellow("             A weight of 0 keeps the link as a spare." + lf) +
                    yellow("             The default weight is 128." + lf) + lf}));

  // One line of 150 characters: 67, 70 and 13 of them.
  std::string digits;
  for (int i = 0; i < 15; ++i) digits += "0123456789";
  mib_curr_node = node("linkCounter");
  EXPECT_EQ(pages("remark"), (std::vector<std::string>{"", "Remark  : ",
                                                       yellow("   " + digits.substr(0, 67) + lf) +
                                                           yellow(std::string(10, ' ') + digits.substr(67, 70) + lf) +
                                                           yellow(std::string(10, ' ') + digits.substr(137) + lf) + lf}));

  // A remark starting with a line feed and blanks, and one line without
  // a line feed at its end.
  mib_curr_node = node("omcLinkMib");
  EXPECT_EQ(pages("remark"), (std::vector<std::string>{"", "Remark  : ",
                                                       yellow(std::string(10, ' ') + "The link subsystem of the OMC.") + lf}));

  // No remark at all.
  mib_curr_node = node("omcAlarm");
  EXPECT_EQ(pages("remark"), (std::vector<std::string>{"", "Fail    : Sorry,No Remark for the object!\r\n"}));
}

// ---- save ----

TEST_F(ConsoleLinks, SaveSetsTheSaveField) {
  start(ProcessKeyShift());
  EXPECT_EQ(command("save"), red("Fail    : No change the data ,so not need to save!\r\n"));
  EXPECT_EQ(requests(), "");
  EXPECT_EQ(save_flag, 0);

  table_.values[instance_oid(node("linkSave"), 0)] = Bytes{0x00};
  EXPECT_EQ(command("set #3.weight=7"), link_header(3) + yellow("          |---(1) Enable") + " = " + blue("1 (Open) ") +
                                            "\r\n" + yellow("          |---(2) Weight") + " = " + blue("7 ") + "\r\n");
  EXPECT_EQ(save_flag, 1);
  EXPECT_EQ(requests(), "GET 3;SET 3;");
  // The save field of linkSave, instance 0, set to the save option on the
  // host the list left selected.
  EXPECT_EQ(command("save"), "Status  : " + cyan("Saving the module of omcLink,NOW!\r\n") + "Host    : " +
                                 yellow("omcLink_0_1 a     127.0.23.2  (State: Successful!)\r\n"));
  EXPECT_EQ(requests(), "GET 0;SET 0;");
  EXPECT_EQ(table_.values[instance_oid(node("linkSave"), 0)], Bytes{16}) << "option 16 written as 16";
  EXPECT_EQ(save_flag, 0);
  EXPECT_EQ(mib_curr_node, leaf_) << "the operator's node back";

  // A module without a save leaf forgets the change.
  mib_curr_node = node("alarmLevel");
  curr_module = mib_curr_node->module_index;
  save_flag = 1;
  EXPECT_EQ(command("save"), red("Error   : The module do not contain save flag!\r\n"));
  EXPECT_EQ(save_flag, 0);
  EXPECT_EQ(requests(), "");
}

}  // namespace
