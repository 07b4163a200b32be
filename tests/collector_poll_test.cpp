// The collector's tick against the private server, through the transport's
// real rings: the test stands in for the transport's tick and for the
// network elements. It takes the collector's requests from the normal
// output ring, parses them with the SNMP engine's parser, and puts the
// answers of a simulated element (a CDR ring buffer of records made by the
// decoder tests' Python model, tests/cdr_fixtures.py --collector-ring) into
// the input ring of the collector's port 4968. The rows the collector
// stores are compared with the rows the model gives for the same records.
// Time goes through the fake clock, one second a tick.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cdr.h"
#include "cdr_poll.h"
#include "cdr_store.h"
#include "cdrdb.h"
#include "clock.h"
#include "collector_support.h"
#include "export_lock.h"
#include "held_lock.h"
#include "omcDbLib.h"
#include "pub_inet.h"
#include "raii.h"
#include "snmp.h"
#include "snmp_ring_fixture.h"
#include "snmp_test_util.h"
#include "testutil.h"

namespace fs = std::filesystem;
using namespace snmp_test;
using omctest::HoldExportLock;
using omctest::kAboutOneLockWait;
using omctest::UntilExportLockFree;
using omctest::At;
using omctest::Lines;
using omctest::LoadRing;
using omctest::Ring;
using omctest::Rows;
using omctest::ReadFile;
using omctest::RootSql;
using omctest::ServerChange;
using omctest::WriteFile;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr uint16_t kElementPort = 16191;  // only a number here: the test answers from the rings
const uint32_t kOwnIp = inet_addr("127.0.19.1");
const std::string kMscHour = "CDR_DB.cdrFromMSC_10";
const std::string kLogFile = std::string(OMC_LOG_DIR) + "/cdrlog_20090420.log";

testing::Environment* const kEnv = testing::AddGlobalTestEnvironment(new omctest::CdrProgramEnv);

Bytes Build(snmp_pdu& pdu) {
  BYTE buf[SNMP_MSG_MAX_BUILT];
  int n = build_snmpmsg(buf, &pdu, 0, 0);
  return n > 0 ? Bytes(buf, buf + n) : Bytes();
}

// What an element does with an answer that does not fit one datagram.
enum class Oversize {
  too_big,  // answers tooBig, as the standard asks
  drop,     // sends nothing (net-snmp's snmpd sent an answer the transport cannot carry)
  cut,      // the answer arrives cut
  flawed,   // the answer arrives with a fault the parser walks past
};

// A network element's CDR ring buffer as the collector reads it over SNMP.
struct Element {
  uint32_t ip = 0;
  uint16_t port = 0;
  std::vector<uint32_t> head_oid, tail_oid, data_oid;
  DWORD head = 0;
  DWORD tail = 0;
  std::map<DWORD, Bytes> records;  // by ring index
  bool answers = true;             // false: the element is down
  bool answers_data = true;
  enum class Sets { apply, lost, refuse } sets = Sets::apply;  // what becomes of a pointer write
  std::function<void()> on_tail;   // runs when a tail write is applied
  size_t fits = SNMP_MAX_VARS;     // records one answer can carry
  Oversize oversize = Oversize::too_big;
  // Faults of data answers: an error status for requests that ask for
  // `failing` (every request when unset), while `fail_times` lasts (-1:
  // always); at most `holds` bindings an answer; the first `shifted`
  // answers hold the records after those asked for.
  uint8_t fail_status = 0;
  int fail_times = 0;
  std::optional<DWORD> failing;
  size_t holds = SNMP_MAX_VARS;
  int shifted = 0;

  // What the collector asked for.
  std::vector<uint32_t> info_ids;         // request ids of the pointer reads
  std::vector<std::vector<DWORD>> reads;  // ring indexes of each data request
  std::vector<uint32_t> read_ids;
  int set_requests = 0;
  std::vector<DWORD> tails_written;
  int resets = 0;

  // Records at consecutive indexes from `first` (0 after 0x7fffffff); the
  // head follows them.
  void Put(DWORD first, const std::vector<Bytes>& recs) {
    head = first;
    for (const Bytes& r : recs) {
      records[head] = r;
      head = cdr_next_index(head);
    }
  }

  std::optional<Bytes> Answer(const snmp_pdu& req) {
    auto rsp = new_pdu(PDU_RESPONSE, req.request_id);
    std::vector<DWORD> indexes;
    bool head_set = false, tail_set = false;
    for (int i = 0; i < req.var_num; ++i) {
      const var_list& v = req.var[i];
      std::vector<uint32_t> oid(v.oid, v.oid + v.oidlen);
      if (req.pdu_type == PDU_SET) {
        DWORD value = decode_integer(v.msg, v.msglen);
        if (sets == Sets::apply && oid == tail_oid) {
          tail = value;
          tail_set = true;
          tails_written.push_back(value);
        } else if (sets == Sets::apply && oid == head_oid) {
          head = value;
          head_set = true;
        }
        add_binding(*rsp, oid, v.vartype, Bytes(v.msg, v.msg + v.msglen));
      } else if (oid == head_oid || oid == tail_oid) {
        BYTE octets[5];
        int n = encode_integer(octets, oid == head_oid ? head : tail);
        add_binding(*rsp, oid, 0x02, Bytes(octets, octets + n));
      } else if (oid.size() == data_oid.size() + 1 && std::equal(data_oid.begin(), data_oid.end(), oid.begin())) {
        indexes.push_back(oid.back());
        if (indexes.size() > holds) continue;
        if (shifted > 0) oid.back() = cdr_next_index(oid.back());
        auto it = records.find(oid.back());
        if (it != records.end()) add_binding(*rsp, oid, 0x04, it->second);
        else add_binding(*rsp, oid, SNMP_NO_SUCH_INSTANCE);
      } else {
        add_binding(*rsp, oid, SNMP_NO_SUCH_OBJECT);
      }
    }
    if (head_set && tail_set) {
      ++resets;
      tails_written.pop_back();
    } else if (tail_set && on_tail) {
      on_tail();
    }
    if (req.pdu_type == PDU_SET) {
      ++set_requests;
      if (sets == Sets::refuse) rsp->error_status = 17;  // notWritable
    }
    if (!indexes.empty()) {
      reads.push_back(indexes);
      read_ids.push_back(req.request_id);
      if (shifted > 0) --shifted;
      const bool asks_failing = !failing || std::find(indexes.begin(), indexes.end(), *failing) != indexes.end();
      if (fail_times != 0 && asks_failing) {
        if (fail_times > 0) --fail_times;
        rsp->error_status = fail_status;
        rsp->error_index = 1;
      }
    } else if (req.pdu_type == PDU_GET) {
      info_ids.push_back(req.request_id);
    }
    if (!answers || (!indexes.empty() && !answers_data) || (req.pdu_type == PDU_SET && sets == Sets::lost))
      return std::nullopt;
    Bytes msg = Build(*rsp);
    if (indexes.empty() || (indexes.size() <= fits && !msg.empty())) return msg;
    switch (oversize) {
      case Oversize::too_big: {
        auto big = new_pdu(PDU_RESPONSE, req.request_id);
        big->error_status = SNMP_ERR_TOO_BIG;
        for (int i = 0; i < req.var_num; ++i)
          add_binding(*big, std::vector<uint32_t>(req.var[i].oid, req.var[i].oid + req.var[i].oidlen));
        return Build(*big);
      }
      case Oversize::drop:
        return std::nullopt;
      case Oversize::cut:
        msg.resize(msg.size() / 2);
        return msg;
      case Oversize::flawed:
        // The first binding's OID tag: the parser notes an encoding fault
        // and reads on.
        for (size_t i = 0; i + 6 < msg.size(); ++i) {
          if (msg[i] == 0x06 && msg[i + 2] == 0x2B && msg[i + 3] == 0x06 && msg[i + 4] == 0x01) {
            msg[i] = 0x07;
            break;
          }
        }
        return msg;
    }
    return msg;
  }
};

message_list Datagram(const Bytes& content, uint32_t from, uint16_t port) {
  message_list m{};
  m.msgSrcIP = from;
  m.msgSrcPort = port;
  m.msgDstIP = kOwnIp;
  m.msgDstPort = CDR_LOCAL_PORT;
  m.msgLength = static_cast<uint16_t>(content.size());
  std::memcpy(m.msgContent, content.data(), content.size());
  return m;
}

std::vector<DWORD> Range(DWORD from, DWORD to) {
  std::vector<DWORD> out;
  for (DWORD i = from; i < to; ++i) out.push_back(i);
  return out;
}

// `count` ring indexes from `from`, 0 after 0x7fffffff.
std::vector<DWORD> Indexes(DWORD from, int count) {
  std::vector<DWORD> out;
  for (int i = 0; i < count; ++i, from = cdr_next_index(from)) out.push_back(from);
  return out;
}

class CollectorPoll : public RingSegment {
 protected:
  void SetUp() override {
    reset_engine();
    omctest::UseServerAccount();
    fs::create_directories(OMC_LOG_DIR);
    fs::create_directories(fs::path(OMC_CONF_FILE).parent_path());
    WriteFile(OMC_CONF_FILE, "omcSysNo=1\n");
    fs::remove(kLogFile);
  }
  void TearDown() override {
    elements_.clear();
    RingSegment::TearDown();
    reset_engine();
  }

  // The transport's rings under key shift `shift`, and the station's files
  // in the test's working directory.
  void StartRings(uint32_t shift) {
    start_rings(shift);
    WriteFile("conf/qdvk_conf.txt", "shm key shift=" + std::to_string(shift) + "\nbind ip=127.0.19.1\n");
    qmt2_bind_ip = QDVK_UNREAD;
    WriteFile("conf/omcd.conf", "omcSysNo=1\n");
    WriteFile("conf/NR.conf", "MCC=460\nMNC=00\nFlag=1\n");
    WriteFile("conf/welcomeSMS.conf", "flag=1\n");
  }

  // The sample configuration with its MSC at 127.0.19.2 as the only
  // element, then `sql`, then the collector's start-up.
  void Init(const std::string& sql = "") {
    omctest::ResetCollectorDatabase(dir_.string());
    RootSql("UPDATE CDR_DB.cdrSource SET port=" + std::to_string(kElementPort) +
            "; DELETE FROM OMC_PUB.sysInfo; INSERT INTO OMC_PUB.sysInfo VALUES (320, 1, 0, '127.0.19.2');" + sql);
    testing::internal::CaptureStdout();
    cdr_init();
    testing::internal::GetCapturedStdout();
    heartbeat_timeout = 0;
    update_sys_timeout = 0;
    snmp_msg_foreign = 0;
    do_time = 0;
    elements_.clear();
    message_list m;
    while (take_sent(&m)) {
    }
    while (iptrGetMessage(&m, CDR_LOCAL_PORT)) {
    }
  }

  // The element the collector polls as cdr_sys_set[index].
  Element& AddElement(int index) {
    const cdr_sys& s = cdr_sys_set[index];
    const cdr_src& src = cdr_src_set[s.cdrSrcNo];
    Element& e = elements_.emplace_back();
    e.ip = s.addr.remote_ip;
    e.port = s.addr.remote_port;
    e.head_oid.assign(src.headOid, src.headOid + src.headOidLen);
    e.tail_oid.assign(src.tailOid, src.tailOid + src.tailOidLen);
    e.data_oid.assign(src.dataOid, src.dataOid + src.dataOidLen);
    return e;
  }

  // The index of the element of that type in cdr_sys_set.
  static int SysOf(int type) {
    for (int i = 0; i < cdr_sys_num; ++i)
      if (cdr_sys_set[i].sysTypeNo == type) return i;
    return -1;
  }

  // What the transport would do between ticks: every request reaches its
  // element, every answer the collector's input ring.
  void Serve() {
    message_list m;
    while (take_sent(&m)) {
      auto pdu = new_pdu(0, 0);
      BYTE status = 0;
      ASSERT_EQ(scan_snmpmsg(m.msgContent, m.msgLength, pdu.get(), &status), 1);
      if (m.msgDstIP == kOwnIp && m.msgDstPort == CDR_HEARTBEAT_PORT) {
        heartbeats_.push_back(clock_.now().tv_sec);
        EXPECT_EQ(m.msgSrcPort, CDR_HEARTBEAT_PORT);
        EXPECT_EQ(pdu->pdu_type, PDU_TRAP_V2);
        ASSERT_EQ(pdu->var_num, 1);
        EXPECT_EQ(oid_text(pdu->var[0]), "1.3.6.1.4.1.32473.2.4.10.6");
        EXPECT_EQ(pdu->var[0].vartype, 0x04);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pdu->var[0].msg), pdu->var[0].msglen),
                  std::string("cdrGatherer\0\0\0\0\0", 16));
        continue;
      }
      Element* e = nullptr;
      for (Element& x : elements_)
        if (x.ip == m.msgDstIP && x.port == m.msgDstPort) e = &x;
      ASSERT_NE(e, nullptr) << "a request to nobody";
      EXPECT_EQ(m.msgSrcPort, CDR_LOCAL_PORT);
      if (std::optional<Bytes> answer = e->Answer(*pdu)) deliver(CDR_LOCAL_PORT, Datagram(*answer, e->ip, e->port));
    }
  }

  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock_.advance(1);
      cdr_timer();
      Serve();
    }
  }
  // Ticks `n` times, or until `done` holds; the longest of them.
  std::chrono::steady_clock::duration LongestTick(int n, const std::function<bool()>& done = nullptr) {
    auto longest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < n && !(done && done()); ++i) {
      const auto started = std::chrono::steady_clock::now();
      Tick();
      longest = std::max(longest, std::chrono::steady_clock::now() - started);
    }
    return longest;
  }
  // Ticks until `done` holds; false after `most` ticks.
  bool TickUntil(const std::function<bool()>& done, int most = 400) {
    for (int i = 0; i < most; ++i) {
      if (done()) return true;
      Tick();
    }
    return done();
  }

  // The records of a ring set put into e from ring index `at` on.
  static Ring Fill(Element& e, DWORD at, const std::string& set, int first, int count, int sys_no) {
    Ring ring = LoadRing(set, first, count, sys_no);
    e.Put(at, ring.records);
    return ring;
  }

  // Ticks until `n` tails have been written to e.
  bool UntilTail(const Element& e, size_t n = 1, int most = 400) {
    return TickUntil([&] { return e.tails_written.size() >= n; }, most);
  }

  static std::string Log() { return ReadFile(kLogFile); }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
  }
  // The log line as cdr_log writes it at the fake clock's time.
  std::string Line(const std::string& text) {
    time_t t = clock_.now().tv_sec;
    tm x{};
    gmtime_r(&t, &x);
    char head[16];
    strftime(head, sizeof head, "%H:%M:%S: ", &x);
    return head + text + "\n";
  }

  // Past the time at which the export of the 10:15 window was due: these
  // tests start with no export of their own to run.
  FakeClock clock_{At(20, 10, 31, 5)};
  ScopedClock use_clock_{&clock_};
  std::deque<Element> elements_;
  std::vector<time_t> heartbeats_;
};

// ---------------------------------------------------------------- collecting

// Head 1000, tail 966: three requests (16, 16, 2), the rows of the model,
// the tail 1000 written back once everything read is stored (the last two
// records would still wait in the statement queue otherwise); then a
// second cycle takes only the ten new records.
TEST_F(CollectorPoll, CollectsTheRingAndWritesTheTailBack) {
  StartRings(882401);
  Init();
  Element& e = AddElement(0);
  Ring ring = Fill(e, 966, "msc", 1, 34, 1);
  e.tail = 966;
  std::vector<int> stored_at_tail;
  e.on_tail = [&] { stored_at_tail.push_back(std::stoi(RootSql("SELECT COUNT(*) FROM " + kMscHour))); };
  ASSERT_TRUE(UntilTail(e));
  EXPECT_THAT(e.reads, ElementsAre(Range(966, 982), Range(982, 998), Range(998, 1000)));
  EXPECT_THAT(e.tails_written, ElementsAre(1000u));
  EXPECT_THAT(stored_at_tail, ElementsAre(34));
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
  EXPECT_EQ(cdr_sys_set[0].processNum, 34);

  Ring more = Fill(e, 1000, "msc", 35, 10, 1);
  ASSERT_TRUE(UntilTail(e, 2));
  EXPECT_THAT(e.reads.back(), Range(1000, 1010));
  EXPECT_EQ(e.reads.size(), 4u);
  EXPECT_EQ(e.tails_written.back(), 1010u);
  EXPECT_THAT(stored_at_tail, ElementsAre(34, 44));
  EXPECT_EQ(Rows(kMscHour, ring.columns), LoadRing("msc", 1, 44, 1).rows);

  // Then nothing new: the pointers are read every five seconds or so.
  size_t reads = e.info_ids.size();
  Tick(30);
  EXPECT_EQ(e.reads.size(), 4u);
  EXPECT_GE(e.info_ids.size(), reads + 3);
  // The heartbeat trap went out whenever more than five seconds had passed.
  ASSERT_GT(heartbeats_.size(), 5u);
  for (size_t i = 1; i < heartbeats_.size(); ++i) EXPECT_EQ(heartbeats_[i] - heartbeats_[i - 1], 6) << i;
  EXPECT_EQ(snmp_msg_num, 0);
}

// Records of some 200 octets (every field of the report's sample calls):
// fewer of them fit an answer, and the element's tooBig answers bring the
// batch down to what fits.
TEST_F(CollectorPoll, FullRecordsInSmallerBatches) {
  StartRings(882433);
  Init();
  Element& e = AddElement(0);
  Ring ring = Fill(e, 0, "calls", 1, 24, 1);
  ASSERT_TRUE(UntilTail(e));
  EXPECT_LT(cdr_sys_set[0].maxVarNum, 16);
  EXPECT_GT(cdr_sys_set[0].maxVarNum, 4);
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
}

// The pointer cases: where reading starts, what is logged, what tail is
// written back.
TEST_F(CollectorPoll, HeadAndTailDecideWhereReadingStarts) {
  StartRings(882403);
  struct Case {
    const char* name;
    DWORD head, tail;
    int buffer;
    DWORD first;                              // the first record the ring holds
    std::vector<std::vector<DWORD>> reads;    // the data requests (the first ones)
    std::vector<DWORD> written;               // tails written back
    std::string line;
  };
  const std::vector<Case> cases = {
      {"a batch of ten", 1000, 990, 5000, 990, {Range(990, 1000)}, {1000}, ""},
      {"forty records", 1000, 960, 5000, 960, {Range(960, 976), Range(976, 992), Range(992, 1000)}, {1000}, ""},
      {"overwritten", 100000, 0, 5000, 95000, {Range(95000, 95016)}, {}, ""},
      {"a small ring", 1050, 1000, 20, 1030, {Range(1030, 1046), Range(1046, 1050)}, {1050}, ""},
      // Indexes that passed 0x7fffffff: the records before the wrap are
      // read first, as far as the ring still holds them.
      {"index wrapped", 5, 0x7ffffffb, 5000, 0x7ffffffb, {Indexes(0x7ffffffb, 10)}, {5}, ""},
      {"wrapped to 0", 0, 0x7fffffff, 5000, 0x7fffffff, {Indexes(0x7fffffff, 1)}, {0}, ""},
      {"wrapped and overwritten", 3000, 0x7ffff000, 5000, 0x7ffff830, {Indexes(0x7ffff830, 16)}, {}, ""},
      {"element restarted", 3, 1010, 5000, 0, {Range(0, 3)}, {3},
       "[INFO][check_pointer]:Get the info first, the head pointer get the max value already and some cdr may miss, "
       "head=3[00000003], tail=1010[000003F2], 320-1-0"},
      {"restarted empty", 0, 1010, 5000, 0, {}, {0},
       "[INFO][check_pointer]:No more cdr, set the tail, head=0[00000000], tail=1010[000003F2], 320-1-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(kLogFile);
    Init("UPDATE CDR_DB.cdrSource SET bufSize=" + std::to_string(c.buffer) + " WHERE sysTypeNo=320");
    Element& e = AddElement(0);
    Ring ring = Fill(e, c.first, "msc", 1, 40, 1);
    e.head = c.head;
    e.tail = c.tail;
    ASSERT_TRUE(TickUntil([&] { return e.reads.size() == c.reads.size() || !e.tails_written.empty(); }, 30));
    EXPECT_EQ(e.reads, c.reads);
    UntilTail(e, 1, c.written.empty() ? 6 : 30);
    EXPECT_EQ(e.tails_written, c.written);
    if (!c.line.empty()) {
      EXPECT_THAT(Log(), HasSubstr(c.line));
    } else {
      EXPECT_THAT(Log(), Not(HasSubstr("[check_pointer]")));
    }
  }

  // Head equal to tail: nothing is read, and the pointers are asked again
  // after a rest of five seconds.
  Init();
  Element& e = AddElement(0);
  e.head = e.tail = 7;
  ASSERT_TRUE(TickUntil([&] { return e.info_ids.size() == 2; }, 20));
  EXPECT_TRUE(e.reads.empty());
  EXPECT_EQ(cdr_sys_set[0].head, 7u);
  EXPECT_EQ(cdr_sys_set[0].tail, 7u);
}

// More than 256 records in a row: the tail is written back after the
// batch that stored the 256th, and reading goes on.
TEST_F(CollectorPoll, TheTailIsSavedEvery256Records) {
  StartRings(882405);
  Init();
  Element& e = AddElement(0);
  Ring ring = Fill(e, 0, "msc", 1, 300, 1);
  ASSERT_TRUE(UntilTail(e, 2));
  EXPECT_THAT(e.tails_written, ElementsAre(256u, 300u));
  EXPECT_THAT(Log(), HasSubstr("[INFO][cdr_process]:Set the tail to 256 to save, 320-1-0\n"));
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
}

// 256 queued statements run at once, in the middle of a tick; the 257th
// starts a new queue. A statement the server refuses for good (a wrong
// count of values) is logged and the others still run.
TEST_F(CollectorPoll, TheStatementQueueRunsInBatchesOf256) {
  StartRings(882435);
  Init("CREATE TABLE IF NOT EXISTS CDR_DB.queue_test (n INT PRIMARY KEY); DELETE FROM CDR_DB.queue_test;");
  AddElement(0);
  time_slot = 0;
  for (int i = 0; i < 255; ++i) send_sql_comm(("INSERT INTO CDR_DB.queue_test VALUES (" + std::to_string(i) + ")").c_str());
  EXPECT_EQ(sql_comm_buffer.commNum, 255);
  send_sql_comm("INSERT INTO CDR_DB.queue_test VALUES (1, 2)");
  EXPECT_EQ(sql_comm_buffer.commNum, 0);
  send_sql_comm("INSERT INTO CDR_DB.queue_test VALUES (999)");
  EXPECT_EQ(sql_comm_buffer.commNum, 1);
  EXPECT_EQ(RootSql("SELECT COUNT(*), MAX(n) FROM CDR_DB.queue_test"), "255\t254\n");
  EXPECT_THAT(Log(), HasSubstr(Line("[ERR][send_sql_comm]:Excute fail, INSERT INTO CDR_DB.queue_test VALUES (1, 2)") +
                               Line("[INFO][send_sql_comm]:Excute 256 SQL commands, consume time=0")));
  Tick(6);
  EXPECT_EQ(sql_comm_buffer.commNum, 0);
  EXPECT_EQ(RootSql("SELECT COUNT(*), MAX(n) FROM CDR_DB.queue_test"), "256\t999\n");
  RootSql("DROP TABLE CDR_DB.queue_test");
}

// A flush runs as one multi-row REPLACE per table in one transaction. A
// record the server refuses (a NOT NULL column given NULL: the multi-row
// statement would store the column's default instead) is logged with its
// statement and skipped; the others of its flush are stored.
TEST_F(CollectorPoll, AFlushIsOneStatementPerTableAndSkipsARefusedRecord) {
  StartRings(882463);
  Init("CREATE TABLE IF NOT EXISTS CDR_DB.flush_a (k INT PRIMARY KEY, t DATETIME NOT NULL);"
       "CREATE TABLE IF NOT EXISTS CDR_DB.flush_b (k INT PRIMARY KEY, t DATETIME NOT NULL);"
       "DELETE FROM CDR_DB.flush_a; DELETE FROM CDR_DB.flush_b;");
  auto replaces = [] { return std::stol(RootSql("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                                "WHERE VARIABLE_NAME='COM_REPLACE'")); };
  auto row = [](const char* table, int k, const char* t) {
    return std::string("REPLACE INTO CDR_DB.") + table + "(k,t) VALUES(" + std::to_string(k) + "," + t + ")";
  };
  time_slot = 0;
  const long before = replaces();
  for (int i = 0; i < 200; ++i) send_sql_comm(row(i % 2 ? "flush_a" : "flush_b", i, "'2009-04-20 10:00:00'").c_str());
  ASSERT_TRUE(cdr_flush_sql());
  EXPECT_EQ(replaces() - before, 2);
  EXPECT_EQ(RootSql("SELECT COUNT(*) FROM CDR_DB.flush_a"), "100\n");

  const std::string refused = row("flush_a", 1004, "NULL");
  for (int i = 1000; i < 1010; ++i) send_sql_comm(i == 1004 ? refused.c_str() : row("flush_a", i, "'2009-04-20 11:00:00'").c_str());
  ASSERT_TRUE(cdr_flush_sql());
  EXPECT_EQ(sql_comm_buffer.commNum, 0);
  EXPECT_EQ(RootSql("SELECT COUNT(*), SUM(k = 1004) FROM CDR_DB.flush_a WHERE k >= 1000"), "9\t0\n");
  EXPECT_THAT(Log(), HasSubstr(Line("[ERR][send_sql_comm]:Excute fail, " + refused)));
  RootSql("DROP TABLE CDR_DB.flush_a, CDR_DB.flush_b");
}

// The ticks before a flush commit the queue ahead once enough has
// gathered (100 statements here), so that the flush of a full queue runs only the few statements after
// them; every statement stays queued and counted until its flush, and a
// refused one is logged and skipped there and then.
TEST_F(CollectorPoll, TicksBetweenFlushesCommitTheQueueAhead) {
  StartRings(882467);
  Init("CREATE TABLE IF NOT EXISTS CDR_DB.ahead (k INT PRIMARY KEY, t DATETIME NOT NULL); DELETE FROM CDR_DB.ahead;");
  AddElement(0);
  auto replaces = [] { return std::stol(RootSql("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                                "WHERE VARIABLE_NAME='COM_REPLACE'")); };
  auto row = [](int k, const char* t) {
    return "REPLACE INTO CDR_DB.ahead(k,t) VALUES(" + std::to_string(k) + "," + t + ")";
  };
  const std::string refused = row(50, "NULL");
  do_time = 0;
  for (int i = 0; i < 100; ++i) send_sql_comm(i == 50 ? refused.c_str() : row(i, "'2009-04-20 10:00:00'").c_str());
  Tick();
  EXPECT_EQ(sql_comm_buffer.commNum, 100);
  EXPECT_EQ(RootSql("SELECT COUNT(*), SUM(k = 50) FROM CDR_DB.ahead"), "99\t0\n");
  EXPECT_THAT(Log(), HasSubstr(Line("[ERR][send_sql_comm]:Excute fail, " + refused)));

  const long before = replaces();
  send_sql_comm(row(100, "'2009-04-20 10:00:00'").c_str());
  ASSERT_TRUE(cdr_flush_sql());
  EXPECT_EQ(replaces() - before, 1);
  EXPECT_EQ(sql_comm_buffer.commNum, 0);
  EXPECT_EQ(RootSql("SELECT COUNT(*) FROM CDR_DB.ahead"), "100\n");
  EXPECT_THAT(Log(), HasSubstr("[INFO][send_sql_comm]:Excute 101 SQL commands, consume time="));
  RootSql("DROP TABLE CDR_DB.ahead");
}

// The connection of a flush is lost while it waits for the hourly table
// (its session killed, as when the server goes away): none of its
// statements is dropped and no tail is written; a later flush stores every
// row, and only then the tail goes back to the element.
TEST_F(CollectorPoll, ALostConnectionKeepsTheStatementsAndTheTail) {
  StartRings(882465);
  Init("DELETE FROM OMC_PUB.sysAlarmLog WHERE compCode=2;");
  Element& e = AddElement(0);
  Ring ring = Fill(e, 0, "msc", 1, 40, 1);
  std::string rows_at_tail;
  e.on_tail = [&] { rows_at_tail = RootSql("SELECT COUNT(*) FROM " + kMscHour); };
  MysqlPtr holder(mysql_conn("localhost", "CDR_DB"));
  ASSERT_EQ(mysql_query(holder.get(), ("LOCK TABLES " + kMscHour + " WRITE").c_str()), 0);
  std::atomic<bool> killed{false};
  std::thread killer([&] {
    MysqlPtr conn(mysql_conn("localhost", "CDR_DB"));
    for (int i = 0; i < 3000 && !killed; ++i) {
      MysqlResPtr res(mysql_getres(conn.get(), "SELECT ID FROM information_schema.PROCESSLIST "
                                               "WHERE STATE='Waiting for table metadata lock'"));
      if (MYSQL_ROW r = res ? mysql_fetch_row(res.get()) : nullptr) {
        mysql_query(conn.get(), (std::string("KILL ") + r[0]).c_str());
        killed = true;
      } else {
        usleep(10000);
      }
    }
    mysql_query(holder.get(), "UNLOCK TABLES");
  });
  const bool lost = TickUntil([&] { return killed.load(); }, 60);
  killed = true;
  killer.join();
  ASSERT_TRUE(lost);
  EXPECT_TRUE(e.tails_written.empty());
  EXPECT_GT(sql_comm_buffer.commNum, 0);
  EXPECT_EQ(RootSql("SELECT COUNT(*) FROM " + kMscHour), "0\n");
  EXPECT_THAT(Log(), HasSubstr("[WARN][send_sql_comm]:Lost the connection to the database, keep "));

  ASSERT_TRUE(UntilTail(e));
  EXPECT_THAT(e.tails_written, ElementsAre(40u));
  EXPECT_EQ(rows_at_tail, "40\n");
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
  EXPECT_EQ(RootSql("SELECT compCode, alarmCode, COUNT(*) FROM OMC_PUB.sysAlarmLog WHERE compCode=2 GROUP BY 1, 2"),
            "2\t99\t1\n")
      << "the stop of storage, once";
}

// Server errors that are not the statements' own keep every statement
// queued and write no tail, however long they last and however many
// records come: a full table (a MyISAM table whose MAX_ROWS leaves it 64 KB
// of data, almost all taken, gives 1114), a missing table, a read-only
// server (for an account without READ_ONLY ADMIN). Each failed try is
// logged with the server's error; the flush is tried again every five
// seconds, not per record, and over no more connections than the ticks
// open anyway; the serious alarm of the error (1114: component 2, code 3;
// any other: code 99) is raised once; records that find the queue full (two statements a
// record, with the MT short-message copy) stay on the element. Once the
// cause is gone every record is stored, and only then the tail goes back.
TEST_F(CollectorPoll, ServerErrorsKeepTheStatementsAndTheTail) {
  StartRings(882469);
  struct Case {
    const char* name;
    std::string cause, undo;
    unsigned err;
    std::string alarms;  // compCode, alarmCode, count, once the cause is gone
    bool alarmed_during = true;  // a read-only server takes no alarm row
  };
  const std::string account = "'administrator'@'localhost'";
  const std::vector<Case> cases = {
      {"table full",
       "ALTER TABLE " + kMscHour + " ENGINE=MyISAM MAX_ROWS=1 AVG_ROW_LENGTH=1; SET SESSION sql_mode='';"
       "INSERT INTO " + kMscHour + " (key_sys_id, instance, srcCode) VALUES (99, 0, REPEAT('A', 64000))",
       "DELETE FROM " + kMscHour + " WHERE key_sys_id=99;"
       "ALTER TABLE " + kMscHour + " ENGINE=InnoDB MAX_ROWS=0 AVG_ROW_LENGTH=0", 1114, "2\t3\t1\n"},
      {"missing table", "RENAME TABLE " + kMscHour + " TO CDR_DB.cdrFromMSC_away",
       "RENAME TABLE CDR_DB.cdrFromMSC_away TO " + kMscHour, 1146, "2\t99\t1\n"},
      {"read-only server", "REVOKE READ_ONLY ADMIN ON *.* FROM " + account + "; SET GLOBAL read_only=1",
       "SET GLOBAL read_only=0; GRANT READ_ONLY ADMIN ON *.* TO " + account, 1290, "2\t99\t1\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(kLogFile);
    Init("DELETE FROM OMC_PUB.sysAlarmLog WHERE compCode=2;"
         "UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='1' WHERE pubVarName='MTSMSCharge';");
    Element& e = AddElement(0);
    Ring ring = Fill(e, 0, "msc", 1, 300, 1);
    auto connections = [] {
      return std::stol(RootSql("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                               "VARIABLE_NAME='CONNECTIONS'"));
    };
    ServerChange change(c.cause, c.undo);
    const long connected = connections();
    Tick(90);
    EXPECT_LT(connections() - connected, 90 + 90 / CDR_SQL_RETRY_AFTER + 5) << "a status query a tick, a try a flush";
    EXPECT_TRUE(e.tails_written.empty());
    EXPECT_GT(sql_comm_buffer.commNum, 0);
    EXPECT_TRUE(cdr_sql_outage());
    const std::string log = Log();
    EXPECT_THAT(log, Not(HasSubstr("Excute fail")));
    const std::string kept = "[ERR " + std::to_string(c.err) + "][send_sql_comm]:";
    EXPECT_GE(Count(log, kept), 2);
    EXPECT_LE(Count(log, kept), 90 / CDR_SQL_RETRY_AFTER + 1) << "a try every five seconds";
    EXPECT_THAT(log, HasSubstr("[WARN][cdr_process]:The SQL queue is full and the database does not take it, the cdr "
                               "from "));
    const auto alarms = [] {
      return RootSql("SELECT compCode, alarmCode, COUNT(*) FROM OMC_PUB.sysAlarmLog WHERE compCode=2 GROUP BY 1, 2");
    };
    EXPECT_EQ(alarms(), c.alarmed_during ? c.alarms : "");

    change.Undo();
    ASSERT_TRUE(UntilTail(e, 2));
    EXPECT_EQ(e.tails_written.back(), 300u);
    EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
    EXPECT_EQ(RootSql("SELECT COUNT(*) FROM OMC_PUB.mt_sms_cdr"), "300\n");
    EXPECT_THAT(Log(), HasSubstr("[INFO][send_sql_comm]:The database takes the SQL commands again after "));
    EXPECT_FALSE(cdr_sql_outage());
    EXPECT_EQ(alarms(), c.alarms) << "once";
  }
}

// A statement that keeps failing while the server stores the others of its
// table (a trigger that refuses one record, error 1644, or that meets an
// unknown column for one record, 1054) holds only itself: the other
// records are stored at once; it stays queued, logged with its error and
// whole, and the storage's alarm is raised once (code 99: an error outside
// the storage errors). After CDR_SQL_ALONE_FOR seconds of failing alone,
// on the monotonic clock since the flush that found it alone (a step of
// the time of day does not shorten them, and an outage in between starts
// them again), it is skipped, with a line that holds it whole and its
// alarm, and then the tail goes back.
TEST_F(CollectorPoll, AStatementThatFailsAloneIsSkippedAfterABoundedWait) {
  StartRings(882477);
  enum class Between { nothing, clock_step, outage };
  struct Case {
    const char* name;
    std::string refusal;  // what the trigger does for instance 7
    std::string error;    // the log's "[ERR <number>][send_sql_comm]:<server's text>"
    Between between;
  };
  const std::string signal = "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT='refused by a trigger'";
  const std::string signalled = "[ERR 1644][send_sql_comm]:refused by a trigger";
  const std::vector<Case> cases = {
      {"a trigger's SIGNAL", signal, signalled, Between::nothing},
      {"an unknown column", "INSERT INTO CDR_DB.refusal_log (nosuch) VALUES (1)",
       "[ERR 1054][send_sql_comm]:Unknown column 'nosuch' in 'INSERT INTO'", Between::nothing},
      {"the time of day set forward meanwhile", signal, signalled, Between::clock_step},
      {"an outage meanwhile", signal, signalled, Between::outage},
  };
  const auto alarms = [] {
    return RootSql("SELECT compCode, alarmCode, COUNT(*) FROM OMC_PUB.sysAlarmLog WHERE compCode=2 GROUP BY 1, 2");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(kLogFile);
    Init("DELETE FROM OMC_PUB.sysAlarmLog WHERE compCode=2;");
    Element& e = AddElement(0);
    const Ring ring = Fill(e, 0, "msc", 1, 30, 1);
    ServerChange trigger("CREATE TABLE CDR_DB.refusal_log (x INT);\nDELIMITER //\nCREATE TRIGGER CDR_DB.refuse_one "
                         "BEFORE INSERT ON " + kMscHour + " FOR EACH ROW BEGIN IF NEW.instance=7 THEN " + c.refusal +
                             "; END IF; END//\nDELIMITER ;\n",
                         "DROP TRIGGER IF EXISTS CDR_DB.refuse_one; DROP TABLE IF EXISTS CDR_DB.refusal_log");
    const std::string kept = c.error + ", only this SQL command fails, it is skipped when it still does in 60 "
                                       "seconds: INSERT INTO " + kMscHour + "(";
    ASSERT_TRUE(TickUntil([&] { return Log().find(kept) != std::string::npos; }, 30));
    time_t alone_since = clock_.monotonic();
    std::string others;
    for (const std::string& row : Lines(ring.rows))
      if (row.substr(0, row.find('\t', 2)) != "1\t7") others += row + "\n";
    ASSERT_TRUE(TickUntil([&] { return Rows(kMscHour, ring.columns) == others; }, 30)) << "the others are stored";
    if (c.between == Between::clock_step) clock_.set_now(clock_.now().tv_sec + 2 * CDR_SQL_ALONE_FOR);
    if (c.between == Between::outage) {
      const std::string account = "'administrator'@'localhost'";
      ServerChange read_only("REVOKE READ_ONLY ADMIN ON *.* FROM " + account + "; SET GLOBAL read_only=1",
                             "SET GLOBAL read_only=0; GRANT READ_ONLY ADMIN ON *.* TO " + account);
      Tick(CDR_SQL_ALONE_FOR + 10);
      read_only.Undo();
      alone_since = clock_.monotonic();
    }
    Tick(20);
    EXPECT_TRUE(e.tails_written.empty()) << "not while it is kept";
    if (c.between == Between::nothing) {
      EXPECT_EQ(alarms(), "2\t99\t1\n");
    }

    const std::string skipped = c.error + ", skip the SQL command that failed alone for ";
    ASSERT_TRUE(TickUntil([&] { return Log().find(skipped) != std::string::npos; }, 120));
    EXPECT_GE(clock_.monotonic() - alone_since, CDR_SQL_ALONE_FOR);
    EXPECT_LE(clock_.monotonic() - alone_since, CDR_SQL_ALONE_FOR + 2 * CDR_SQL_RETRY_AFTER);
    // The line holds the statement whole: the record's own values (its
    // octets after the serial number), to its closing parenthesis.
    const std::string log = Log();
    const std::string line = log.substr(log.find(skipped), log.find('\n', log.find(skipped)) - log.find(skipped));
    const std::vector<uint8_t>& record = ring.records[6];
    std::string hex;
    for (size_t i = 2 + record[1]; i < record.size(); ++i)
      hex += std::string(1, "0123456789ABCDEF"[record[i] >> 4]) + "0123456789ABCDEF"[record[i] & 15];
    EXPECT_THAT(line, HasSubstr(") VALUES('1','7','"));
    EXPECT_THAT(line, HasSubstr(hex));
    EXPECT_EQ(line.back(), ')');
    if (c.between == Between::nothing) {
      EXPECT_EQ(alarms(), "2\t99\t2\n");
    }

    ASSERT_TRUE(UntilTail(e, 1, 20));
    EXPECT_THAT(e.tails_written, ElementsAre(30u));
    EXPECT_EQ(Rows(kMscHour, ring.columns), others);
    EXPECT_FALSE(cdr_sql_outage());
  }
}

// An error that is not a record's own never skips it, however long it
// lasts and however alone its statement fails: the hourly table missing
// (the record's MT short-message copy into another table is stored
// meanwhile), a table missing that a trigger writes for one record, a
// lock held by an operator on a table that a trigger
// writes for one record (the other records of the hourly table are stored
// meanwhile), or an hourly table partitioned by an operator without a
// partition for one record, for longer than CDR_SQL_ALONE_FOR. Nor does an error that no
// statement into its table beside it tells from a fault of that table (a
// trigger's unknown column, on the only record). The record is stored once
// the cause is gone, and only then the tail goes back.
TEST_F(CollectorPoll, ARecordIsNeverSkippedForAnErrorThatIsNotItsOwn) {
  StartRings(882485);
  struct Case {
    const char* name;
    std::string cause, cure;
    int records;
    bool lock = false;  // a transaction of the test holds every row and gap of CDR_DB.refusal_log
  };
  const auto trigger = [](const std::string& instance, const std::string& action) {
    return "DELIMITER //\nCREATE TRIGGER CDR_DB.refuse_one BEFORE INSERT ON " + kMscHour +
           " FOR EACH ROW BEGIN IF NEW.instance" + instance + " THEN " + action + "; END IF; END//\nDELIMITER ;\n";
  };
  const std::vector<Case> cases = {
      {"the hourly table missing", "RENAME TABLE " + kMscHour + " TO CDR_DB.cdrFromMSC_away",
       "RENAME TABLE CDR_DB.cdrFromMSC_away TO " + kMscHour, 1},
      {"an unknown column met by the only record",
       "CREATE TABLE CDR_DB.refusal_log (x INT);\n" +
           trigger(">0", "INSERT INTO CDR_DB.refusal_log (nosuch) VALUES (1)"),
       "DROP TRIGGER CDR_DB.refuse_one", 1},
      {"a table missing that a trigger writes for one record",
       trigger("=7", "INSERT INTO CDR_DB.refusal_log (x) VALUES (1)"), "CREATE TABLE CDR_DB.refusal_log (x INT)", 30},
      {"a lock held on a table a trigger writes for one record",
       "SET GLOBAL innodb_lock_wait_timeout=1; CREATE TABLE CDR_DB.refusal_log (x INT);\n" +
           trigger("=7", "INSERT INTO CDR_DB.refusal_log (x) VALUES (1)"),
       "SET GLOBAL innodb_lock_wait_timeout=50", 30, true},
      {"no partition of the hourly table for one record (1526)", "ALTER TABLE " + kMscHour +
           " PARTITION BY LIST (instance) (PARTITION others VALUES IN (1,2,3,4,5,6,8,9,10,11,12,13,14,15,16,17,18,19,20,"
           "21,22,23,24,25,26,27,28,29,30))",
       "ALTER TABLE " + kMscHour + " REMOVE PARTITIONING", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(kLogFile);
    Init("UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='1' WHERE pubVarName='MTSMSCharge';");
    Element& e = AddElement(0);
    const Ring ring = Fill(e, 0, "msc", 1, c.records, 1);
    ServerChange cleanup("DO 0", "DROP TRIGGER IF EXISTS CDR_DB.refuse_one; DROP TABLE IF EXISTS CDR_DB.refusal_log;"
                                 "SET GLOBAL innodb_lock_wait_timeout=50");
    ServerChange change(c.cause, c.cure);
    MysqlPtr holder;
    if (c.lock) {
      holder.reset(mysql_conn("localhost", "CDR_DB"));
      ASSERT_EQ(mysql_query(holder.get(), "START TRANSACTION"), 0);
      MysqlResPtr all(mysql_getres(holder.get(), "SELECT * FROM CDR_DB.refusal_log FOR UPDATE"));
      ASSERT_NE(all, nullptr);
    }
    ASSERT_TRUE(TickUntil([] { return cdr_sql_outage(); }, 30));
    // Time passes in steps of half a minute, a flush each.
    for (int i = 0; i < 3; ++i) {
      clock_.advance(CDR_SQL_ALONE_FOR / 2 - 1);
      Tick();
    }
    EXPECT_THAT(Log(), Not(HasSubstr("SQL command fails")));
    EXPECT_THAT(Log(), Not(HasSubstr("skip the SQL command")));
    EXPECT_TRUE(e.tails_written.empty());

    if (holder) mysql_query(holder.get(), "ROLLBACK");
    change.Undo();
    ASSERT_TRUE(UntilTail(e, 1, 40));
    EXPECT_THAT(e.tails_written, ElementsAre(static_cast<DWORD>(c.records)));
    EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
    EXPECT_EQ(RootSql("SELECT COUNT(*) FROM OMC_PUB.mt_sms_cdr"), std::to_string(c.records) + "\n");
  }
}

// A lock held elsewhere on what the storage writes (an operator's LOCK
// TABLES, a backup's FLUSH TABLES WITH READ LOCK, an ALTER that waits for a
// reader's metadata lock and holds every statement behind it) comes back
// after CDR_LOCK_WAIT seconds as the lock error, which is an outage:
// logged, alarmed once, tried again, and no tail written meanwhile. No tick
// waits for more than its flush (the outage's alarm is kept meanwhile),
// and the heartbeat goes on. Once the lock is let
// go every record is stored and the tail goes back.
TEST_F(CollectorPoll, LocksHeldElsewhereComeBackAsAnOutage) {
  StartRings(882493);
  struct Case {
    const char* name;
    std::vector<std::string> hold;  // on a session of its own
    std::string alter;              // a table whose ALTER waits behind hold's read of it
  };
  const std::vector<Case> cases = {
      {"LOCK TABLES WRITE", {"LOCK TABLES " + kMscHour + " WRITE"}, ""},
      {"FLUSH TABLES WITH READ LOCK", {"FLUSH TABLES WITH READ LOCK"}, ""},
      {"an ALTER behind a reader", {"START TRANSACTION", "SELECT COUNT(*) FROM " + kMscHour}, kMscHour},
  };
  const std::string lock_error =
      "[ERR 1205][send_sql_comm]:Lock wait timeout exceeded; try restarting transaction, keep ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(kLogFile);
    Init("DELETE FROM OMC_PUB.sysAlarmLog WHERE compCode=2;");
    Element& e = AddElement(0);
    const Ring ring = Fill(e, 0, "msc", 1, 30, 1);
    omctest::HeldLock lock(c.hold, c.alter);
    // Let go after half a minute whatever happens, so that a collector that
    // waits for it ends its tick.
    std::atomic<bool> done{false};
    lock.ReleaseWhen([&] { return done.load(); }, 30000);
    const size_t beats = heartbeats_.size();
    const auto longest = LongestTick(30, [&] { return Count(Log(), lock_error) >= 2; });
    EXPECT_GE(Count(Log(), lock_error), 2);
    EXPECT_LE(longest, kAboutOneLockWait);
    EXPECT_GT(heartbeats_.size(), beats + 1);
    EXPECT_TRUE(e.tails_written.empty());
    EXPECT_TRUE(cdr_sql_outage());
    done = true;
    lock.Release();

    ASSERT_TRUE(UntilTail(e));
    EXPECT_THAT(e.tails_written, ElementsAre(30u));
    EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
    EXPECT_THAT(Log(), HasSubstr("[INFO][send_sql_comm]:The database takes the SQL commands again after "));
    EXPECT_EQ(RootSql("SELECT compCode, alarmCode, COUNT(*) FROM OMC_PUB.sysAlarmLog WHERE compCode=2 GROUP BY 1, 2"),
              "2\t99\t1\n");
  }
}

// A collector that stands by (another one holds the export folder of the
// element's source) neither reads the element nor writes its tail: one
// reader an element. Within a second of the other stopping it takes over,
// recovers the folder, and reads the element on from its tail, which the
// other wrote back only after its records were committed.
TEST_F(CollectorPoll, AStandbyReadsNoElementUntilItTakesOver) {
  StartRings(882481);
  const std::string folder = dir_.string() + "/cdrFromMSC";
  fs::create_directories(folder);
  MysqlPtr other = HoldExportLock(folder);
  Init();
  Element& e = AddElement(0);
  Fill(e, 0, "msc", 1, 20, 1);
  e.tail = 10;  // where the other collector got
  Tick(30);
  // Nor does a folder this one cannot open make it a second reader.
  fs::remove_all(folder);
  Tick(5);
  EXPECT_TRUE(e.info_ids.empty()) << "not asked";
  EXPECT_EQ(e.set_requests, 0);
  EXPECT_EQ(RootSql("SELECT COUNT(*) FROM " + kMscHour), "0\n");
  fs::create_directories(folder);

  other.reset();  // the other collector stops
  ASSERT_TRUE(UntilTail(e));
  EXPECT_THAT(Log(), HasSubstr("the other collector of " + folder + " has stopped, this one takes over\n"));
  EXPECT_EQ(e.reads.front(), Range(10, 20));
  EXPECT_THAT(e.tails_written, ElementsAre(20u));
  const Ring rest = LoadRing("msc", 11, 10, 1);
  EXPECT_EQ(Rows(kMscHour, rest.columns), rest.rows);
}

// A collector whose lock session ends in the middle of a cycle (the
// server restarted, say) while another collector takes the folder gives
// that cycle up: when it takes over again it starts from what the element
// reports then, and never writes back the tail of the cycle before, which
// would make the element hand out again what the other read since. Also
// when the OMC host's status held the polling all the while.
TEST_F(CollectorPoll, ACycleUnderWayIsGivenUpWhileAnotherCollectorReads) {
  StartRings(882497);
  const std::string folder = dir_.string() + "/cdrFromMSC";
  auto status = [](const char* code) {
    RootSql(std::string("UPDATE OMC_PUB.sysStat SET detailStat=CONCAT(REPEAT('0', 52), '") + code +
            "') WHERE sysNo=1");
  };
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "polling held meanwhile" : "polling allowed");
    fs::create_directories(folder);
    Init();
    Element& e = AddElement(0);
    Fill(e, 0, "msc", 1, 20, 1);
    ASSERT_TRUE(TickUntil([] { return cdr_sys_set[0].state == CDR_STATE_SET_TAIL; }, 60));
    ASSERT_TRUE(e.tails_written.empty());
    if (held) status("04");
    std::string ours = RootSql("SELECT IS_USED_LOCK(CONCAT('cdrExport.',MD5(" + omctest::Lit(folder) + ")))");
    RootSql("KILL " + ours.substr(0, ours.find('\n')));
    ASSERT_TRUE(UntilExportLockFree(folder));
    MysqlPtr other = HoldExportLock(folder);
    Tick(3);
    ASSERT_TRUE(cdr_export_standing_by(&cdr_src_set[0]));
    EXPECT_TRUE(e.tails_written.empty());
    EXPECT_EQ(e.set_requests, 0);

    // The other collector reads the element on and writes its tail; more
    // records come.
    Fill(e, 20, "msc", 21, 10, 1);
    e.tail = 30;
    Fill(e, 30, "msc", 31, 10, 1);
    e.reads.clear();
    other.reset();
    ASSERT_TRUE(UntilExportLockFree(folder));
    if (held) {
      ASSERT_TRUE(TickUntil([] { return !cdr_export_standing_by(&cdr_src_set[0]); }, 5));
      status("07");
    }
    ASSERT_TRUE(UntilTail(e));
    EXPECT_THAT(e.tails_written, ElementsAre(40u));
    EXPECT_THAT(e.reads, ElementsAre(Range(30, 40)));
  }
}

// A standby takes the read positions over from the collector it follows,
// whose element refused its tail writes for long: that one's own position
// is ahead of the element's tail, and the records in between were stored,
// exported and maybe cleared by it. Standing by, this one writes and
// prunes no row (the other reads on meanwhile, and keeps the row of an
// element it still polls that has left sysInfo); once the other stops it
// reads on from the other's last position, not from the element's tail.
TEST_F(CollectorPoll, AStandbyTakesOverTheReadPositionsOfTheOther) {
  StartRings(882489);
  const std::string folder = dir_.string() + "/cdrFromMSC";
  fs::create_directories(folder);
  MysqlPtr other = HoldExportLock(folder);
  Init("INSERT INTO CDR_DB.cdrReadPosition VALUES (320, 1, 0, 'cdrFromMSC', 12, 0), (320, 9, 0, 'cdrFromMSC', 7, 3)");
  Element& e = AddElement(0);
  Fill(e, 0, "msc", 1, 30, 1);
  e.sets = Element::Sets::refuse;
  Tick(CDR_RELOAD_SYS_EVERY / 2);
  RootSql("UPDATE CDR_DB.cdrReadPosition SET ownTail=20 WHERE sysNo=1");
  Tick(2 * CDR_RELOAD_SYS_EVERY);
  EXPECT_EQ(RootSql("SELECT sysNo, ownTail, elemTail FROM CDR_DB.cdrReadPosition WHERE sysNo<>0 ORDER BY sysNo"),
            "1\t20\t0\n9\t7\t3\n");
  EXPECT_TRUE(e.info_ids.empty());

  other.reset();  // the other collector stops
  ASSERT_TRUE(TickUntil([&] { return e.set_requests == 1; }, 60));
  EXPECT_THAT(Log(), HasSubstr("[INFO][load_sys_info]:Read on from 20, where the collector got before it stopped, "
                               "while the tail of the element stays at 0, 320-1-0\n"));
  EXPECT_THAT(e.reads, ElementsAre(Range(20, 30)));
  const Ring rest = LoadRing("msc", 21, 10, 1);
  EXPECT_EQ(Rows(kMscHour, rest.columns), rest.rows);
  ASSERT_TRUE(TickUntil([&] { return Log().find("The element refused the tail 30") != std::string::npos; }, 10));
  EXPECT_EQ(RootSql("SELECT ownTail, elemTail FROM CDR_DB.cdrReadPosition WHERE sysNo=1"), "30\t0\n");
}

// ---------------------------------------------------------------- waiting

// No answer: the seventh and eighth ticks log the slots, the eighth the
// time-out; five seconds of rest; then the pointers are asked again.
TEST_F(CollectorPoll, AnElementThatStopsAnsweringTimesOutAndIsPolledLater) {
  StartRings(882407);
  Init();
  Element& e = AddElement(0);
  e.answers = false;
  ASSERT_TRUE(TickUntil([&] { return !e.info_ids.empty(); }, 5));
  const uint32_t id = e.info_ids[0];
  const std::string slots = "[Err][get_msg]:Get msg fail,request_id=" + std::to_string(id) + ",retry=";
  Tick(6);
  EXPECT_THAT(Log(), Not(HasSubstr("[Err][get_msg]")));
  Tick();
  EXPECT_THAT(Log(), HasSubstr(Line(slots + "6\n") + Line("Current msg set\n") + Line("")));
  EXPECT_THAT(Log(), Not(HasSubstr("RESPONSE timeout")));
  Tick();
  EXPECT_THAT(Log(), HasSubstr(Line(slots + "7\n") + Line("Current msg set\n") + Line("") +
                               Line("[ERR][cdr_receive]:GET_INFO_RESPONSE timeout, request id=" + std::to_string(id) +
                                    ", 320-1-0")));
  EXPECT_EQ(cdr_sys_set[0].state, CDR_STATE_IDLE);
  EXPECT_EQ(cdr_sys_set[0].timeout, CDR_REST);

  // The answer comes late: it waits in its slot for 20 seconds, claimed
  // by nobody, then goes with a warning.
  e.answers = true;
  auto late = new_pdu(PDU_GET, id);
  add_binding(*late, e.head_oid);
  add_binding(*late, e.tail_oid);
  deliver(CDR_LOCAL_PORT, Datagram(*e.Answer(*late), e.ip, e.port));
  e.answers = false;
  e.info_ids.pop_back();
  Tick(5);
  EXPECT_EQ(e.info_ids.size(), 1u) << "resting";
  EXPECT_EQ(snmp_msg_num, 1);
  Tick();
  ASSERT_EQ(e.info_ids.size(), 2u) << "asked again after the rest";
  EXPECT_NE(e.info_ids[1], id);
  Tick(14);
  EXPECT_EQ(snmp_msg_num, 1);
  EXPECT_THAT(Log(), Not(HasSubstr("discarded")));
  Tick();
  EXPECT_EQ(snmp_msg_num, 0);
  EXPECT_THAT(Log(), HasSubstr(Line("[WARN][get_msg]:SNMP msg[0] has been discarded because timeout, request id=" +
                                    std::to_string(id))));

  // Back up: the element is read where it stands.
  e.answers = true;
  Ring ring = Fill(e, 0, "msc", 1, 5, 1);
  ASSERT_TRUE(UntilTail(e, 1, 40));
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
}

// A data request without an answer is asked again from the element's tail
// with as many records as before: an ordinary outage costs nothing. A tail
// write that is lost logs its time-out; the records it would have given
// up are not read again (the collector goes on from its own position), and
// the tail is written again.
TEST_F(CollectorPoll, TimeOutsOfDataAndTailRequests) {
  StartRings(882409);
  Init();
  Element& e = AddElement(0);
  Ring ring = Fill(e, 0, "msc", 1, 20, 1);
  e.answers_data = false;
  ASSERT_TRUE(TickUntil([&] { return e.reads.size() == 1; }, 10));
  e.answers_data = true;
  e.sets = Element::Sets::lost;
  ASSERT_TRUE(TickUntil([&] { return e.reads.size() == 2; }, 30));
  EXPECT_THAT(Log(), HasSubstr("[ERR][cdr_receive]:GET_CDR_RESPONSE timeout, request id=" +
                               std::to_string(e.read_ids[0]) + ", 320-1-0\n"));
  EXPECT_THAT(Log(), Not(HasSubstr("change var num")));
  EXPECT_EQ(e.reads[1], Range(0, 16)) << "from the element's tail, as many records";
  EXPECT_EQ(cdr_sys_set[0].maxVarNum, 16);

  const std::string tail_timeout = "[ERR][cdr_receive]:STATE_TAIL_RESPONSE timeout";
  ASSERT_TRUE(TickUntil([&] { return Count(Log(), tail_timeout) == 1; }, 40));
  EXPECT_EQ(e.set_requests, 1);
  EXPECT_THAT(Log(), HasSubstr("[ERR][set_cdr_tail]:No answer to the tail 20, go on from 20 while the tail of the "
                               "element stays at 0, 320-1-0\n"));
  e.sets = Element::Sets::apply;
  ASSERT_TRUE(UntilTail(e, 1, 40));
  EXPECT_EQ(Count(Log(), tail_timeout), 1);
  EXPECT_EQ(e.set_requests, 2);
  EXPECT_EQ(e.reads, (std::vector<std::vector<DWORD>>{Range(0, 16), Range(0, 16), Range(16, 20)}));
  EXPECT_THAT(e.tails_written, ElementsAre(20u));
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
}

// A tail write the element refuses (a read-only community: notWritable)
// is logged and alarmed, once until a write takes again; the collector
// does not read again the records it has stored but goes on from its own
// position while the element's tail stays behind, writes the tail again
// when nothing new comes, and reads from the element's tail again once its
// pointers moved otherwise (the element started its ring again). When a
// write takes, it says so.
TEST_F(CollectorPoll, ARefusedTailWriteIsAlarmedAndNothingIsReadTwice) {
  StartRings(882471);
  Init();
  Element& e = AddElement(0);
  Ring ring = Fill(e, 0, "msc", 1, 20, 1);
  e.sets = Element::Sets::refuse;
  const std::string refused = "[ERR][set_cdr_tail]:The element refused the tail 20, error_status=17, go on from 20 "
                              "while the tail of the element stays at 0, 320-1-0\n";
  ASSERT_TRUE(TickUntil([&] { return Count(Log(), refused) == 3; }, 60));
  EXPECT_EQ(e.set_requests, 3);
  EXPECT_THAT(e.reads, ElementsAre(Range(0, 16), Range(16, 20)));
  EXPECT_EQ(e.tail, 0u);
  auto alarms = [] { return RootSql("SELECT compCode, alarmCode, COUNT(*) FROM OMC_PUB.sysAlarmLog WHERE compCode=3 "
                                    "GROUP BY 1, 2"); };
  EXPECT_EQ(alarms(), "3\t1\t1\n");
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);

  // New records are read from the collector's position, not from the
  // element's tail.
  Fill(e, 20, "msc", 21, 10, 1);
  ASSERT_TRUE(TickUntil([&] { return Log().find("The element refused the tail 30, error_status=17, go on from 30 "
                                                "while the tail of the element stays at 0, 320-1-0\n") !=
                                      std::string::npos; }, 60));
  EXPECT_THAT(e.reads, ElementsAre(Range(0, 16), Range(16, 20), Range(20, 30)));

  // The element starts its ring again from 0, its tail still 0: it is
  // read from there.
  e.records.clear();
  Fill(e, 0, "msc", 31, 5, 1);
  ASSERT_TRUE(TickUntil([&] { return e.reads.size() == 4; }, 60));
  EXPECT_EQ(e.reads.back(), Range(0, 5));
  EXPECT_THAT(Log(), HasSubstr("[WARN][check_pointer]:The pointers of the element moved, head=5, tail=0, read from "
                               "its tail and no longer from 30, 320-1-0\n"));

  e.sets = Element::Sets::apply;
  ASSERT_TRUE(UntilTail(e, 1, 60));
  const size_t reads = e.reads.size();
  Tick(30);
  EXPECT_EQ(e.reads.size(), reads);
  EXPECT_THAT(e.tails_written, ElementsAre(5u));
  EXPECT_THAT(Log(), HasSubstr("[INFO][set_cdr_tail]:The element takes the tail 5 again, 320-1-0\n"));
  EXPECT_EQ(alarms(), "3\t1\t1\n");
  EXPECT_EQ(Rows(kMscHour, ring.columns), LoadRing("msc", 1, 35, 1).rows);
}

// The collector's own position outlives a restart: the element refused
// every tail write, the records read were exported and then cleared (the
// clearing after midnight deletes exported rows of an earlier day), and the
// collector started again. It reads on from where it got, not again from
// the element's tail, so that none of those records is stored (and
// exported) a second time; once a write takes, the position is the
// element's again.
TEST_F(CollectorPoll, ARestartAfterARefusedTailReadsOnFromItsOwnPosition) {
  StartRings(882479);
  Init();
  Element& e = AddElement(0);
  Fill(e, 0, "msc", 1, 20, 1);
  e.sets = Element::Sets::refuse;
  ASSERT_TRUE(TickUntil([&] { return Count(Log(), "The element refused the tail 20, error_status=17") == 1; }, 60));
  ASSERT_EQ(RootSql("SELECT COUNT(*) FROM " + kMscHour), "20\n");
  RootSql("UPDATE " + kMscHour + " SET exportState=2; DELETE FROM " + kMscHour + " WHERE exportState=2");

  testing::internal::CaptureStdout();
  cdr_init();
  testing::internal::GetCapturedStdout();
  EXPECT_THAT(Log(), HasSubstr("[INFO][load_sys_info]:Read on from 20, where the collector got before it stopped, "
                               "while the tail of the element stays at 0, 320-1-0\n"));
  const Ring more = Fill(e, 20, "msc", 21, 5, 1);
  e.sets = Element::Sets::apply;
  const size_t reads = e.reads.size();
  ASSERT_TRUE(UntilTail(e));
  EXPECT_EQ(std::vector<std::vector<DWORD>>(e.reads.begin() + static_cast<long>(reads), e.reads.end()),
            (std::vector<std::vector<DWORD>>{Range(20, 25)}));
  EXPECT_THAT(e.tails_written, ElementsAre(25u));
  EXPECT_EQ(Rows(kMscHour, more.columns), more.rows);

  // The element's tail is the position again: a start after this reads
  // from it.
  ASSERT_TRUE(TickUntil([] { return cdr_sys_set[0].tailBehind == 0; }, 10));
  testing::internal::CaptureStdout();
  cdr_init();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(cdr_sys_set[0].tailBehind, 0);
}

// When the elements are loaded, the read positions of elements no longer
// polled go, so that an element that comes back later, its ring started
// again (its tail what it was, its head past the old position), is read
// from its tail, not from a position of its earlier life. Rows of a table
// no source of this collector fills are not its own and stay.
TEST_F(CollectorPoll, ReadPositionsOfElementsNoLongerPolledGo) {
  StartRings(882483);
  Init("INSERT INTO CDR_DB.cdrReadPosition VALUES (320, 2, 0, 'cdrFromMSC', 10, 0), (320, 2, 0, 'cdrFromMSX', 10, 0)");
  Element& first = AddElement(0);
  EXPECT_EQ(RootSql("SELECT recordTable FROM CDR_DB.cdrReadPosition WHERE sysNo<>0"), "cdrFromMSX\n");

  RootSql("INSERT INTO OMC_PUB.sysInfo VALUES (320, 2, 0, '127.0.19.3')");
  ASSERT_TRUE(TickUntil([] { return cdr_sys_num == 2; }, 2 * CDR_RELOAD_SYS_EVERY));
  Element& back = AddElement(1);
  const Ring ring = Fill(back, 0, "msc", 1, 20, 2);
  ASSERT_TRUE(UntilTail(back));
  EXPECT_EQ(back.reads.front(), Range(0, 16));
  EXPECT_THAT(back.tails_written, ElementsAre(20u));
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
  EXPECT_TRUE(first.tails_written.empty());
}

// The first start of this build on the database takes the positions the
// build before kept in its file into CDR_DB.cdrReadPosition, says each, and
// removes the file, also when db/schema.sql made the table (as the
// server's start does): a refusal that began before the upgrade is read on
// from where it got. A later start reads no file, since one left on a
// standby's host is stale, and says that it leaves it. (A file that
// cannot be read whole ends the start:
// Collector.AFirstStartThatCannotReadThePositionFileEnds.)
TEST_F(CollectorPoll, TheFirstStartWithThePositionTableTakesTheFileOver) {
  StartRings(882487);
  const std::string file = CDR_READ_POSITION_FILE;
  WriteFile(file, "320 1 0 cdrFromMSC 20 0\n");
  Init();  // the table made by db/schema.sql
  EXPECT_THAT(Log(), HasSubstr("[INFO][load_sys_info]:Take the read position \"320 1 0 cdrFromMSC 20 0\" of " + file +
                               " into CDR_DB.cdrReadPosition\n"));
  EXPECT_THAT(Log(), HasSubstr("[INFO][load_sys_info]:Remove " + file + ", the read positions are kept in "
                               "CDR_DB.cdrReadPosition\n"));
  EXPECT_FALSE(fs::exists(file));
  Element& e = AddElement(0);
  const Ring more = Fill(e, 20, "msc", 21, 5, 1);
  ASSERT_TRUE(UntilTail(e));
  EXPECT_THAT(e.reads, ElementsAre(Range(20, 25)));
  EXPECT_EQ(Rows(kMscHour, more.columns), more.rows);
  ASSERT_TRUE(TickUntil([] { return cdr_sys_set[0].tailBehind == 0; }, 10));

  WriteFile(file, "320 1 0 cdrFromMSC 20 0\n");
  testing::internal::CaptureStdout();
  cdr_init();  // a later start
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(cdr_sys_set[0].tailBehind, 0);
  EXPECT_EQ(RootSql("SELECT COUNT(*) FROM CDR_DB.cdrReadPosition WHERE sysNo<>0"), "0\n");
  EXPECT_EQ(ReadFile(file), "320 1 0 cdrFromMSC 20 0\n");
  EXPECT_THAT(Log(), HasSubstr("[ERR][load_sys_info]:Leave " + file + " unread, the read positions are kept in "
                               "CDR_DB.cdrReadPosition since an earlier start\n"));
}

// A position that cannot be read when its element is loaded (its table is
// away for a while) keeps the element from being polled until it can be,
// instead of reading it from its tail; one that cannot be written is said,
// naming the element, and written at the next cycle.
TEST_F(CollectorPoll, AReadPositionThatCannotBeReadOrWrittenIsTriedAgain) {
  StartRings(882491);
  Init();
  AddElement(0);
  RootSql("INSERT INTO CDR_DB.cdrReadPosition VALUES (320, 2, 0, 'cdrFromMSC', 12, 0)");
  const std::string away = "RENAME TABLE CDR_DB.cdrReadPosition TO CDR_DB.cdrReadPosition_away";
  const std::string back = "RENAME TABLE CDR_DB.cdrReadPosition_away TO CDR_DB.cdrReadPosition";
  const std::string missing = "Table 'CDR_DB.cdrReadPosition' doesn't exist, SQL=";
  std::optional<ServerChange> gone(std::in_place, away, back);
  RootSql("INSERT INTO OMC_PUB.sysInfo VALUES (320, 2, 0, '127.0.19.3')");
  ASSERT_TRUE(TickUntil([] { return cdr_sys_num == 2; }, 2 * CDR_RELOAD_SYS_EVERY));
  Element& e = AddElement(1);
  Fill(e, 0, "msc", 1, 20, 2);
  e.sets = Element::Sets::refuse;
  const std::string unread = "[ERR 1146][load_sys_info]:Fail to read the read position, " + missing +
                             "SELECT ownTail,elemTail FROM CDR_DB.cdrReadPosition WHERE sysTypeNo=320 AND sysNo=2 AND "
                             "subSysNo=0 AND recordTable='cdrFromMSC' LOCK IN SHARE MODE, 320-2-0\n";
  ASSERT_TRUE(TickUntil([&] { return Count(Log(), unread) == 3; }, 60));
  EXPECT_TRUE(e.info_ids.empty());

  gone.reset();
  ASSERT_TRUE(TickUntil([&] { return Log().find("The element refused the tail 20") != std::string::npos; }, 60));
  EXPECT_THAT(e.reads, ElementsAre(Range(12, 20)));
  EXPECT_EQ(RootSql("SELECT ownTail FROM CDR_DB.cdrReadPosition WHERE sysNo<>0"), "20\n");

  gone.emplace(away, back);
  Fill(e, 20, "msc", 21, 5, 2);
  ASSERT_TRUE(TickUntil([&] { return Log().find("The element refused the tail 25") != std::string::npos; }, 60));
  EXPECT_THAT(Log(), HasSubstr("[ERR 1146][set_cdr_tail]:Fail to write the read position, " + missing +
                               "REPLACE INTO CDR_DB.cdrReadPosition (sysTypeNo,sysNo,subSysNo,recordTable,ownTail,"
                               "elemTail) VALUES (320,2,0,'cdrFromMSC',25,0), 320-2-0\n"));
  gone.reset();
  ASSERT_TRUE(TickUntil([] { return RootSql("SELECT ownTail FROM CDR_DB.cdrReadPosition WHERE sysNo<>0") == "25\n"; }, 20));
  EXPECT_THAT(e.reads, ElementsAre(Range(12, 20), Range(20, 25)));
}

// Three time-outs of the same batch in a row ask for one record fewer;
// time-outs of different batches do not add up; a run of sixteen whole
// answers asks for one record more again, never for more than sixteen.
TEST_F(CollectorPoll, TimeOutsInARowLowerTheBatchAndGoodAnswersRaiseIt) {
  StartRings(882437);
  Init();
  Element& e = AddElement(0);
  Ring ring = Fill(e, 0, "msc", 1, 300, 1);
  e.answers_data = false;
  ASSERT_TRUE(TickUntil([&] { return e.reads.size() == 2; }, 60));
  e.answers_data = true;
  ASSERT_TRUE(TickUntil([&] { return e.reads.size() == 4; }, 40));
  e.answers_data = false;
  ASSERT_TRUE(TickUntil([&] { return e.reads.size() == 5; }, 40));
  e.answers_data = true;
  ASSERT_TRUE(TickUntil([&] { return e.reads.size() == 8; }, 40));
  EXPECT_THAT(e.reads, ElementsAre(Range(0, 16), Range(0, 16), Range(0, 16), Range(16, 32), Range(32, 48),
                                   Range(0, 16), Range(16, 32), Range(32, 48)))
      << "two time-outs of the batch at 0, then one of the batch at 32";
  EXPECT_EQ(cdr_sys_set[0].maxVarNum, 16);

  // The batch at 48, then three times the batch at 0 from the element's
  // tail.
  e.answers_data = false;
  ASSERT_TRUE(TickUntil([&] { return e.reads.size() == 12; }, 100));
  e.answers_data = true;
  ASSERT_TRUE(TickUntil([&] { return e.reads.size() == 13; }, 40));
  EXPECT_EQ(e.reads[8], Range(48, 64));
  EXPECT_EQ(e.reads[12], Range(0, 15));
  EXPECT_EQ(Count(Log(), "change var num"), 1);
  EXPECT_THAT(Log(), HasSubstr("[WARN][cdr_receive]:GET_CDR_RESPONSE timeout, curr num=16, change var num=15, "
                               "320-1-0\n"));

  ASSERT_TRUE(UntilTail(e, 2, 400));
  EXPECT_THAT(Log(), HasSubstr("[INFO][cdr_process]:The answers are good again, curr num=15, change var num=16, "
                               "320-1-0\n"));
  ASSERT_GT(e.reads.size(), 28u);
  EXPECT_EQ(e.reads[27], Range(225, 240));
  EXPECT_EQ(e.reads[28], Range(240, 256)) << "sixteen answers of 15, then 16 again";
  EXPECT_EQ(cdr_sys_set[0].maxVarNum, 16);
  EXPECT_THAT(Log(), Not(HasSubstr("change var num=17")));
  EXPECT_EQ(e.tails_written.back(), 300u);
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
}

// An answer with an error status (genErr here) stores nothing: the same
// batch is asked again after a rest, the third failure in a row asks for
// one record fewer, and a single record that keeps failing is skipped with
// a line naming it. The tail never passes a record that is not stored.
TEST_F(CollectorPoll, ErrorStatusAnswersAreAskedAgain) {
  StartRings(882438);
  struct Case {
    const char* name;
    int records;
    int from;  // maxVarNum at the start
    int times;
    std::optional<DWORD> failing;
    std::vector<std::vector<DWORD>> reads;
    int max_var_num;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"once", 20, 16, 1, {}, {Range(0, 16), Range(0, 16), Range(16, 20)}, 16, ""},
      {"three times", 20, 16, 3, {}, {Range(0, 16), Range(0, 16), Range(0, 16), Range(0, 15), Range(15, 20)}, 15,
       "[WARN][cdr_process]:The same batch failed three times, curr num=16, change var num=15, 320-1-0\n"},
      {"one record always", 6, 2, -1, 3,
       {Range(0, 2), Range(2, 4), Range(2, 4), Range(2, 4), Range(2, 3), Range(3, 4), Range(3, 4), Range(3, 4),
        Range(4, 5), Range(5, 6)},
       1, "[ERR][cdr_process]:The cdr 3 got error_status=5 three times, skip it, 320-1-0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(kLogFile);
    Init();
    Element& e = AddElement(0);
    Ring ring = Fill(e, 0, "msc", 1, c.records, 1);
    e.fail_status = 5;  // genErr
    e.fail_times = c.times;
    e.failing = c.failing;
    cdr_sys_set[0].maxVarNum = c.from;
    ASSERT_TRUE(UntilTail(e, 1, 200));
    EXPECT_EQ(e.reads, c.reads);
    EXPECT_THAT(e.tails_written, ElementsAre(static_cast<DWORD>(c.records)));
    EXPECT_EQ(cdr_sys_set[0].maxVarNum, c.max_var_num);
    EXPECT_THAT(Log(), HasSubstr("[ERR][cdr_process]:Receive error snmp response, error_status=5, 320-1-0\n"));
    if (!c.line.empty()) {
      EXPECT_THAT(Log(), HasSubstr(c.line));
    }
    const std::string rows = c.failing ? LoadRing("msc", 1, 3, 1).rows + LoadRing("msc", 5, 2, 1).rows : ring.rows;
    EXPECT_EQ(Rows(kMscHour, ring.columns), rows);
  }
}

// An answer that holds fewer records than asked, or records of other
// indexes, moves the tail only past the records it holds at their places;
// the rest is asked for again.
TEST_F(CollectorPoll, ShortAnswersMoveTheTailOnlyPastWhatTheyHold) {
  StartRings(882439);
  struct Case {
    const char* name;
    size_t holds;
    int shifted;
    std::vector<std::vector<DWORD>> reads;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"five a time", 5, 0, {Range(0, 16), Range(5, 20), Range(10, 20), Range(15, 20)},
       "[WARN][cdr_process]:The answer holds 5 of the 16 cdr asked from 0, the rest is asked again, 320-1-0\n"},
      {"other indexes", SNMP_MAX_VARS, 1, {Range(0, 16), Range(0, 16), Range(16, 20)},
       "[WARN][cdr_process]:The answer holds 0 of the 16 cdr asked from 0, the rest is asked again, 320-1-0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(kLogFile);
    Init();
    Element& e = AddElement(0);
    Ring ring = Fill(e, 0, "msc", 1, 20, 1);
    e.holds = c.holds;
    e.shifted = c.shifted;
    ASSERT_TRUE(UntilTail(e, 1, 100));
    EXPECT_EQ(e.reads, c.reads);
    EXPECT_THAT(e.tails_written, ElementsAre(20u));
    EXPECT_THAT(Log(), HasSubstr(c.line));
    EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
    EXPECT_EQ(cdr_sys_set[0].error, 0);
  }
}

// Answers are matched by request id and by sender: an answer with the
// right id from another address or port is dropped and counted.
TEST_F(CollectorPoll, AnswersFromAnotherSenderAreDropped) {
  StartRings(882411);
  Init();
  Element& e = AddElement(0);
  Ring ring = Fill(e, 990, "msc", 1, 10, 1);
  e.tail = 990;
  e.answers = false;
  ASSERT_TRUE(TickUntil([&] { return !e.info_ids.empty(); }, 5));
  const uint32_t id = e.info_ids[0];

  // Forged answers that would send the collector elsewhere, then the real
  // one.
  Element forged = e;
  forged.answers = true;
  forged.head = 500;
  forged.tail = 0;
  auto req = new_pdu(PDU_GET, id);
  add_binding(*req, e.head_oid);
  add_binding(*req, e.tail_oid);
  deliver(CDR_LOCAL_PORT, Datagram(*forged.Answer(*req), inet_addr("127.0.19.9"), kElementPort));
  deliver(CDR_LOCAL_PORT, Datagram(*forged.Answer(*req), e.ip, kElementPort + 1));
  e.answers = true;
  deliver(CDR_LOCAL_PORT, Datagram(*e.Answer(*req), e.ip, e.port));
  Tick();
  EXPECT_EQ(snmp_msg_foreign, 2u);
  EXPECT_EQ(snmp_msg_num, 0);
  EXPECT_THAT(Log(), HasSubstr("[WARN][cdr_receive]:Drop the answer from 127.0.19.9:16191, request id=" +
                               std::to_string(id) + ", it is not from 127.0.19.2:16191, 320-1-0\n"));
  EXPECT_THAT(Log(), HasSubstr("[WARN][cdr_receive]:Drop the answer from 127.0.19.2:16192, request id=" +
                               std::to_string(id) + ", it is not from 127.0.19.2:16191, 320-1-0\n"));
  ASSERT_TRUE(UntilTail(e, 1, 20));
  EXPECT_THAT(e.reads, ElementsAre(Range(990, 1000)));
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
}

// What reaches the collector's port besides the answers it waits for is
// dropped before it takes an answer slot, counted and logged, and reading
// goes on: a stranger's flood of answers, answers without bindings, and
// requests carrying the element's request id.
TEST_F(CollectorPoll, StrangersAndEmptyMessagesDoNotHoldTheCollection) {
  StartRings(882441);
  struct Case {
    const char* name;
    int per_tick;
    std::function<message_list(const Element&, uint32_t)> make;
    const unsigned* counter;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"a stranger's answers", 64,
       [](const Element& e, uint32_t n) {
         auto rsp = new_pdu(PDU_RESPONSE, 900000 + n);
         add_binding(*rsp, e.head_oid, 0x02, Bytes{1});
         return Datagram(Build(*rsp), inet_addr("127.0.19.9"), kElementPort);
       },
       &snmp_msg_stranger,
       "[WARN][cdr_receive]:Drop the answer from 127.0.19.9:16191, request id=900000, no request of that id is "
       "waiting\n"},
      {"answers without bindings", 3,
       [](const Element& e, uint32_t) {
         auto rsp = new_pdu(PDU_RESPONSE, cdr_sys_set[0].requestId);
         return Datagram(Build(*rsp), e.ip, e.port);
       },
       &snmp_msg_unread, "[WARN][cdr_receive]:Drop a message without bindings or that can not be read, 1 in all\n"},
      {"requests, not answers", 3,
       [](const Element& e, uint32_t) {
         auto req = new_pdu(PDU_GET, cdr_sys_set[0].requestId);
         add_binding(*req, e.head_oid);
         return Datagram(Build(*req), e.ip, e.port);
       },
       &snmp_msg_not_response, ", it is not a response\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(kLogFile);
    Init();
    snmp_msg_stranger = snmp_msg_unread = snmp_msg_not_response = 0;
    Element& e = AddElement(0);
    Ring ring = Fill(e, 0, "msc", 1, 40, 1);
    uint32_t sent = 0;
    bool done = false;
    for (int tick = 0; tick < 60 && !done; ++tick) {
      Tick();
      for (int i = 0; i < c.per_tick; ++i) deliver(CDR_LOCAL_PORT, c.make(e, sent++));
      done = !e.tails_written.empty();
    }
    ASSERT_TRUE(done);
    Tick();
    EXPECT_EQ(*c.counter, sent);
    EXPECT_EQ(snmp_msg_num, 0);
    EXPECT_THAT(e.reads, ElementsAre(Range(0, 16), Range(16, 32), Range(32, 40)));
    EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
    EXPECT_THAT(Log(), HasSubstr(c.line));
  }
}

// All 64 answer slots taken by answers nobody claims: nothing more is read
// while they are full, the transport keeps what comes; after their twenty
// seconds the slots are freed with a warning each and the element is read.
TEST_F(CollectorPoll, FullAnswerSlotsWaitForTheirTimeOut) {
  StartRings(882477);
  Init();
  Element& e = AddElement(0);
  Ring ring = Fill(e, 0, "msc", 1, 10, 1);
  e.answers = false;
  ASSERT_TRUE(TickUntil([&] { return !e.info_ids.empty(); }, 5));
  ASSERT_TRUE(TickUntil([&] { return cdr_sys_set[0].state == CDR_STATE_IDLE; }, 12)) << "timed out, resting";
  // Late answers to the request that timed out, while the element rests.
  auto late = new_pdu(PDU_GET, e.info_ids[0]);
  add_binding(*late, e.head_oid);
  add_binding(*late, e.tail_oid);
  e.answers = true;
  const Bytes answer = *e.Answer(*late);
  e.info_ids.pop_back();
  for (int i = 0; i < CDR_MSG_SLOTS + 1; ++i) deliver(CDR_LOCAL_PORT, Datagram(answer, e.ip, e.port));
  Tick();
  EXPECT_EQ(snmp_msg_num, CDR_MSG_SLOTS);
  EXPECT_THAT(Log(), Not(HasSubstr("The receive buffer is full")));
  Tick(10);
  EXPECT_EQ(snmp_msg_num, CDR_MSG_SLOTS) << "nothing read, nothing claimed";
  const uint32_t late_id = late->request_id;
  ASSERT_TRUE(UntilTail(e, 1, 60));
  EXPECT_EQ(Count(Log(), "has been discarded because timeout, request id=" + std::to_string(late_id) + "\n"),
            CDR_MSG_SLOTS);
  EXPECT_THAT(Log(), HasSubstr("[WARN][cdr_receive]:Drop the answer from 127.0.19.2:16191, request id=" +
                               std::to_string(late_id) + ", no request of that id is waiting\n"))
      << "the 65th, read once the slots were free";
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
}

// ---------------------------------------------------------------- answers too big

// tooBig asks the same batch again with one record fewer each time, down
// to what fits; an element that answers tooBig even for one record gets
// its records skipped, one a request, and maxVarNum stays 1.
TEST_F(CollectorPoll, TooBigLowersTheBatchButNeverBelowOne) {
  StartRings(882413);
  Init();
  Element& e = AddElement(0);
  Ring ring = Fill(e, 0, "msc", 1, 10, 1);
  e.fits = 3;
  ASSERT_TRUE(UntilTail(e));
  std::vector<std::vector<DWORD>> expected(7, Range(0, 10));
  for (DWORD n = 9; n >= 3; --n) expected.push_back(Range(0, n));
  expected.push_back(Range(3, 6));
  expected.push_back(Range(6, 9));
  expected.push_back(Range(9, 10));
  EXPECT_EQ(e.reads, expected);
  EXPECT_EQ(cdr_sys_set[0].maxVarNum, 3);
  EXPECT_THAT(Log(), HasSubstr("[WARN][cdr_process]:The var num is too big, curr num=16, change var num=15, 320-1-0\n"));
  EXPECT_THAT(Log(), HasSubstr("[WARN][cdr_process]:The var num is too big, curr num=4, change var num=3, 320-1-0\n"));
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);

  Ring more = Fill(e, 10, "msc", 11, 3, 1);
  e.fits = 0;
  ASSERT_TRUE(UntilTail(e, 2));
  EXPECT_EQ(cdr_sys_set[0].maxVarNum, 1);
  EXPECT_EQ(e.tails_written.back(), 13u);
  for (DWORD i = 10; i < 13; ++i)
    EXPECT_THAT(Log(), HasSubstr("[ERR][cdr_process]:The cdr " + std::to_string(i) + " is too big to read, skip it, "
                                 "320-1-0\n"));
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows) << "nothing of the skipped records";
}

// An answer that cannot travel in one datagram (net-snmp's snmpd sends no
// tooBig): a request that times out, an answer that arrives cut, and one
// the parser reads only with a fault each lower maxVarNum before the next
// try, until the answers fit.
TEST_F(CollectorPoll, AnswersThatDoNotArriveWholeLowerTheBatch) {
  StartRings(882415);
  struct Case {
    Oversize how;
    int from;  // maxVarNum at the start
    std::string line;
  };
  const std::vector<Case> cases = {
      {Oversize::drop, 6, "[WARN][cdr_receive]:GET_CDR_RESPONSE timeout, curr num=6, change var num=5"},
      {Oversize::cut, 6, "[WARN][cdr_receive]:GET_CDR_RESPONSE timeout, curr num=6, change var num=5"},
      {Oversize::flawed, 16, "[WARN][cdr_process]:The snmp response can not be parsed, curr num=16, change var num=15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove(kLogFile);
    Init();
    Element& e = AddElement(0);
    Ring ring = Fill(e, 0, "msc", 1, 20, 1);
    e.fits = 4;
    e.oversize = c.how;
    cdr_sys_set[0].maxVarNum = c.from;
    ASSERT_TRUE(UntilTail(e, 1, 600));
    EXPECT_EQ(cdr_sys_set[0].maxVarNum, 4);
    EXPECT_THAT(Log(), HasSubstr(c.line + ", 320-1-0\n"));
    EXPECT_EQ(e.tails_written.back(), 20u);
    EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
  }
}

// ---------------------------------------------------------------- what is stored

// Records that cannot be stored are logged (with a dump where the record
// can be shown) and skipped; the rest of each answer is stored and the
// tail moves past all of them. A missing record is counted as empty.
TEST_F(CollectorPoll, BadRecordsAreSkippedAndTheRestStored) {
  StartRings(882417);
  Init();
  Element& e = AddElement(0);
  Ring ring = LoadRing("bad", 1, 10, 1);
  ASSERT_EQ(ring.records.size(), 15u);
  e.Put(0, ring.records);
  // A hole at index 2: the third variable of the first batch is empty.
  for (DWORD i = e.head; i > 2; --i) e.records[i] = e.records[i - 1];
  e.records.erase(2);
  e.head += 1;
  ASSERT_TRUE(UntilTail(e));
  EXPECT_THAT(e.tails_written, ElementsAre(16u));
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
  EXPECT_EQ(Count(ring.rows, "\n"), 10);
  EXPECT_EQ(cdr_sys_set[0].error, 1);
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("[WARN][cdr_process]:No such instance or zero var, 2 -> 16, 320-1-0\n"));
  EXPECT_THAT(log, HasSubstr("[ERR][cdr_process]:Fail to process snmp msg1, 320-1-0\n68 65 6C 6C 6F 20 77 6F 72 6C 64 \n"));
  EXPECT_THAT(log, HasSubstr("[ERR][cdr_process]:Get tagcode fail, 320-1-0\n"));
  EXPECT_THAT(log, HasSubstr("[ERR][cdr_process]:Fail to process snmp msg2, 320-1-0\nA1 05 80 \n"));
  EXPECT_THAT(log, HasSubstr("[ERR][cdr_process]:Invalid tagcode=40, 320-1-0\nBF 28 03 80 01 01 \n"));
  EXPECT_THAT(log, HasSubstr("[ERR][cdr_process]:Invalid tagcode=5, 320-1-0\nA5 03 80 01 01 \n"));
  for (int index : {3, 6, 9, 12, 15})
    EXPECT_THAT(log, HasSubstr("[ERR][cdr_process]:The cdr " + std::to_string(index) + " is skipped, 320-1-0\n"));
  EXPECT_EQ(cdr_sys_set[0].processNum, 10);
}

// Values at the edges of the rules: a type-2 value of 256 octets and more
// is stored as 512 hex characters, texts whose escaping passes 255
// characters are cut before an escape pair, quotes and backslashes stay.
// Records of about 900 octets: one an answer.
TEST_F(CollectorPoll, ValuesAreStoredWhole) {
  StartRings(882419);
  Ring ring = LoadRing("values", 1, 6, 3);
  Init(ring.setup +
       "INSERT INTO CDR_DB.cdrSource (sysTypeNo, recordTable, defineTable, oid, headOid, tailOid, bufSize, port, "
       "csvPath) VALUES (901, 'cdrFromVAL', 'collValuesDefine', '1.3.6.1.4.1.32473.2.3.9.1.3', "
       "'1.3.6.1.4.1.32473.2.3.9.1.1', '1.3.6.1.4.1.32473.2.3.9.1.2', 5000, 16191, " + omctest::Lit(dir_.string()) +
       "); INSERT INTO OMC_PUB.sysInfo VALUES (901, 3, 0, '127.0.19.3');");
  ASSERT_EQ(cdr_sys_num, 2);
  AddElement(SysOf(320));
  Element& e = AddElement(SysOf(901));
  e.Put(0, ring.records);
  ASSERT_TRUE(UntilTail(e));
  EXPECT_EQ(cdr_sys_set[SysOf(901)].maxVarNum, 1) << "each record fills most of a datagram";
  EXPECT_EQ(Rows("CDR_DB.cdrFromVAL_10", ring.columns), ring.rows);
  EXPECT_EQ(RootSql("SELECT MAX(LENGTH(big2)), MAX(LENGTH(txt)) FROM CDR_DB.cdrFromVAL_10"), "512\t255\n");
}

// Twenty type-2 fields on one value: the statement of a record of 220
// octets would be longer than a queue slot; it is reported, not cut.
TEST_F(CollectorPoll, StatementsTooLongForTheirSlotAreReported) {
  StartRings(882421);
  Ring ring = LoadRing("overflow", 1, 6, 4);
  Init(ring.setup +
       "INSERT INTO CDR_DB.cdrSource (sysTypeNo, recordTable, defineTable, oid, headOid, tailOid, bufSize, port, "
       "csvPath) VALUES (902, 'cdrFromOVF', 'collOverflowDefine', '1.3.6.1.4.1.32473.2.3.9.2.3', "
       "'1.3.6.1.4.1.32473.2.3.9.2.1', '1.3.6.1.4.1.32473.2.3.9.2.2', 5000, 16191, " + omctest::Lit(dir_.string()) +
       "); DELETE FROM OMC_PUB.sysInfo; INSERT INTO OMC_PUB.sysInfo VALUES (902, 4, 0, '127.0.19.4');");
  Element& e = AddElement(0);
  e.Put(0, ring.records);
  ASSERT_TRUE(UntilTail(e));
  EXPECT_EQ(Rows("CDR_DB.cdrFromOVF_10", ring.columns), ring.rows);
  EXPECT_EQ(Count(ring.rows, "\n"), 4);
  for (int serial : {1, 4})
    EXPECT_THAT(Log(), HasSubstr("[ERR][cdr_process]:The SQL of cdr " + std::to_string(serial) +
                                 " is longer than 8191 characters, not stored, 902-4-0\nA1 81 EA 81 81 DC "));
}

// A type-325 element registers roamers for the welcome short message, with
// the IMSI and MSISDN as texts (a leading 0 and a TBCD letter kept); a
// known IMSI is not registered again.
TEST_F(CollectorPoll, WelcomeSmsRegistersNewRoamers) {
  StartRings(882423);
  Ring ring = LoadRing("wsms", 1, 6, 5);
  Init(ring.setup +
       "INSERT INTO CDR_DB.cdrSource (sysTypeNo, recordTable, defineTable, oid, headOid, tailOid, bufSize, port, "
       "csvPath) VALUES (325, 'cdrFromWSM', 'collWsmsDefine', '1.3.6.1.4.1.32473.2.3.9.3.3', "
       "'1.3.6.1.4.1.32473.2.3.9.3.1', '1.3.6.1.4.1.32473.2.3.9.3.2', 5000, 16191, " + omctest::Lit(dir_.string()) +
       "); DELETE FROM OMC_PUB.sysInfo; INSERT INTO OMC_PUB.sysInfo VALUES (325, 5, 0, '127.0.19.5');");
  ASSERT_EQ(wsms_enable_flag, 1);
  Element& e = AddElement(0);
  e.Put(0, ring.records);
  ASSERT_TRUE(UntilTail(e));
  EXPECT_EQ(Rows("CDR_DB.cdrFromWSM_10", ring.columns), ring.rows);
  EXPECT_EQ(RootSql("SELECT imsi, msisdn FROM OMC_PUB.wsmsRoamer ORDER BY imsi"), ring.wsms);
  EXPECT_EQ(RootSql("SELECT DISTINCT flag, UNIX_TIMESTAMP(logTime) BETWEEN " + std::to_string(At(20, 10, 31, 0)) +
                    " AND " + std::to_string(clock_.now().tv_sec) + " FROM OMC_PUB.wsmsRoamer"),
            "0\t1\n");
}

// MSC records whose IMSI is foreign are copied to cdrFromMSCSend with
// their codes, every record to mt_sms_cdr with MT-SMS charging on; the
// statements are queued copy, MT-SMS copy, hourly row.
TEST_F(CollectorPoll, RoamingAndMtSmsCopies) {
  StartRings(882425);
  Ring ring = LoadRing("roaming", 3, 12, 1);
  Init(ring.setup +
       "UPDATE CDR_DB.cdrSource SET defineTable='mscCdrDefine_roam' WHERE sysTypeNo=320;"
       "UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='1' WHERE pubVarName='MTSMSCharge';");
  ASSERT_EQ(nrtrde_flag, 1);
  ASSERT_EQ(mt_sms_charge_flag, 1);
  Element& e = AddElement(0);
  e.Put(0, ring.records);
  ASSERT_TRUE(TickUntil([&] { return !e.reads.empty() && snmp_msg_num == 0 && sql_comm_buffer.commNum > 0; }));
  ASSERT_GE(sql_comm_buffer.commNum, 3);
  EXPECT_THAT(sql_comm_buffer.sqlstr[0], testing::StartsWith("REPLACE INTO CDR_DB.cdrFromMSCSend("));
  EXPECT_THAT(sql_comm_buffer.sqlstr[0], testing::EndsWith(",'234','15')"));
  EXPECT_THAT(sql_comm_buffer.sqlstr[1], testing::StartsWith("REPLACE INTO OMC_PUB.mt_sms_cdr("));
  EXPECT_THAT(sql_comm_buffer.sqlstr[2], testing::StartsWith("INSERT INTO CDR_DB.cdrFromMSC_10("));
  ASSERT_TRUE(UntilTail(e));
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
  EXPECT_EQ(Rows("OMC_PUB.mt_sms_cdr", ring.columns), ring.copies["OMC_PUB.mt_sms_cdr"]);
  EXPECT_EQ(Rows("CDR_DB.cdrFromMSCSend", ring.columns + ",mcc,mnc"), ring.copies["CDR_DB.cdrFromMSCSend"]);
  EXPECT_EQ(Count(ring.copies["CDR_DB.cdrFromMSCSend"], "\n"), 4);
}

// Copy tables made for an earlier definition (here without its field
// callDuration) get the column at start-up: every record is copied as the
// model has it, instead of every copy failing and holding the storage.
TEST_F(CollectorPoll, CopyTablesWithoutAColumnOfTheDefinitionTakeEveryRecord) {
  StartRings(882495);
  Ring ring = LoadRing("roaming", 3, 12, 1);
  Init(ring.setup +
       "UPDATE CDR_DB.cdrSource SET defineTable='mscCdrDefine_roam' WHERE sysTypeNo=320;"
       "UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='1' WHERE pubVarName='MTSMSCharge';"
       "ALTER TABLE OMC_PUB.mt_sms_cdr DROP COLUMN callDuration;"
       "ALTER TABLE CDR_DB.cdrFromMSCSend DROP COLUMN callDuration;");
  Element& e = AddElement(0);
  e.Put(0, ring.records);
  ASSERT_TRUE(UntilTail(e, 1, 60));
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
  EXPECT_EQ(Rows("OMC_PUB.mt_sms_cdr", ring.columns), ring.copies["OMC_PUB.mt_sms_cdr"]);
  EXPECT_EQ(Rows("CDR_DB.cdrFromMSCSend", ring.columns + ",mcc,mnc"), ring.copies["CDR_DB.cdrFromMSCSend"]);
}

// A record stored again with the same key (read again after a restart of
// the collector that came before its tail went back) keeps its row's
// export mark: the row takes the record's columns anew, as REPLACE did,
// and the export that marked it does not take it again; so does the row of
// a copy table that carries the mark (mt_sms_cdr here). A record of the
// first cycle whose row the earlier run put into another hour's table (the
// restart came after the hour) is not stored again: it stays in one table,
// and so in one export. The new records of that cycle go into the table of
// their hour.
TEST_F(CollectorPoll, RecordsStoredAgainKeepTheirExportMark) {
  StartRings(882473);
  ServerChange marked_copy("DO 0", "ALTER TABLE OMC_PUB.mt_sms_cdr DROP COLUMN IF EXISTS exportState");
  Init("ALTER TABLE OMC_PUB.mt_sms_cdr ADD COLUMN IF NOT EXISTS exportState TINYINT DEFAULT '0' NOT NULL;"
       "UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='1' WHERE pubVarName='MTSMSCharge';");
  ASSERT_EQ(mt_sms_charge_flag, 1);
  auto restart = [] {
    testing::internal::CaptureStdout();
    cdr_init();
    testing::internal::GetCapturedStdout();
  };
  auto marks = [](const std::string& table) {
    return RootSql("SELECT exportState, COUNT(*) FROM " + table + " GROUP BY 1");
  };
  Element& e = AddElement(0);
  Ring ring = Fill(e, 0, "msc", 1, 20, 1);
  e.sets = Element::Sets::lost;  // as if the collector stopped before its tail write
  ASSERT_TRUE(TickUntil([&] { return e.set_requests == 1; }, 40));
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
  RootSql("UPDATE " + kMscHour + " SET exportState=2; UPDATE OMC_PUB.mt_sms_cdr SET exportState=2;");
  restart();
  e.sets = Element::Sets::apply;
  ASSERT_TRUE(UntilTail(e));
  EXPECT_THAT(e.reads, ElementsAre(Range(0, 16), Range(16, 20), Range(0, 16), Range(16, 20)));
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
  EXPECT_EQ(marks(kMscHour), "2\t20\n");
  EXPECT_EQ(marks("OMC_PUB.mt_sms_cdr"), "2\t20\n");

  // Ten records stored at 10:59:30, exported with the hour; the collector
  // starts again at 11:00:30, when five more have come.
  clock_.set_now(At(20, 10, 59, 30));
  Fill(e, 20, "msc", 21, 10, 1);
  e.sets = Element::Sets::lost;
  ASSERT_TRUE(TickUntil([&] { return e.set_requests == 3; }, 40));
  RootSql("UPDATE " + kMscHour + " SET exportState=2; UPDATE OMC_PUB.mt_sms_cdr SET exportState=2;");
  clock_.set_now(At(20, 11, 0, 30));
  Fill(e, 30, "msc", 31, 5, 1);
  restart();
  e.sets = Element::Sets::apply;
  ASSERT_TRUE(UntilTail(e, 2));
  EXPECT_EQ(e.reads.back(), Range(20, 35));
  EXPECT_EQ(Rows(kMscHour, ring.columns), LoadRing("msc", 1, 30, 1).rows);
  EXPECT_EQ(marks(kMscHour), "2\t30\n");
  EXPECT_EQ(Rows("CDR_DB.cdrFromMSC_11", ring.columns), LoadRing("msc", 31, 5, 1).rows);
  EXPECT_EQ(marks("OMC_PUB.mt_sms_cdr"), "0\t5\n2\t30\n");
  for (int index = 20; index < 30; ++index)
    EXPECT_THAT(Log(), HasSubstr("[INFO][cdr_process]:The cdr " + std::to_string(index) + " (instance " +
                                 std::to_string(index + 1) + ") is stored already in CDR_DB.cdrFromMSC_10, not stored "
                                 "again, 320-1-0\n"));
}

// A cycle that breaks off (a data request without an answer) is read
// again from the element's tail. When the hour changed meanwhile, the
// records this run stored before the break stay in the table of their
// hour, and only the others go into the new one.
TEST_F(CollectorPoll, ACycleReadAgainAfterTheHourStoresNoRecordTwice) {
  StartRings(882475);
  Init();
  Element& e = AddElement(0);
  Fill(e, 0, "msc", 1, 10, 1);
  ASSERT_TRUE(UntilTail(e));
  clock_.set_now(At(20, 10, 59, 40));
  Fill(e, 10, "msc", 11, 40, 1);
  ASSERT_TRUE(TickUntil([&] { return e.reads.size() == 3; }, 20));
  e.answers_data = false;
  ASSERT_TRUE(TickUntil([&] { return e.reads.size() == 4; }, 20));
  clock_.set_now(At(20, 11, 0, 0));
  e.answers_data = true;
  ASSERT_TRUE(TickUntil([&] { return e.tails_written.back() == 50; }, 60));
  EXPECT_THAT(e.reads, ElementsAre(Range(0, 10), Range(10, 26), Range(26, 42), Range(42, 50), Range(10, 26),
                                   Range(26, 42), Range(42, 50)));
  const Ring ring = LoadRing("msc", 1, 50, 1);
  EXPECT_EQ(Rows(kMscHour, ring.columns), LoadRing("msc", 1, 42, 1).rows);
  EXPECT_EQ(Rows("CDR_DB.cdrFromMSC_11", ring.columns), LoadRing("msc", 43, 8, 1).rows);
  EXPECT_EQ(Count(Log(), "is stored already in CDR_DB.cdrFromMSC_10, not stored again"), 32);
}

// Fields named like words the server reserves (order, key, desc, select)
// are columns in every statement: their records are stored, the CSV export
// and the version-1 report of the window carry them.
TEST_F(CollectorPoll, FieldsNamedLikeSqlWordsAreCollectedAndExported) {
  StartRings(882440);
  Ring msc = LoadRing("reserved", 1, 12, 1);
  Ring pps = LoadRing("reserved", 1, 12, 2);
  Init(msc.setup + omctest::ReplaceAll(msc.setup, "mscCdrDefine_rsvd", "ppsCdrDefine_rsvd") +
       "UPDATE CDR_DB.cdrSource SET defineTable='mscCdrDefine_rsvd' WHERE sysTypeNo=320;"
       "UPDATE CDR_DB.cdrSource SET defineTable='ppsCdrDefine_rsvd' WHERE sysTypeNo=330;"
       "INSERT INTO OMC_PUB.sysInfo VALUES (330, 2, 0, '127.0.19.6');");
  ASSERT_EQ(cdr_sys_num, 2);
  Element& e1 = AddElement(SysOf(320));
  Element& e2 = AddElement(SysOf(330));
  e1.Put(0, msc.records);
  e2.Put(0, pps.records);
  ASSERT_TRUE(TickUntil([&] { return !e1.tails_written.empty() && !e2.tails_written.empty(); }));
  EXPECT_THAT(Log(), Not(HasSubstr("Excute fail")));
  EXPECT_EQ(Rows(kMscHour, msc.columns), msc.rows);
  EXPECT_EQ(Rows("CDR_DB.cdrFromPPS_10", pps.columns), pps.rows);

  // The quarter 10:00-10:15, exported at 10:16:01.
  const time_t at = At(20, 10, 16, 1);
  clock_.set_now(at);
  cdr_clock_init();
  for (int i = 0; i < cdr_src_num; ++i) fs::create_directories(cdr_src_set[i].csvPath);
  cdr_src& report_src = cdr_src_set[cdr_sys_set[SysOf(320)].cdrSrcNo];
  cdr_src& csv_src = cdr_src_set[cdr_sys_set[SysOf(330)].cdrSrcNo];
  ASSERT_EQ(create_dat_for_qmt1(&report_src), 0) << Log();
  ASSERT_EQ(create_csv(&csv_src), 0) << Log();
  const std::string report = std::string(report_src.csvPath) + "/cdrFromMSC_2009_04_20_10_00.csv";
  const std::string csv = std::string(csv_src.csvPath) + "/cdrFromPPS_2009_04_20_10_00.csv";
  EXPECT_EQ(ReadFile(report), omctest::ExportedReport(msc.rows, report, "2009-04-20 10:16:01"));
  EXPECT_EQ(ReadFile(csv), omctest::ExportedCsv(pps.rows));
  EXPECT_THAT(Log(), HasSubstr("[SQL]:select key_sys_id,instance,`recordType`,`servedIMSI`,`order`,"));
}

// Every record stored appears in exactly one exported file, and none is
// cleared before its export has run, across midnight: records collected
// as they are released, a backlog released at 22:40 that an unreachable
// element delivers at 23:30, and records released in the last seconds of
// the day that are collected after midnight. The files are the server's
// CSV exports (the MSC source set to version 0), read back whole.
TEST_F(CollectorPoll, EveryRecordIsInExactlyOneExportAcrossMidnight) {
  StartRings(882438);
  clock_.set_now(At(20, 22, 30, 0));
  Init("UPDATE CDR_DB.cdrSource SET version=0 WHERE sysTypeNo=320;"
       "INSERT INTO OMC_PUB.sysInfo VALUES (320, 2, 0, '127.0.19.3');");
  ASSERT_EQ(cdr_sys_num, 2);
  const std::string folder = cdr_src_set[0].csvPath;
  fs::create_directories(folder);
  Element& near = AddElement(0);
  Element& far = AddElement(1);
  far.answers = false;
  std::vector<Ring> rings;
  auto released = [](int h, int m, int s) { return h * 3600 + m * 60 + s; };  // record numbers: seconds of the 20th

  rings.push_back(Fill(near, 0, "day_seconds", released(22, 29, 0), 10, 1));
  ASSERT_TRUE(UntilTail(near));
  while (clock_.now().tv_sec < At(20, 22, 41, 0)) Tick();
  rings.push_back(Fill(far, 0, "day_seconds", released(22, 40, 0), 10, 2));
  while (clock_.now().tv_sec < At(20, 23, 30, 0)) Tick();
  far.answers = true;
  ASSERT_TRUE(UntilTail(far, 1, 200));
  EXPECT_EQ(RootSql("SELECT COUNT(*) FROM CDR_DB.cdrFromMSC_23"), "10\n") << "the backlog lies in the table of 23:00";

  while (clock_.now().tv_sec < At(20, 23, 59, 40)) Tick();
  near.answers = false;
  rings.push_back(Fill(near, 10, "day_seconds", released(23, 59, 50), 10, 1));
  while (clock_.now().tv_sec < At(21, 0, 0, 5)) Tick();
  near.answers = true;
  ASSERT_TRUE(UntilTail(near, 2, 200));
  EXPECT_EQ(RootSql("SELECT COUNT(*) FROM CDR_DB.cdrFromMSC_00"), "10\n") << "23:59:50 on lies in the table of 0:00";
  rings.push_back(Fill(near, 20, "day_seconds", released(24, 20, 0), 5, 1));
  ASSERT_TRUE(UntilTail(near, 3, 200));
  while (clock_.now().tv_sec < At(21, 1, 10, 0)) Tick();

  std::map<std::string, int> stored, exported;
  for (const Ring& r : rings)
    for (const std::string& row : Lines(r.rows)) stored[row.substr(0, row.find('\t', row.find('\t') + 1))] = 0;
  for (const auto& [name, text] : omctest::FilesIn(folder))
    for (const std::string& row : Lines(text)) ++exported[row.substr(0, row.find('\t', row.find('\t') + 1))];
  for (auto& [key, n] : stored) n = exported.count(key) ? exported[key] : 0;
  std::map<std::string, int> once;
  for (const auto& [key, n] : stored) once[key] = 1;
  EXPECT_EQ(stored, once) << "records and the number of files holding them";
  EXPECT_EQ(exported.size(), stored.size());
  // Everything exported has been cleared by the clearing at 01:05 (the
  // server's day is later than the records').
  EXPECT_EQ(RootSql("SELECT COUNT(*) FROM CDR_DB.cdrFromMSC_22"), "0\n");
  EXPECT_EQ(RootSql("SELECT COUNT(*) FROM CDR_DB.cdrFromMSC_23"), "0\n");
  EXPECT_EQ(RootSql("SELECT COUNT(*) FROM CDR_DB.cdrFromMSC_00"), "0\n");
}

// ---------------------------------------------------------------- the tick

// While the OMC host's status does not allow polling, no request goes out
// and every element keeps its state, but the heartbeat, the export
// scheduler and the SQL flush still run.
TEST_F(CollectorPoll, TheOmcStatusGatesThePollingOnly) {
  StartRings(882427);
  Init();
  Element& e = AddElement(0);
  Ring ring = Fill(e, 0, "msc", 1, 5, 1);
  ASSERT_TRUE(TickUntil([&] { return !e.info_ids.empty(); }, 5));
  RootSql("UPDATE OMC_PUB.sysStat SET detailStat=CONCAT(REPEAT('0', 52), '04') WHERE sysNo=1");
  const int state = cdr_sys_set[0].state;
  send_sql_comm("UPDATE OMC_PUB.sysStat SET subSysNo=0 WHERE sysNo=1");
  clock_.set_now(At(20, 10, 44, 50));  // the export boundary 10:45 is passed while gated
  prev_time = static_cast<unsigned>(At(20, 10, 44, 50));
  heartbeats_.clear();
  Tick(20);
  EXPECT_EQ(e.info_ids.size(), 1u);
  EXPECT_TRUE(e.reads.empty());
  EXPECT_EQ(cdr_sys_set[0].state, state);
  EXPECT_EQ(cdr_sys_set[0].retry, 0);
  EXPECT_EQ(snmp_msg_num, 0) << "the answer waits in the transport's ring";
  EXPECT_GE(heartbeats_.size(), 3u);
  EXPECT_EQ(sql_comm_buffer.commNum, 0);
  EXPECT_THAT(Log(), HasSubstr("[INFO][send_sql_comm]:Excute 1 SQL commands"));
  EXPECT_THAT(Log(), HasSubstr("10:45:00: [INFO][cdr_clock_timer]:prepare to create csv file\n"));

  RootSql("UPDATE OMC_PUB.sysStat SET detailStat=CONCAT(REPEAT('0', 52), '07') WHERE sysNo=1");
  ASSERT_TRUE(UntilTail(e, 1, 20));
  EXPECT_EQ(e.info_ids.size(), 1u) << "the answer in flight was taken";
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
}

// The clock: a step back skips the tick's work, a jump of more than 30
// seconds is logged and used; the system list is read again after more
// than 60 seconds, and a new element is polled.
TEST_F(CollectorPoll, ClockStepsAndTheReloadOfTheSystemList) {
  StartRings(882429);
  Init();
  Element& e = AddElement(0);
  Tick(3);
  const size_t info = e.info_ids.size();
  clock_.advance(-10);
  cdr_timer();
  Serve();
  EXPECT_THAT(Log(), HasSubstr("[ERR][cdr_timer]: The system time may be changed\n"));
  EXPECT_EQ(prev_time, curr_time);
  EXPECT_EQ(e.info_ids.size(), info);
  clock_.advance(40);
  cdr_timer();
  Serve();
  EXPECT_THAT(Log(), HasSubstr("[ERR][cdr_timer]: The previous timer consume too much time or the system my be "
                               "changed\n"));

  RootSql("INSERT INTO OMC_PUB.sysInfo VALUES (320, 7, 0, '127.0.19.7')");
  update_sys_timeout = 0;
  Tick(60);
  EXPECT_EQ(cdr_sys_num, 1);
  Tick();
  ASSERT_EQ(cdr_sys_num, 2);
  EXPECT_THAT(Log(), HasSubstr("[INFO][load_sys_info]:Connect to system, sysTypeNo=320, sysNo=7, subSysNo=0, "
                               "ip=127.0.19.7\n"));
  Element& added = AddElement(1);
  Ring ring = Fill(added, 0, "msc", 1, 3, 7);
  ASSERT_TRUE(UntilTail(added, 1, 40));
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
}

// More than 255 empty variables: both pointers of the element are set to 0.
TEST_F(CollectorPoll, ManyEmptyRecordsResetTheElementsPointers) {
  StartRings(882431);
  Init();
  Element& e = AddElement(0);
  e.head = 1000;
  ASSERT_TRUE(TickUntil([&] { return e.resets == 1; }, 200));
  EXPECT_EQ(e.reads.size(), 16u);
  EXPECT_EQ(Count(Log(), "[WARN][cdr_process]:No such instance or zero var"), 256);
  EXPECT_EQ(e.head, 0u);
  EXPECT_EQ(e.tail, 0u);
  EXPECT_EQ(cdr_sys_set[0].error, 0);
  Tick();
  EXPECT_EQ(cdr_sys_set[0].state, CDR_STATE_IDLE);
}

// The reload of the system list that a lock held elsewhere refuses (an
// operator's LOCK TABLES of OMC_PUB.sysInfo) keeps the elements known,
// which go on being polled: it is logged, alarmed once as a stop of
// storage, and made again at the next reload, which then adds what sysInfo
// gained meanwhile. The tick waits for the lock once.
TEST_F(CollectorPoll, AReloadOfTheSystemListThatALockRefusesKeepsTheList) {
  StartRings(882499);
  Init("DELETE FROM OMC_PUB.sysAlarmLog;");
  Element& e = AddElement(0);
  Fill(e, 0, "msc", 1, 10, 1);
  ASSERT_TRUE(UntilTail(e));
  RootSql("INSERT INTO OMC_PUB.sysInfo VALUES (320, 2, 0, '127.0.19.3')");
  {
    omctest::HeldLock lock({"LOCK TABLES OMC_PUB.sysInfo WRITE"});
    update_sys_timeout = CDR_RELOAD_SYS_EVERY;  // the reload comes at the next tick
    Fill(e, 10, "msc", 11, 5, 1);
    EXPECT_LE(LongestTick(3), kAboutOneLockWait);
    EXPECT_EQ(cdr_sys_num, 1);
    EXPECT_THAT(Log(),
                HasSubstr("[ERR 1205][load_sys_info]:SELECT sysTypeNo,sysNo,subSysNo,ip FROM OMC_PUB.sysInfo\n"));
    EXPECT_THAT(Log(), HasSubstr("[ERR][load_sys_info]:Keep the 1 systems known, the list is read again in 60 "
                                 "seconds\n"));
    ASSERT_TRUE(UntilTail(e, 2, 30)) << "the element known is polled on";
    EXPECT_EQ(e.tails_written.back(), 15u);
    update_sys_timeout = CDR_RELOAD_SYS_EVERY;  // another reload under the lock, not alarmed again
    Tick();
    EXPECT_GE(Count(Log(), "[ERR][load_sys_info]:Keep the 1 systems known"), 2);
  }
  EXPECT_EQ(RootSql("SELECT compCode, alarmCode, COUNT(*) FROM OMC_PUB.sysAlarmLog GROUP BY 1, 2"), "2\t99\t1\n");
  update_sys_timeout = CDR_RELOAD_SYS_EVERY;
  Tick();
  EXPECT_EQ(cdr_sys_num, 2);
}

// A standby that takes over while a lock held elsewhere holds the read
// positions (an operator's LOCK TABLES of CDR_DB.cdrReadPosition) holds no
// tick much longer than one lock wait: once a position read was refused,
// the others wait for a later tick (the elements rest meanwhile), and so
// does the recovery of the folder. The positions that cannot be read are
// alarmed once; no element is polled before its position is read, and
// each reads on from its own once the lock is let go.
TEST_F(CollectorPoll, ATakeoverUnderALockOnTheReadPositionsHoldsNoTickLong) {
  StartRings(882501);
  const std::string folder = dir_.string() + "/cdrFromMSC";
  fs::create_directories(folder);
  MysqlPtr other = HoldExportLock(folder);
  std::string systems;
  for (int i = 1; i <= 8; ++i)
    systems += std::string(i > 1 ? "," : "") + "(320," + std::to_string(i) + ",0,'127.0.19." +
               std::to_string(i + 1) + "')";
  Init("DELETE FROM OMC_PUB.sysInfo; INSERT INTO OMC_PUB.sysInfo VALUES " + systems +
       "; DELETE FROM OMC_PUB.sysAlarmLog; INSERT INTO CDR_DB.cdrReadPosition VALUES (320,3,0,'cdrFromMSC',2,0)");
  ASSERT_EQ(cdr_sys_num, 8);
  std::vector<Element*> es;
  for (int i = 0; i < 8; ++i) {
    Element& e = AddElement(i);
    Fill(e, 0, "msc", 1, 5, i + 1);
    es.push_back(&e);
  }
  Tick(3);
  {
    omctest::HeldLock lock({"LOCK TABLES CDR_DB.cdrReadPosition WRITE"});
    other.reset();  // the other collector stops
    ASSERT_TRUE(UntilExportLockFree(folder));
    EXPECT_LE(LongestTick(8), kAboutOneLockWait);
    for (const Element* e : es) EXPECT_TRUE(e->info_ids.empty()) << "not polled from its tail";
    EXPECT_EQ(RootSql("SELECT compCode, alarmCode, COUNT(*) FROM OMC_PUB.sysAlarmLog GROUP BY 1, 2"), "2\t99\t1\n");
  }
  ASSERT_TRUE(TickUntil([&] {
    return std::all_of(es.begin(), es.end(), [](const Element* e) { return !e->tails_written.empty(); });
  }, 60));
  EXPECT_EQ(es[2]->reads.front(), Range(2, 5)) << "from its own position";
  EXPECT_EQ(es[0]->reads.front(), Range(0, 5));
}

// An alarm whose table a lock held elsewhere holds (an operator's LOCK
// TABLES of OMC_PUB.sysAlarmLog) is kept, not lost: a later tick writes
// its row once the lock is let go. The tick that raised it waits for the
// lock once; the kept alarms are tried again every CDR_SQL_RETRY_AFTER
// seconds, as the first work of a tick.
TEST_F(CollectorPoll, AlarmsALockKeepsFromTheirTableAreWrittenLater) {
  StartRings(882503);
  Init("DELETE FROM OMC_PUB.sysAlarmLog;");
  Element& e = AddElement(0);
  Fill(e, 0, "msc", 1, 10, 1);
  e.sets = Element::Sets::refuse;
  const std::string refused = "The element refused the tail 10";
  {
    omctest::HeldLock lock({"LOCK TABLES OMC_PUB.sysAlarmLog WRITE"});
    EXPECT_LE(LongestTick(40, [&] { return Count(Log(), refused) > 0; }), kAboutOneLockWait);
    ASSERT_EQ(Count(Log(), refused), 1);
    EXPECT_LE(LongestTick(2 * CDR_SQL_RETRY_AFTER), kAboutOneLockWait);
    EXPECT_EQ(omcdb_kept_alarms(), 1);
  }
  Tick(CDR_SQL_RETRY_AFTER + 1);
  EXPECT_EQ(omcdb_kept_alarms(), 0);
  EXPECT_EQ(RootSql("SELECT compCode, alarmCode, COUNT(*) FROM OMC_PUB.sysAlarmLog GROUP BY 1, 2"), "3\t1\t1\n");
  EXPECT_EQ(RootSql("SELECT YEAR(alarmTime) FROM OMC_PUB.sysAlarmLog"), "2009\n") << "the time it was raised";
}

}  // namespace
