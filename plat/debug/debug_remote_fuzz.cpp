// Fuzzes the console's handling of the agents' answers: a get, set, create,
// list or mailbox request (get or set) on the sample port table is started
// on two hosts, and every request the console puts on the ring is answered
// with the request itself turned into a Response and changed as the input
// says (bindings added, dropped or rewritten, other types, values, error
// status, request id, sender, version), or with raw octets. Input: the
// scenario octet (bits 0-2 the request, bit 3 one host or both), then per
// answer a change record (see answer()).
//
// Checked: every request goes to a host of the target list on the agents'
// port; a SET carries exactly the one binding of the GET it follows (its
// OID as asked, whatever the answer carried); a GET of the list or the
// mailbox asks only for instances of the current leaf; the console's rings
// keep their indices in range.
#include <fstream>
#include <string>
#include <vector>

#include "debug_fuzz_console.h"

namespace {

using debug_fuzz::check;

constexpr int kMaxAnswers = 24;
constexpr int kMaxSteps = 400;
const char kHosts[] = "omcPort_0_1 alpha;127.0.22.2\nomcPort_0_2 beta;127.0.22.3\n";
const char* const kCommands[] = {"get #1", "set #1.speed=500", "create #4", "list 0-3", "delete #2", "list -e 0-20"};
constexpr int kMailboxGet = 6, kMailboxSet = 7;

std::string g_dir;
mib_node* g_leaf;

// The input read front to back, so that seeds are easy to write; past its
// end every read gives 0.
struct Reader {
  const uint8_t* p;
  size_t left;
  uint8_t byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
  uint32_t u32() { return static_cast<uint32_t>(byte()) << 24 | byte() << 16 | byte() << 8 | byte(); }
  std::string bytes(size_t n) {
    n = std::min(n, left);
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return s;
  }
};

// The console's last GET to each host: a SET must follow it.
struct Asked {
  uint32_t ip = 0;
  std::vector<DWORD> oid;
};
std::vector<Asked> g_asked;

std::vector<DWORD> oid_of(const var_list& v) {
  return std::vector<DWORD>(v.oid, v.oid + std::min<int>(v.oidlen, SNMP_MAX_OID));
}

void check_request(const message_list& m, const snmp_pdu& q) {
  check(m.msgDstPort == DEBUG_SNMP_AGENT_PORT);
  check(m.msgDstIP == inet_addr("127.0.22.2") || m.msgDstIP == inet_addr("127.0.22.3"));
  check(q.var_num >= 1);
  if (q.pdu_type == PDU_SET) {
    check(q.var_num == 1);
    bool follows_get = false;
    for (const Asked& a : g_asked) follows_get |= a.ip == m.msgDstIP && a.oid == oid_of(q.var[0]);
    check(follows_get);
    return;
  }
  check(q.pdu_type == PDU_GET);
  std::erase_if(g_asked, [&](const Asked& a) { return a.ip == m.msgDstIP; });
  g_asked.push_back({m.msgDstIP, oid_of(q.var[0])});
  for (int i = 0; i < q.var_num; ++i) {
    const var_list& v = q.var[i];
    check(v.oidlen == g_leaf->oid_len + 1 && std::equal(g_leaf->oid, g_leaf->oid + g_leaf->oid_len, v.oid));
  }
}

// One answer to request q (sent as m), as the next change record says.
// Record: flags, then by flag: [0x80 raw: length (2 octets), the octets]
// [0x04 request id: 0 one less, 1 one more] [0x08 PDU type] [0x10 error
// status, error index] [0x20 binding count], then per binding: how (0 as
// asked, 1 another last sub-identifier (4 octets), 2 cut to a length, 3 one
// more sub-identifier), type (0: OCTET STRING), value length (at most 64),
// value octets. Flags 0x01 another sender, 0x02 another port, 0x40 SNMPv1.
void answer(Reader& in, const message_list& m, const snmp_pdu& q) {
  const uint8_t flags = in.byte();
  message_list out{};
  out.msgSrcIP = flags & 0x01 ? inet_addr("127.0.22.9") : m.msgDstIP;
  out.msgSrcPort = flags & 0x02 ? 16161 : m.msgDstPort;
  out.msgDstIP = m.msgSrcIP;
  out.msgDstPort = DEBUG_SNMP_LOCAL_PORT;
  if (flags & 0x80) {
    const size_t len = (static_cast<size_t>(in.byte()) << 8 | in.byte()) % (MSG_CONTENT_MAX + 1);
    const std::string raw = in.bytes(len);
    out.msgLength = static_cast<uint16_t>(raw.size());
    memcpy(out.msgContent, raw.data(), raw.size());
  } else {
    auto p = std::make_unique<snmp_pdu>();
    memcpy(p.get(), &q, sizeof q);
    p->pdu_type = PDU_RESPONSE;
    if (flags & 0x04) p->request_id += in.byte() & 1 ? 1 : -1;
    if (flags & 0x08) p->pdu_type = in.byte() % 9;
    if (flags & 0x10) {
      p->error_status = in.byte();
      p->error_index = in.byte();
    }
    if (flags & 0x20) p->var_num = in.byte() % (SNMP_MAX_VARS + 1);
    for (int i = 0; i < p->var_num; ++i) {
      var_list& v = p->var[i];
      if (i >= q.var_num) v = q.var[q.var_num - 1];  // an extra binding: the last one's neighbour
      switch (in.byte() % 4) {
        case 1: v.oid[v.oidlen - 1] = in.u32(); break;
        case 2: v.oidlen = static_cast<uint8_t>(1 + in.byte() % v.oidlen); break;
        case 3:
          if (v.oidlen < SNMP_MAX_OID) v.oid[v.oidlen++] = in.byte();
          break;
        default: break;
      }
      const uint8_t type = in.byte();
      v.vartype = type == 0 ? 0x04 : type;
      const std::string value = in.bytes(in.byte() % 65);
      v.msglen = static_cast<int16_t>(value.size());
      memcpy(v.msg, value.data(), value.size());
    }
    snmpVersion = flags & 0x40 ? 0 : 1;
    const int n = build_snmpmsg(out.msgContent, p.get(), out.msgSrcIP, out.msgSrcPort);
    snmpVersion = 1;
    if (n <= 0) return;
    out.msgLength = static_cast<uint16_t>(n);
  }
  check(iptrWriteMsg(&rizedad_shm_ptr->msgPortIn[DEBUG_SNMP_LOCAL_PORT - IPTR_PORT_BASE], &out, IPTR_IN_SLOTS) >= 0);
}

void start_mailbox(BYTE state) {
  debug_snmp_agent& s = debug_snmp_agent_buf[0];
  memset(&s, 0, sizeof s);
  memcpy(s.oid, g_leaf->oid, sizeof(DWORD) * g_leaf->oid_len);
  s.oid[g_leaf->oid_len] = 1;
  s.oid_len = static_cast<BYTE>(g_leaf->oid_len + 1);
  s.total_instance = 1;
  s.total_field = static_cast<BYTE>(g_leaf->total_child_nodes);
  s.cmm_state = state;
}

bool at_rest() {
  return list_flag == 0 && get_state == 0 && set_state == 0 && debug_remark_flag == 0 &&
         snmp_agent_flag == AGENT_NONE && !compute_fields_showing();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (g_dir = debug_fuzz::console_start("omc_remote_fuzz"), true);
  (void)ready;
  if (size < 1) return 0;
  debug_fuzz::InRunFolder folder(g_dir);
  Reader in{data, size};
  const uint8_t scenario = in.byte();

  debug_fuzz::console_reset();
  g_asked.clear();
  std::ofstream(g_dir + DEBUG_HOST_FILE, std::ios::trunc) << kHosts;
  register_host(g_dir.c_str());
  debug_fuzz::type_line("cfg");
  debug_fuzz::type_line("cd 1.3.2.1.1");
  g_leaf = mib_curr_node;
  check(g_leaf != nullptr && mib_is_leaf(g_leaf));
  list_once = 1;
  list_flag = 0;
  list_field = g_leaf->total_child_nodes;
  debug_cfg_end = 1;
  for (instance_mark& m : curr_instance_arr) m = instance_mark{};
  curr_instance_arr[1].eable = 1;
  if (scenario & 0x08) debug_fuzz::type_line("select 2");

  const int what = scenario & 0x07;
  if (what == kMailboxGet || what == kMailboxSet) {
    start_mailbox(what == kMailboxGet ? AGENT_GET : AGENT_SET);
  } else {
    debug_fuzz::type_line(kCommands[what % 6]);
  }

  int answers = 0;
  for (int step = 0; step < kMaxSteps; ++step) {
    // Once the input is used up, unanswered requests time out at once.
    if (in.left == 0 || answers >= kMaxAnswers) t5s_flag = DEBUG_TIME_OUT - 1;
    debug_slow_work();
    debug_fuzz::check_console_rings();
    debug_ascii_out_pt = debug_ascii_out_ph;  // the screen is not looked at
    message_list m;
    while (iptrReadMsg(&rizedad_shm_ptr->msgPortOut, &m, IPTR_OUT_SLOTS) == 0) {
      auto q = std::make_unique<snmp_pdu>();
      memset(q.get(), 0, sizeof(snmp_pdu));
      BYTE status = 0;
      check(scan_snmpmsg(m.msgContent, m.msgLength, q.get(), &status) == 1);
      check_request(m, *q);
      if (answers < kMaxAnswers && in.left > 0) {
        ++answers;
        answer(in, m, *q);
      }
    }
    if (at_rest() && step > 2) break;
  }
  debug_fuzz::console_end();
  return 0;
}
