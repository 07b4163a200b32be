// SNMP engine: the SNMPv3 engine table and the localized keys of its
// entries.
#include <arpa/inet.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "clock.h"
#include "pub_fmt.h"
#include "snmp.h"
#include "snmp_internal.h"
#include "snmpdebug.h"
#include "snmpv3AuthCry.h"

using namespace snmp_internal;

snmpV3SecurityPara v3_engine[SNMP_V3_ENGINES];
snmpV3SecurityPara manager_engine;

namespace {

struct EngineTableState {
  // msgIDs of this life: how many were drawn, from where (drawn at random
  // once a life, so that a life whose boots could not be kept still seldom
  // meets an earlier one's).
  uint32_t msgs = 0;
  uint32_t msg_start = 0;
  uint32_t msg_start_drawn_in = 0;
  // Whether an entry's key was derived; an empty password derives none.
  bool auth_ready[SNMP_V3_ENGINES] = {};
  bool priv_ready[SNMP_V3_ENGINES] = {};
  // Whether the entry's element was said to send an engine id of another
  // length.
  bool said_id_length[SNMP_V3_ENGINES] = {};
  // The last authenticated answer taken for each entry: from where, and
  // when (monotonic).
  struct Answered {
    uint32_t ip;
    uint16_t port;
    time_t at;
    bool any;
  } answered[SNMP_V3_ENGINES] = {};
  struct Request {
    bool used;
    uint32_t msgID;
    int entry;
    uint32_t ip;
    uint16_t port;
    uint16_t local_port;  // the port it left from; 0 while not known
    time_t at;            // monotonic
  } requests[OUTSTANDING_REQUESTS] = {};
  // Each entry's passwords hashed (Ku of RFC 3414 A.2.1, what a key costs),
  // ready to be localized to any engine at the cost of one short digest.
  uint8_t ku_auth[SNMP_V3_ENGINES][USM_KEY_LEN] = {};
  uint8_t ku_priv[SNMP_V3_ENGINES][USM_KEY_LEN] = {};
  // Whether the entry's engine id (`learned_id`) was learned from an
  // unauthenticated Report and no authenticated message of that engine under
  // the entry has confirmed it yet: such an id is provisional, not one the
  // entry names, and discovery may replace it.
  bool unconfirmed[SNMP_V3_ENGINES] = {};
  uint8_t learned_id[SNMP_V3_ENGINES][SNMP_V3_ENGINE_ID_LEN] = {};
  // Whether the entry's engine id was learned from a Report (confirmed
  // since or not) rather than given by snmp.conf.
  bool learned[SNMP_V3_ENGINES] = {};
  // Pairs of entries for different addresses found holding one engine id:
  // said once.
  bool said_conflict[SNMP_V3_ENGINES][SNMP_V3_ENGINES] = {};
  // What we know of the boots and time of the engines whose authenticated
  // traps and answers were checked with one password: a row per hashed
  // authentication password (notion_row), so that what one password's
  // holder sends never moves, pins or takes the place of what another's
  // keys told, while entries that share a password (the same keys for any
  // engine) share what it told. The latest boots and time heard, when
  // (monotonic), and the msgIDs heard at that boots and time. `vouched`:
  // the boots and time an authenticated answer to a request of ours in this
  // life told, and when (monotonic). `past`: the engine was followed back
  // to an earlier boots or time (it lost its saved state); the life it
  // left sent messages at `past_boots` up to `past_time` at most
  // (follow_back): authentic, and ahead of what the new life sends.
  struct Notion {
    bool known;
    bool vouched;
    uint8_t engine[SNMP_V3_ENGINE_ID_LEN];
    uint32_t boots;
    uint32_t time;
    time_t at;
    uint8_t heard;  // msgIDs in `msg_ids`
    uint32_t msg_ids[NOTION_MSG_IDS];
    uint32_t vouched_boots;
    uint32_t vouched_time;
    time_t vouched_at;
    bool past;
    uint32_t past_boots;
    uint32_t past_time;
  } notion[SNMP_V3_ENGINES][NOTIONS_PER_ENTRY] = {};
  // Traps refused because the entries naming their engine have other
  // users: the pairs already said.
  struct Said {
    uint8_t engine[SNMP_V3_ENGINE_ID_LEN];
    char user[SNMP_V3_TEXT_LEN + 1];
  } said_other_users[SAID_PAIRS] = {};
  int said_count = 0;
  int said_next = 0;
};
EngineTableState table;

// The lives of this process: a forked child is a life of its own and draws
// its starting places again. Counted by the fork itself, so that no message
// pays for a look at the process id.
uint32_t life = 1;
[[maybe_unused]] const int life_counted = pthread_atfork(nullptr, nullptr, [] { ++life; });

const uint8_t no_key[USM_KEY_LEN] = {};

// Ku of one password and its key for the engine `engineID`; no key at all
// for an empty password.
bool localize(const char* password, size_t size, const uint8_t* engineID, uint8_t* ku, uint8_t* key) {
  std::string_view pw = field_text(password, size);
  if (password_to_ku_md5(reinterpret_cast<const uint8_t*>(pw.data()), static_cast<int>(pw.size()), ku) == 1) {
    localize_ku_md5(ku, engineID, SNMP_V3_ENGINE_ID_LEN, key);
    return true;
  }
  explicit_bzero(ku, USM_KEY_LEN);
  std::memset(key, 0, USM_KEY_LEN);
  return false;
}

void localize_entry(int i) {
  snmpV3SecurityPara& e = v3_engine[i];
  table.auth_ready[i] = localize(e.authPassword, sizeof e.authPassword, e.securityEngineID, table.ku_auth[i], e.authKey);
  table.priv_ready[i] =
      localize(e.privacyPassword, sizeof e.privacyPassword, e.securityEngineID, table.ku_priv[i], e.privacyKey);
}

}  // namespace

int load_engine_para(snmp_pdu* engine, uint32_t ip, uint16_t port) {
  const int chosen = engine_entry_for(ip, port);
  if (chosen < 0) return -1;
  fill_engine_para(engine, chosen);
  return 0;
}

namespace snmp_internal {

int engine_entry_for(uint32_t ip, uint16_t port) {
  int exact = -1, address = -1, fallback = -1;
  for (int i = 0; i < SNMP_V3_ENGINES && exact < 0; ++i) {
    const snmpV3SecurityPara& e = v3_engine[i];
    if (e.engineType == ENGINE_REMOTE_PEER && e.remote_ip == ip) {
      if (e.remote_port == 0)
        address = i;
      else if (e.remote_port == port)
        exact = i;
    } else if (e.engineType == ENGINE_REMOTE_DEFAULT) {
      fallback = i;
    }
  }
  return exact >= 0 ? exact : address >= 0 ? address : fallback;
}

uint32_t msg_id(uint32_t boots, uint32_t start, uint32_t n) {
  constexpr uint32_t counter = (1u << MSG_ID_COUNTER_BITS) - 1;
  return ((boots << MSG_ID_COUNTER_BITS) | ((start + n) & counter)) & MAX_MSG_ID;
}

void fill_engine_para(snmp_pdu* engine, int index) {
  static const snmpV3SecurityPara no_user{};  // no entry: no user, no security
  const snmpV3SecurityPara& e = in_table(index) ? v3_engine[index] : no_user;

  engine->msgVersion = 3;
  HeaderData& h = engine->msgGlobalData;
  h.seqFlag = 15;
  draw_for_this_life(&table.msg_start, &table.msg_start_drawn_in);
  h.msgID = msg_id(manager_engine.boots, table.msg_start, table.msgs++);
  h.msgMaxSize = 1600;
  h.msgFlags = e.securityLevel;
  h.msgSecurityModel = 3;  // USM

  UsmSecurityParameters& usm = engine->msgSecurityParameters;
  usm.seqFlag = 255;
  static_assert(sizeof usm.msgAuthoritativeEngineID == sizeof e.securityEngineID);
  std::memcpy(usm.msgAuthoritativeEngineID, e.securityEngineID, sizeof e.securityEngineID);
  std::memset(usm.msgUserName, 0, sizeof usm.msgUserName);
  std::memcpy(usm.msgUserName, e.securityUserName, strnlen(e.securityUserName, sizeof usm.msgUserName - 1));
  usm.msgAuthoritativeEngineBoots = e.boots;
  usm.msgAuthoritativeEngineTime = e.authInTime;

  ScopedPDU& scoped = engine->msgData.plaintext;
  scoped.seqFlag = 15;
  static_assert(sizeof scoped.contextEngineID == sizeof e.contextEngineID);
  std::memcpy(scoped.contextEngineID, e.contextEngineID, sizeof e.contextEngineID);
  std::memset(scoped.contextName, 0, sizeof scoped.contextName);
  std::memcpy(scoped.contextName, e.contextName, strnlen(e.contextName, sizeof scoped.contextName - 1));
}

}  // namespace snmp_internal

int find_engine(const char* userName) {
  for (int i = 0; i < SNMP_V3_ENGINES; ++i)
    if (same_user(v3_engine[i], userName)) return i;
  return -1;
}

int find_engine_server(const char* userName, uint32_t /*ip*/) {
  for (int i = 0; i < SNMP_V3_ENGINES; ++i)
    if (v3_engine[i].engineType == ENGINE_REMOTE_PEER && same_user(v3_engine[i], userName)) return i;
  return -1;
}

namespace snmp_internal {
void release_ids_configured_elsewhere();
}  // namespace snmp_internal

void init_engine_para() {
  // An id the configuration gives is named; one an entry learned without
  // authentication and still holds (no engineID= line) stays provisional.
  for (int i = 0; i < SNMP_V3_ENGINES; ++i) {
    const bool kept = same_engine(v3_engine[i].securityEngineID, table.learned_id[i]);
    table.unconfirmed[i] = table.unconfirmed[i] && kept;
    table.learned[i] = table.learned[i] && kept;
  }
  std::memset(table.said_id_length, 0, sizeof table.said_id_length);
  release_ids_configured_elsewhere();
  for (int i = 0; i < SNMP_V3_ENGINES; ++i) {
    if (v3_engine[i].securityUserName[0] != '\0') {
      localize_entry(i);
    } else {
      table.auth_ready[i] = table.priv_ready[i] = false;  // a free (or refused) entry has no keys
      explicit_bzero(table.ku_auth[i], USM_KEY_LEN);
      explicit_bzero(table.ku_priv[i], USM_KEY_LEN);
    }
  }
}

int init_engine(const char* engine_name) {
  for (int i = 0; i < SNMP_V3_ENGINES; ++i)
    if (same_user(v3_engine[i], engine_name)) localize_entry(i);
  return 1;
}

void update_engine_authtime() {
  for (snmpV3SecurityPara& e : v3_engine)
    if (e.securityUserName[0] != '\0') e.authInTime++;
  manager_engine.authInTime++;
}

namespace snmp_internal {

namespace {
// The first ten sub-identifiers of the Reports that teach a remote engine.
const uint32_t usm_unknown_engine_ids[10] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 4};
const uint32_t usm_not_in_time_windows[10] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 2};

bool report_of(const snmp_pdu& pdu, const uint32_t (&oid)[10]) {
  if (pdu.pdu_type != PDU_REPORT || pdu.var_num == 0 || pdu.var[0].oidlen < 10) return false;
  return std::memcmp(pdu.var[0].oid, oid, sizeof oid) == 0;
}

// A request outstanding for that answer, or null.
EngineTableState::Request* request_of(uint32_t msgID, const Sender& from) {
  const time_t now = omc_monotonic();
  for (EngineTableState::Request& r : table.requests)
    if (r.used && r.msgID == msgID && r.ip == from.ip && r.port == from.port && now - r.at <= REQUEST_LIFETIME &&
        (r.local_port == 0 || from.local_port == 0 || r.local_port == from.local_port))
      return &r;
  return nullptr;
}

// Whether the peer at `ip` has an entry of `user` of its own.
bool peer_has_user(const char* user, uint32_t ip) {
  for (const snmpV3SecurityPara& e : v3_engine)
    if (e.engineType == ENGINE_REMOTE_PEER && e.remote_ip == ip && same_user(e, user)) return true;
  return false;
}

// Whether entry `e` of `user` may check what comes from `ip` (0: no sender
// known): a remote engine of one peer only what comes from that peer's
// address, never another element's messages, whoever holds its password;
// and, for messages of another engine than ours, an entry bound to no peer
// only what comes from a peer that has no entry of that user of its own.
bool may_check(const snmpV3SecurityPara& e, const char* user, const char* engine_id, uint32_t ip) {
  if (ip == 0) return true;
  if (e.engineType == ENGINE_REMOTE_PEER) return e.remote_ip == ip;
  return our_engine(engine_id) || !peer_has_user(user, ip);
}

// The row of notions of entry `entry`'s password: that of the first entry
// with the same hashed authentication password (whose keys for any engine
// are the same), -1 for no entry.
int notion_row(int entry) {
  if (!in_table(entry)) return -1;
  if (!table.auth_ready[entry]) return entry;
  for (int i = 0; i < entry; ++i)
    if (table.auth_ready[i] && std::memcmp(table.ku_auth[i], table.ku_auth[entry], USM_KEY_LEN) == 0) return i;
  return entry;
}

// The notions of the engines an entry of row `row` names are never given
// up for the other engines its password checks traps of: else enough
// traps under made-up engine ids would make us forget them, and take their
// old traps again.
bool pinned(int row, const EngineTableState::Notion& n) {
  for (int i = 0; i < SNMP_V3_ENGINES; ++i) {
    const snmpV3SecurityPara& e = v3_engine[i];
    if (!engine_id_unknown(e) && same_engine(n.engine, e.securityEngineID) && notion_row(i) == row) return true;
  }
  return false;
}

// What entry `entry`'s password told of `engine_id`, else a slot of its row
// for it: a free one, else the row's longest unheard that may be given up;
// null when none may. `found` tells which.
EngineTableState::Notion* notion_of(int entry, const char* engine_id, bool* found) {
  EngineTableState::Notion* n = nullptr;
  *found = false;
  const int row = notion_row(entry);
  if (row < 0) return nullptr;
  for (EngineTableState::Notion& c : table.notion[row]) {
    if (c.known && same_engine(c.engine, engine_id)) {
      *found = true;
      return &c;
    }
    if (c.known && pinned(row, c)) continue;
    if (n == nullptr || (n->known && (!c.known || c.at < n->at))) n = &c;  // free, else the longest unheard
  }
  return n;
}

// A notion of the engine starts again from `boots` and `time`; what is
// known of an earlier life it was followed back from stays.
void start_notion(EngineTableState::Notion* n, const char* engine_id, uint32_t boots, uint32_t time) {
  const bool past = n->known && same_engine(n->engine, engine_id) && n->past;
  const uint32_t past_boots = n->past_boots, past_time = n->past_time;
  explicit_bzero(n, sizeof *n);
  n->known = true;
  std::memcpy(n->engine, engine_id, SNMP_V3_ENGINE_ID_LEN);
  n->boots = boots;
  n->time = time;
  n->at = omc_monotonic();
  n->past = past;
  n->past_boots = past_boots;
  n->past_time = past_time;
}

// The engine's time now, by our monotonic clock, at the boots heard last.
uint64_t estimate(const EngineTableState::Notion& n, time_t now) {
  return uint64_t{n.time} + static_cast<uint64_t>(now > n.at ? now - n.at : 0);
}

bool later(uint32_t boots, uint64_t time, uint32_t than_boots, uint64_t than_time) {
  return boots > than_boots || (boots == than_boots && time > than_time);
}

// The engine is followed back to `boots` and `time`: what its earlier
// lives sent stays authentic and lies ahead of the new life. Up to the
// boots it left, all of it (none of the new life's comes there before it
// has restarted that often); at the boots it keeps, up to where it would
// have come by now, had it run on, and the window beyond.
void follow_back(EngineTableState::Notion* n, const char* engine_id, uint32_t boots, uint32_t time, time_t now) {
  const auto reached =
      boots < n->boots ? UINT32_MAX
                       : static_cast<uint32_t>(std::min<uint64_t>(estimate(*n, now) + TIME_WINDOW, UINT32_MAX));
  if (!n->past || later(n->boots, reached, n->past_boots, n->past_time)) {
    n->past_boots = n->boots;
    n->past_time = reached;
  }
  n->past = true;
  start_notion(n, engine_id, boots, time);
}

// Whether a message at `boots` and `time` may be one of the lives before
// the one the engine was followed back to: no later than the life it left
// came (every boots below it counted one life, and so did the new life's
// boots before). Once the life we follow has passed it, nothing is.
bool shadowed(EngineTableState::Notion* n, uint32_t boots, uint32_t time, time_t now) {
  if (!n->past) return false;
  if (later(n->boots, estimate(*n, now), n->past_boots, n->past_time)) {
    n->past = false;
    return false;
  }
  return !later(boots, time, n->past_boots, n->past_time);
}

void engine_text(const void* engine_id, char (&text)[2 * SNMP_V3_ENGINE_ID_LEN + 1]) {
  BcdToAscii(text, static_cast<const uint8_t*>(engine_id), 2 * SNMP_V3_ENGINE_ID_LEN);
}

}  // namespace

bool engine_named(const char* engine_id, int except) {
  for (int i = 0; i < SNMP_V3_ENGINES; ++i) {
    const snmpV3SecurityPara& e = v3_engine[i];
    if (i != except && e.securityUserName[0] != '\0' && !engine_id_unknown(e) && !table.unconfirmed[i] &&
        same_engine(e.securityEngineID, engine_id))
      return true;
  }
  return false;
}

uint16_t time_master_port(int index) {
  return in_table(index) && v3_engine[index].remote_port != 0 ? v3_engine[index].remote_port : SNMP_AGENT_PORT;
}

int time_entry(uint32_t ip) {
  if (!snmp_time_master_allowed(ip)) return -1;
  const auto names_the_master = [ip](int i) {
    if (!in_table(i)) return false;
    const snmpV3SecurityPara& e = v3_engine[i];
    return e.securityUserName[0] != '\0' && e.engineType == ENGINE_REMOTE_PEER && e.remote_ip == ip &&
           !engine_id_unknown(e) && !table.unconfirmed[i];
  };
  // The entry for the platform agent's port comes first; else the first
  // that names the port of the master's agent and is the entry for it.
  const int at_platform_port = engine_entry_for(ip, SNMP_AGENT_PORT);
  if (names_the_master(at_platform_port)) return at_platform_port;
  for (int i = 0; i < SNMP_V3_ENGINES; ++i)
    if (names_the_master(i) && v3_engine[i].remote_port != 0 && engine_entry_for(ip, v3_engine[i].remote_port) == i)
      return i;
  return -1;
}

bool time_master_entry(int index, uint32_t ip) { return in_table(index) && time_entry(ip) == index; }

int find_user_entry(const char* user, const char* engine_id, uint32_t ip, uint16_t port) {
  int best = -1, best_rank = 0;
  for (int i = 0; i < SNMP_V3_ENGINES; ++i) {
    const snmpV3SecurityPara& e = v3_engine[i];
    if (!same_user(e, user) || !same_engine(e.securityEngineID, engine_id) || !may_check(e, user, engine_id, ip))
      continue;
    const bool bound = e.engineType == ENGINE_REMOTE_PEER && e.remote_ip == ip;
    const int rank = bound && e.remote_port != 0 && e.remote_port == port ? 3 : bound && e.remote_port == 0 ? 2 : 1;
    if (rank > best_rank) {
      best = i;
      best_rank = rank;
    }
  }
  return best;
}

int trap_entry(const char* user, const char* engine_id, uint32_t ip, uint16_t port) {
  if (engine_named(engine_id)) return -1;
  int best = -1, best_rank = 0;
  for (int i = 0; i < SNMP_V3_ENGINES; ++i) {
    const snmpV3SecurityPara& e = v3_engine[i];
    if (!same_user(e, user) || !may_check(e, user, engine_id, ip)) continue;
    const bool bound = e.engineType == ENGINE_REMOTE_PEER;
    const int rank = bound && e.remote_port != 0 && e.remote_port == port ? 3 : bound ? 2 : 1;
    if (rank > best_rank) {
      best = i;
      best_rank = rank;
    }
  }
  return best;
}

int receiving_entry(const snmp_pdu& pdu, const Sender* from, bool answers, EntryRule* rule) {
  const UsmSecurityParameters& usm = pdu.msgSecurityParameters;
  const UserName user(usm.msgUserName);
  const bool reportable = pdu.msgGlobalData.msgFlags & 0x04;
  const bool other_engine = !our_engine(usm.msgAuthoritativeEngineID);
  // Requests ask for a Report; answers never do, and come from another
  // engine: a message for our own engine is checked only with a key
  // localized to it, whatever request of ours its msgID names.
  if (answers && from != nullptr && !reportable && other_engine) {
    const int index = outstanding_entry(pdu.msgGlobalData.msgID, *from);
    if (index >= 0 && same_user(v3_engine[index], user.text) && answer_engine_ok(index, pdu)) {
      *rule = EntryRule::Answer;
      return index;
    }
  }
  const uint32_t ip = from ? from->ip : 0;
  const uint16_t port = from ? from->port : 0;
  int index = find_user_entry(user.text, usm.msgAuthoritativeEngineID, ip, port);
  *rule = EntryRule::Engine;
  if (index < 0 && !reportable && other_engine && !engine_named(usm.msgAuthoritativeEngineID)) {
    index = trap_entry(user.text, usm.msgAuthoritativeEngineID, ip, port);
    *rule = EntryRule::Trap;
  }
  if (index < 0) *rule = EntryRule::None;
  return index;
}

void localized_keys(int index, const char* engine_id, LocalizedKeys* keys) {
  keys->auth = keys->priv = {no_key, 0};
  if (!in_table(index)) return;
  if (same_engine(v3_engine[index].securityEngineID, engine_id)) {
    keys->auth = engine_auth_key(index);
    keys->priv = engine_priv_key(index);
    return;
  }
  const auto* id = reinterpret_cast<const uint8_t*>(engine_id);
  if (table.auth_ready[index] && localize_ku_md5(table.ku_auth[index], id, SNMP_V3_ENGINE_ID_LEN, keys->auth_bytes) == 1)
    keys->auth = {keys->auth_bytes, USM_KEY_LEN};
  if (table.priv_ready[index] && localize_ku_md5(table.ku_priv[index], id, SNMP_V3_ENGINE_ID_LEN, keys->priv_bytes) == 1)
    keys->priv = {keys->priv_bytes, USM_KEY_LEN};
}

void request_outstanding(uint32_t msgID, int entry, uint32_t ip, uint16_t port) {
  if (!in_table(entry)) return;
  const time_t now = omc_monotonic();
  EngineTableState::Request* slot = nullptr;
  for (EngineTableState::Request& r : table.requests) {
    if (r.used && r.msgID == msgID && r.ip == ip && r.port == port) {
      slot = &r;  // the same request again
      break;
    }
    if (slot == nullptr || (slot->used && (!r.used || r.at < slot->at))) slot = &r;  // free, else the oldest
  }
  *slot = {true, msgID, entry, ip, port, 0, now};
}

void request_sent_from(uint32_t msgID, uint32_t ip, uint16_t port, uint16_t local_port) {
  for (EngineTableState::Request& r : table.requests)
    if (r.used && r.msgID == msgID && r.ip == ip && r.port == port) r.local_port = local_port;
}

bool answered_since(int entry, uint32_t ip, uint16_t port, time_t since) {
  if (!in_table(entry)) return false;
  const EngineTableState::Answered& a = table.answered[entry];
  return a.any && a.ip == ip && a.port == port && a.at >= since;
}

int outstanding_entry(uint32_t msgID, const Sender& from, time_t* sent_at) {
  const EngineTableState::Request* r = request_of(msgID, from);
  if (r && sent_at) *sent_at = r->at;
  return r ? r->entry : -1;
}

bool answer_engine_ok(int index, const snmp_pdu& pdu) {
  if (!in_table(index)) return false;
  const snmpV3SecurityPara& e = v3_engine[index];
  const char* engine_id = pdu.msgSecurityParameters.msgAuthoritativeEngineID;
  if (same_engine(e.securityEngineID, engine_id) || engine_id_unknown(e)) return true;
  // Discovery starts again while the entry's id is provisional (what a
  // Report may teach is the learner's rule); no authenticated message of
  // another engine is an answer of this entry's element, whose key is
  // localized to its own, and an id the configuration gives or an
  // authenticated message confirmed is kept.
  return (pdu.msgGlobalData.msgFlags & 0x01) == 0 && table.unconfirmed[index];
}

void answer_taken(const snmp_pdu& pdu, const Sender& from, int entry) {
  if (pdu.msgVersion != 3 || (pdu.pdu_type != PDU_RESPONSE && pdu.pdu_type != PDU_REPORT)) return;
  if (EngineTableState::Request* r = request_of(pdu.msgGlobalData.msgID, from)) r->used = false;
  // Its digest was checked with the entry's key, localized to its engine id.
  if (pdu.msgGlobalData.msgFlags & 0x01) {
    engine_id_confirmed_by(entry, pdu.msgSecurityParameters.msgAuthoritativeEngineID, from.ip);
    if (in_table(entry)) table.answered[entry] = {from.ip, from.port, omc_monotonic(), true};
  }
}

namespace {

// Entries `a` and `b` (for different addresses) were found holding one
// engine id, which `a` holds by its element's confirmation (or by
// snmp.conf): said once for the pair, at the error mask.
void say_conflict(int a, int b, bool configured, const char* what) {
  const int lo = std::min(a, b), hi = std::max(a, b);
  if (table.said_conflict[lo][hi]) return;
  table.said_conflict[lo][hi] = true;
  char id[2 * SNMP_V3_ENGINE_ID_LEN + 1];
  engine_text(v3_engine[a].securityEngineID, id);
  char ip_a[INET_ADDRSTRLEN] = "", ip_b[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &v3_engine[a].remote_ip, ip_a, sizeof ip_a);
  inet_ntop(AF_INET, &v3_engine[b].remote_ip, ip_b, sizeof ip_b);
  snmp_debug(SNMP_LOG_ERROR,
             configured ? "Engine %s configured for engine-%d (%s:%d), engine-%d (%s:%d) %s"
                        : "Engine %s confirmed by engine-%d (%s:%d) from its own address, engine-%d (%s:%d) %s",
             id, a, ip_a, v3_engine[a].remote_port, b, ip_b, v3_engine[b].remote_port, what);
}

// Whether entries `i` and `j` are for different addresses: two remote
// engines of other peers' addresses, or one of them bound to no peer.
bool other_address(int i, int j) {
  const snmpV3SecurityPara &a = v3_engine[i], &b = v3_engine[j];
  return a.engineType != ENGINE_REMOTE_PEER || b.engineType != ENGINE_REMOTE_PEER || a.remote_ip != b.remote_ip;
}

}  // namespace

// What an entry that had learned an id another entry holds is told.
constexpr char kHeldNoMore[] = "had learned it too and holds it no more until its own element confirms it";

// An id snmp.conf gives is that entry's: an entry for another address that
// had learned it holds it no more (the administrator wrote down whose it
// is).
void release_ids_configured_elsewhere() {
  for (int i = 0; i < SNMP_V3_ENGINES; ++i) {
    const snmpV3SecurityPara& e = v3_engine[i];
    if (e.securityUserName[0] == '\0' || engine_id_unknown(e) || table.learned[i]) continue;
    for (int j = 0; j < SNMP_V3_ENGINES; ++j) {
      if (j == i || !table.learned[j] || table.unconfirmed[j] || !other_address(i, j) ||
          !same_engine(v3_engine[j].securityEngineID, e.securityEngineID))
        continue;
      say_conflict(i, j, true, kHeldNoMore);
      table.unconfirmed[j] = true;
    }
  }
}

bool engine_configured_elsewhere(const char* engine_id, int index) {
  for (int j = 0; j < SNMP_V3_ENGINES; ++j) {
    const snmpV3SecurityPara& o = v3_engine[j];
    if (j != index && o.securityUserName[0] != '\0' && !engine_id_unknown(o) && !table.learned[j] &&
        same_engine(o.securityEngineID, engine_id) && other_address(index, j))
      return true;
  }
  return false;
}

void engine_id_configured(int index) {
  if (!in_table(index)) return;
  table.unconfirmed[index] = false;
  table.learned[index] = false;
  std::memset(table.learned_id[index], 0, SNMP_V3_ENGINE_ID_LEN);
}

void engine_id_confirmed_by(int entry, const char* engine_id, uint32_t from_ip) {
  if (!in_table(entry) || engine_id_unknown(v3_engine[entry]) ||
      !same_engine(v3_engine[entry].securityEngineID, engine_id))
    return;
  // An id snmp.conf gives an entry for another address stays that entry's:
  // one learned here stays provisional, whatever confirms it.
  for (int j = 0; table.learned[entry] && j < SNMP_V3_ENGINES; ++j) {
    const snmpV3SecurityPara& o = v3_engine[j];
    if (j != entry && o.securityUserName[0] != '\0' && !table.learned[j] && other_address(entry, j) &&
        same_engine(o.securityEngineID, engine_id)) {
      say_conflict(j, entry, true, kHeldNoMore);
      table.unconfirmed[entry] = true;
      return;
    }
  }
  table.unconfirmed[entry] = false;
  // An id confirmed by the entry's own element, from its own address, is
  // that entry's: another entry that learned it (the holder of another
  // element's password can make that element's entry take any id) holds
  // it no more. It keeps it provisional, named by no one, so that its own
  // element's next authenticated word (a trap too, for an entry that sends
  // no request) confirms it again, and an unknown-engine Report of its
  // element replaces it.
  const snmpV3SecurityPara& e = v3_engine[entry];
  if (e.engineType != ENGINE_REMOTE_PEER || e.remote_ip != from_ip) return;
  for (int j = 0; j < SNMP_V3_ENGINES; ++j) {
    const snmpV3SecurityPara& o = v3_engine[j];
    if (j == entry || o.securityUserName[0] == '\0' || !same_engine(o.securityEngineID, engine_id) ||
        !other_address(entry, j) || table.unconfirmed[j])
      continue;
    if (!table.learned[j]) {
      say_conflict(entry, j, false, "is configured with it too: two elements cannot share an engine id");
      continue;
    }
    say_conflict(entry, j, false, kHeldNoMore);
    table.unconfirmed[j] = true;
  }
}

int report_learner(const snmp_pdu& pdu, const Sender& from) {
  if (pdu.msgVersion != 3 || snmpVersion != 3) return -1;
  if (!report_of(pdu, usm_unknown_engine_ids) && !report_of(pdu, usm_not_in_time_windows)) return -1;
  const int index = outstanding_entry(pdu.msgGlobalData.msgID, from);
  if (index < 0) return -1;
  const snmpV3SecurityPara& e = v3_engine[index];
  if (e.engineType != ENGINE_REMOTE_PEER || !same_user(e, UserName(pdu.msgSecurityParameters.msgUserName).text))
    return -1;
  if (e.remote_ip != from.ip || (e.remote_port != 0 && e.remote_port != from.port)) return -1;
  return index;
}

bool unknown_engine_report(const snmp_pdu& pdu) { return report_of(pdu, usm_unknown_engine_ids); }

bool engine_id_length_ok(int index, int len, const Sender& from) {
  if (len == SNMP_V3_ENGINE_ID_LEN || !in_table(index)) return true;
  if (!table.said_id_length[index]) {
    table.said_id_length[index] = true;
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.ip, ip, sizeof ip);
    snmp_debug(SNMP_LOG_ERROR,
               "Engine id of %d octets from %s:%d (engine-%d, userName = %s): only engine ids of %d octets are used, "
               "not learned",
               len, ip, from.port, index, UserName(v3_engine[index].securityUserName).text, SNMP_V3_ENGINE_ID_LEN);
  }
  return false;
}

void learn_report_time(int index, uint32_t boots, uint32_t time, const Sender& from, time_t asked_at) {
  if (!in_table(index)) return;
  snmpV3SecurityPara& e = v3_engine[index];
  if (boots < e.boots) {
    char id[2 * SNMP_V3_ENGINE_ID_LEN + 1];
    engine_text(e.securityEngineID, id);
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.ip, ip, sizeof ip);
    snmp_debug(SNMP_LOG_ERROR, "Engine %s of %s:%d lost its state: boots %u held, %u in its authenticated Report, taken",
               id, ip, from.port, e.boots, boots);
  }
  // Its traps start again from these boots too (answer_notion).
  e.boots = boots;
  e.authInTime = time;
  answer_notion(index, reinterpret_cast<const char*>(e.securityEngineID), boots, time, from, asked_at);
}

bool engine_id_provisional(int index) { return in_table(index) && table.unconfirmed[index]; }

bool engine_id_contested(int index) {
  if (!in_table(index) || !table.learned[index]) return false;
  for (int j = 0; j < SNMP_V3_ENGINES; ++j)
    if (j != index && v3_engine[j].securityUserName[0] != '\0' && other_address(index, j) &&
        same_engine(v3_engine[j].securityEngineID, v3_engine[index].securityEngineID))
      return true;
  return false;
}

void engine_id_changed(int index, bool authenticated) {
  if (!in_table(index)) return;
  table.unconfirmed[index] = !authenticated && !engine_id_unknown(v3_engine[index]);
  table.learned[index] = !engine_id_unknown(v3_engine[index]);
  std::memcpy(table.learned_id[index], v3_engine[index].securityEngineID, SNMP_V3_ENGINE_ID_LEN);
  v3_engine[index].boots = 0;
  v3_engine[index].authInTime = 0;
}

bool authority_timely(const char* engine_id, int entry, uint32_t boots, uint32_t time, uint32_t msgID,
                      bool* moved_on) {
  if (moved_on) *moved_on = false;
  if (boots >= MAX_BOOTS) return false;
  bool found = false;
  EngineTableState::Notion* n = notion_of(entry, engine_id, &found);
  if (n == nullptr) return false;  // no entry, or no room that may be given up
  if (!found) {
    start_notion(n, engine_id, boots, time);
  } else {
    if (boots < n->boots) return false;
    const time_t now = omc_monotonic();
    if (boots == n->boots && uint64_t{time} + TIME_WINDOW < estimate(*n, now)) return false;
    const bool beyond = boots == n->boots && uint64_t{time} > estimate(*n, now) + TIME_WINDOW;
    // The life an answer of its own told us of cannot be that far ahead:
    // what is comes from an earlier life at the same boots.
    if (beyond && n->vouched) return false;
    if (later(boots, time, n->boots, n->time) && shadowed(n, boots, time, now)) {
      // Ahead of the life we follow, where the life it left may have
      // been: beyond the window no message of ours; within it, one that
      // cannot be told from the new life's, taken but moving nothing, so
      // that no replay walks the notion on and shuts the new life out.
      if (boots > n->boots || beyond) return false;
      if (moved_on) *moved_on = true;
      return true;
    }
    if (boots > n->boots || time > n->time) {
      n->boots = boots;
      n->time = time;
      n->at = now;
      n->heard = 0;
    } else if (time != n->time || now - n->at > 1 || n->heard == NOTION_MSG_IDS ||
               std::find(n->msg_ids, n->msg_ids + n->heard, msgID) != n->msg_ids + n->heard) {
      return true;  // in the window, and nothing we had not heard
    }
    // Another message of the latest second heard moves on as well while
    // that second lasts (a copy the engine sent elsewhere, replayed later,
    // does not); the same one again never does.
    if (moved_on) *moved_on = true;
  }
  if (n->heard < NOTION_MSG_IDS) n->msg_ids[n->heard++] = msgID;
  return true;
}

void answer_notion(int entry, const char* engine_id, uint32_t boots, uint32_t time, const Sender& from,
                   time_t asked_at) {
  bool found = false;
  EngineTableState::Notion* n = notion_of(entry, engine_id, &found);
  if (n == nullptr) return;
  time_t now = omc_monotonic();
  if (!found || later(boots, time, n->boots, n->time)) {
    start_notion(n, engine_id, boots, time);
  } else if (boots < n->boots) {
    follow_back(n, engine_id, boots, time, now);  // said by learn_report_time, or an answer of lower boots
  } else if (time < n->time && (n->at < asked_at || n->time - time > now - asked_at + 1)) {
    // An earlier time of the same boots than was heard before we asked (or
    // than the time since could explain): the engine started again at the
    // same boots (it keeps none, or lost them in its first life). A late
    // answer, overtaken by what the engine sent after it, takes nothing
    // back: a message of the latest second heard would move on again.
    char id[2 * SNMP_V3_ENGINE_ID_LEN + 1];
    engine_text(engine_id, id);
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.ip, ip, sizeof ip);
    snmp_debug(SNMP_LOG_ERROR,
               "Engine %s of %s:%d lost its state: time %u held at boots %u, %u in its authenticated answer, taken", id,
               ip, from.port, n->time, boots, time);
    follow_back(n, engine_id, boots, time, now);
  } else {
    // Overtaken: what was heard since is as much its word.
    boots = n->boots;
    time = n->time;
    now = n->at;
  }
  n->vouched = true;
  n->vouched_boots = boots;
  n->vouched_time = time;
  n->vouched_at = now;
}

bool engine_vouched(int entry, const char* engine_id) {
  bool found = false;
  const EngineTableState::Notion* n = notion_of(entry, engine_id, &found);
  return found && n->vouched;
}

bool engine_shadowed(int entry, const char* engine_id) {
  bool found = false;
  EngineTableState::Notion* n = notion_of(entry, engine_id, &found);
  return found && n->past && !later(n->boots, estimate(*n, omc_monotonic()), n->past_boots, n->past_time);
}

bool within_vouched_window(int entry, const char* engine_id, uint32_t boots, uint32_t time) {
  bool found = false;
  const EngineTableState::Notion* n = notion_of(entry, engine_id, &found);
  if (!found || !n->vouched || boots != n->vouched_boots) return false;
  const time_t now = omc_monotonic();
  const uint64_t expected =
      uint64_t{n->vouched_time} + static_cast<uint64_t>(now > n->vouched_at ? now - n->vouched_at : 0);
  const uint64_t diff = time > expected ? time - expected : expected - time;
  return diff <= TIME_WINDOW;
}

void say_trap_of_other_users(const snmp_pdu& pdu, const Sender* from) {
  const UsmSecurityParameters& usm = pdu.msgSecurityParameters;
  const char* engine_id = usm.msgAuthoritativeEngineID;
  const UserName name(usm.msgUserName);
  const char* user = name.text;
  if ((pdu.msgGlobalData.msgFlags & 0x04) || our_engine(engine_id) || !engine_named(engine_id)) return;
  for (int i = 0; i < SNMP_V3_ENGINES; ++i)
    if (same_user(v3_engine[i], user) && !table.unconfirmed[i] && same_engine(v3_engine[i].securityEngineID, engine_id))
      return;  // refused for another reason (its address)
  for (int i = 0; i < table.said_count; ++i) {
    const EngineTableState::Said& p = table.said_other_users[i];
    if (same_engine(p.engine, engine_id) && std::strncmp(p.user, user, sizeof p.user) == 0) return;
  }
  EngineTableState::Said& p = table.said_other_users[table.said_next];
  table.said_next = (table.said_next + 1) % SAID_PAIRS;
  if (table.said_count < SAID_PAIRS) ++table.said_count;
  std::memcpy(p.engine, engine_id, SNMP_V3_ENGINE_ID_LEN);
  std::memset(p.user, 0, sizeof p.user);
  std::memcpy(p.user, user, strnlen(user, sizeof p.user - 1));
  char id[2 * SNMP_V3_ENGINE_ID_LEN + 1];
  engine_text(engine_id, id);
  const LogText shown(p.user, sizeof p.user);
  // The sender may have an entry of that user already, which has yet to
  // learn (or confirm) its engine id from the element's own answers.
  for (int i = 0; from != nullptr && i < SNMP_V3_ENGINES; ++i) {
    const snmpV3SecurityPara& e = v3_engine[i];
    if (e.engineType != ENGINE_REMOTE_PEER || e.remote_ip != from->ip || !same_user(e, user) ||
        (!engine_id_unknown(e) && !table.unconfirmed[i]))
      continue;
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from->ip, ip, sizeof ip);
    snmp_debug(SNMP_LOG_ERROR,
               "Traps of userName = %s under engine %s refused: the entries naming that engine have other users; "
               "engine-%d, the entry of %s for that user, checks them once its element's authenticated answer has "
               "confirmed that engine id",
               shown.text, id, i, ip);
    return;
  }
  snmp_debug(SNMP_LOG_ERROR,
             "Traps of userName = %s under engine %s refused: the entries naming that engine have other users; "
             "an entry naming it with userName = %s checks them",
             shown.text, id, shown.text);
}

bool say_entries_of_user(const snmp_pdu& pdu, const Sender* from) {
  const UsmSecurityParameters& usm = pdu.msgSecurityParameters;
  const UserName name(usm.msgUserName);
  std::string entries;
  for (int i = 0; i < SNMP_V3_ENGINES; ++i) {
    const snmpV3SecurityPara& e = v3_engine[i];
    if (!same_user(e, name.text)) continue;
    char id[2 * SNMP_V3_ENGINE_ID_LEN + 1] = "";
    if (!engine_id_unknown(e)) engine_text(e.securityEngineID, id);
    char one[128];
    if (e.engineType == ENGINE_REMOTE_PEER) {
      char ip[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &e.remote_ip, ip, sizeof ip);
      snprintf(one, sizeof one, "%sengine-%d remoteIp=%s remotePort=%d engineID=%s", entries.empty() ? "" : "; ", i,
               ip, e.remote_port, id);
    } else {
      snprintf(one, sizeof one, "%sengine-%d engineType=%d engineID=%s", entries.empty() ? "" : "; ", i,
               e.engineType, id);
    }
    entries += one;
  }
  if (entries.empty()) return false;
  char sender[INET_ADDRSTRLEN + 16] = "an unknown sender";
  if (from != nullptr) {
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from->ip, ip, sizeof ip);
    snprintf(sender, sizeof sender, "%s:%d", ip, from->port);
  }
  char id[2 * SNMP_V3_ENGINE_ID_LEN + 1];
  engine_text(usm.msgAuthoritativeEngineID, id);
  snmp_debug(SNMP_LOG_ERROR, "scan_snmpmsg: userName = %s from %s under engine %s fits none of its entries: %s",
             LogText(usm.msgUserName, sizeof usm.msgUserName).text, sender, id, entries.c_str());
  return true;
}

void engine_notions_reset() {
  for (auto& row : table.notion)
    for (EngineTableState::Notion& n : row) n = {};
  for (EngineTableState::Request& r : table.requests) r = {};
  std::memset(table.unconfirmed, 0, sizeof table.unconfirmed);
  std::memset(table.learned, 0, sizeof table.learned);
  std::memset(table.said_conflict, 0, sizeof table.said_conflict);
  std::memset(table.answered, 0, sizeof table.answered);
  table.said_count = table.said_next = 0;
  table.msgs = 0;
  table.msg_start_drawn_in = 0;
}

uint32_t this_life() { return life; }

bool draw_for_this_life(uint32_t* value, uint32_t* drawn_in) {
  if (*drawn_in == life) return false;
  // Any value will do if there is no randomness to be had.
  if (getrandom(value, sizeof *value, GRND_NONBLOCK) != sizeof *value)
    *value = static_cast<uint32_t>(omc_monotonic()) ^ static_cast<uint32_t>(getpid()) << 8 ^ static_cast<uint32_t>(omc_time());
  *drawn_in = life;
  return true;
}

bool engine_id_unknown_bytes(const char* engine_id) {
  for (int i = 0; i < SNMP_V3_ENGINE_ID_LEN; ++i)
    if (engine_id[i] != 0) return false;
  return true;
}

bool engine_id_unknown(const snmpV3SecurityPara& e) {
  return engine_id_unknown_bytes(reinterpret_cast<const char*>(e.securityEngineID));
}

}  // namespace snmp_internal

usm_key engine_auth_key(int index) {
  if (!in_table(index) || !table.auth_ready[index]) return {no_key, 0};
  return {v3_engine[index].authKey, USM_KEY_LEN};
}

usm_key engine_priv_key(int index) {
  if (!in_table(index) || !table.priv_ready[index]) return {no_key, 0};
  return {v3_engine[index].privacyKey, USM_KEY_LEN};
}

// The table is managed through the configuration file alone.
int add_security_engine(snmpV3SecurityPara*) { return 1; }
int delete_security_engine(snmpV3SecurityPara*) { return 1; }
int check_security_engine(snmpV3SecurityPara*) { return 1; }
int load_snmp_para() { return 1; }
