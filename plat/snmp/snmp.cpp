// SNMP engine: the message builder and parser for SNMPv1, SNMPv2c and
// SNMPv3, and the process's community.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "snmp.h"
#include "snmp_internal.h"
#include "snmpdebug.h"
#include "snmpv3AuthCry.h"

using namespace snmp_internal;

char snmpCommunity[SNMP_COMMUNITY_MAX + 1];

namespace {
// No community is built in: until the host sets one, every SNMPv1/v2c
// request is refused as a wrong community.
bool community_set = false;
}  // namespace

int snmp_set_community(const char* community) {
  if (community == nullptr) {
    std::memset(snmpCommunity, 0, sizeof snmpCommunity);
    community_set = false;
    return 1;
  }
  size_t n = strnlen(community, SNMP_COMMUNITY_MAX + 1);
  if (n > SNMP_COMMUNITY_MAX) return 0;
  std::memset(snmpCommunity, 0, sizeof snmpCommunity);
  std::memcpy(snmpCommunity, community, n);
  community_set = true;
  return 1;
}

int get_len(const BYTE* asnbuf, DWORD* len) {
  if (asnbuf[0] < 0x80) {
    *len = asnbuf[0];
    return 1;
  }
  int n = asnbuf[0] & 0x7F;
  if (n > 4) return -1;
  if (n == 0) {  // indefinite: no caller's fit check lets it through
    *len = 0xFFFFFFFF;
    return 1;
  }
  *len = decode_integer(asnbuf + 1, n);
  return n + 1;
}

int encode_integer(BYTE* buf, DWORD val) {
  int n = val < 0x80 ? 1 : val < 0x8000 ? 2 : val < 0x800000 ? 3 : val < 0x80000000 ? 4 : 5;
  for (int i = 0; i < n; ++i) buf[n - 1 - i] = i < 4 ? static_cast<BYTE>(val >> (8 * i)) : 0;
  return n;
}

DWORD decode_integer(const BYTE* buf, int len) {
  DWORD v = 0;
  for (int i = 0; i < len; ++i) v = (v << 8) | buf[i];
  return v;
}

namespace {

constexpr int BUILD_AREA = 2000;
constexpr int BUILD_END = 1900;        // the message is assembled backwards up to here
constexpr int LENGTH_LIMIT = 1600;     // lengths and values of 1600 octets or more
constexpr int ROOM_V1V2 = 1400;        // value room of the bindings
constexpr int ROOM_V3 = 1314;
constexpr int SENT_ENGINE_ID = 12;
constexpr int SENT_PRIV_PARAMS = 8;

bool carries_no_value(uint8_t vartype) {
  return vartype == SNMP_NULL || vartype == SNMP_NO_SUCH_OBJECT || vartype == SNMP_NO_SUCH_INSTANCE ||
         vartype == SNMP_END_OF_MIB_VIEW;
}

bool is_request_for_values(uint8_t type) { return type == PDU_GET || type == PDU_GETNEXT || type == PDU_GETBULK; }

// An answer echoes the request id its peer chose, and request ids are
// signed 32-bit INTEGERs on the wire.
bool is_answer(uint8_t type) { return type == PDU_RESPONSE || type == PDU_REPORT; }

// Writes a message from its end towards its start, so that every
// constructed element's length is known when its header is written. After
// the first failure every call does nothing.
class Builder {
 public:
  int pos = BUILD_END;
  int varindex = -1;  // binding being encoded, shown as a byte: 255 once all are in
  bool failed = false;
  uint8_t area[BUILD_AREA];

  int used() const { return BUILD_END - pos; }

  void put(uint8_t b) { put(&b, 1); }
  void put(const void* p, int n) {
    if (failed) return;
    if (n < 0 || n > pos) {
      failed = true;
      return;
    }
    pos -= n;
    if (n > 0) std::memcpy(area + pos, p, static_cast<size_t>(n));
  }

  // The length rule: one octet to 127, 0x81 L to 255, 0x82 L L below 1600.
  void length(long L) {
    if (failed) return;
    if (L < 0) {
      snmp_debug(SNMP_LOG_ERROR, "length should be larger than zero.");
      failed = true;
    } else if (L >= LENGTH_LIMIT) {
      snmp_debug(SNMP_LOG_ERROR, "Length(%ld) exceed limit.varindex=%d", L, static_cast<uint8_t>(varindex));
      failed = true;
    } else if (L <= 0x7F) {
      put(static_cast<uint8_t>(L));
    } else if (L <= 0xFF) {
      put(static_cast<uint8_t>(L));
      put(0x81);
    } else {
      put(static_cast<uint8_t>(L));
      put(static_cast<uint8_t>(L >> 8));
      put(0x82);
    }
  }

  // Header of a constructed element that ends at `end`.
  void header(uint8_t tag, int end) {
    length(end - pos);
    put(tag);
  }
  // tag, length rule, content
  void element(uint8_t tag, const void* p, long n) {
    if (n < 0) return length(n);
    put(p, static_cast<int>(n));
    length(n);
    put(tag);
  }
  // tag, one length octet as it is, content
  void short_element(uint8_t tag, const void* p, int n) {
    put(p, n);
    put(static_cast<uint8_t>(n));
    put(tag);
  }
  // An INTEGER; without `present` it goes with no content (0x02 0x00).
  void integer(DWORD val, bool present = true) {
    BYTE content[5];
    short_element(0x02, content, present ? encode_integer(content, val) : 0);
  }
  void one_octet_integer(uint8_t val) { short_element(0x02, &val, 1); }
  // The shortest two's-complement content of val read as a signed 32-bit
  // number: -2 goes as the one octet 0xFE.
  void signed_integer(DWORD val) {
    BYTE content[4];
    int n = 4;
    const auto v = static_cast<int32_t>(val);
    while (n > 1 && (v >> (8 * (n - 1) - 1)) == (v >> 31)) --n;
    for (int i = 0; i < n; ++i) content[n - 1 - i] = static_cast<BYTE>(val >> (8 * i));
    short_element(0x02, content, n);
  }

  // As many sub-identifiers as a binding holds, so that whatever the
  // parser took can be answered; the first two packed into one octet.
  void oid(const uint32_t* o, int n) {
    if (failed) return;
    uint64_t first = n >= 2 ? 40ull * o[0] + o[1] : 0;
    if (n < 2 || n > SNMP_MAX_OID || o[0] > 3 || (o[0] < 3 && o[1] > 39) || first > 0xFF) {
      failed = true;
      return;
    }
    int end = pos;
    for (int k = n - 1; k >= 2; --k) {
      uint32_t x = o[k];
      put(static_cast<uint8_t>(x & 0x7F));
      for (x >>= 7; x != 0; x >>= 7) put(static_cast<uint8_t>(0x80 | (x & 0x7F)));
    }
    put(static_cast<uint8_t>(first));
    header(0x06, end);
  }
};

void too_big(snmp_pdu* psnmp, int index) {
  if (psnmp->error_status != 0) return;
  psnmp->error_status = SNMP_ERR_TOO_BIG;
  psnmp->error_index = static_cast<uint8_t>(index);
}

// SNMPv3 header and security parameters of an outgoing message; the entry
// chosen for the destination, -1 when the caller's header goes out as it is.
int prepare_v3(snmp_pdu* psnmp, DWORD ip, WORD port) {
  HeaderData& h = psnmp->msgGlobalData;
  if (psnmp->pdu_type == PDU_RESPONSE || psnmp->pdu_type == PDU_INFORM || psnmp->pdu_type == PDU_REPORT) {
    h.msgFlags &= 0x03;  // a reply keeps what the request brought
    // and one under our engine carries our own boots and time (RFC 3414
    // 3.1): an echo of the request's would tell a manager its own guess
    // back.
    UsmSecurityParameters& usm = psnmp->msgSecurityParameters;
    if (our_engine(usm.msgAuthoritativeEngineID)) {
      usm.seqFlag |= 0x06;
      usm.msgAuthoritativeEngineBoots = manager_engine.boots;
      usm.msgAuthoritativeEngineTime = manager_engine.authInTime;
    }
    return -1;
  }
  const int index = engine_entry_for(ip, port);
  // A trap of ours to a destination without an entry (a heartbeat to a
  // node the table has no user for) still goes under our engine, with no
  // user; a caller that names an engine sends its header as it is.
  const bool ours_without_entry = index < 0 && psnmp->pdu_type == PDU_TRAP_V2 &&
                                  engine_id_unknown_bytes(psnmp->msgSecurityParameters.msgAuthoritativeEngineID);
  if (index >= 0 || ours_without_entry) fill_engine_para(psnmp, index);
  if (psnmp->pdu_type != PDU_TRAP_V2) {
    h.msgFlags |= 0x04;
    return index;
  }
  h.msgFlags &= 0x03;
  if (index >= 0 || ours_without_entry) {
    // We are the authoritative engine of our traps (RFC 3414): they carry
    // our own engine id, boots and time, and the entry's user with its keys
    // localized to our engine id. A receiver keeps one notion of each
    // sender's engine, so that the traps of our next start (higher boots)
    // are taken and those of an earlier one refused, from any address.
    UsmSecurityParameters& usm = psnmp->msgSecurityParameters;
    std::memcpy(usm.msgAuthoritativeEngineID, manager_engine.securityEngineID, sizeof usm.msgAuthoritativeEngineID);
    std::memcpy(psnmp->msgData.plaintext.contextEngineID, manager_engine.securityEngineID,
                sizeof psnmp->msgData.plaintext.contextEngineID);
    usm.msgAuthoritativeEngineBoots = manager_engine.boots;
    usm.msgAuthoritativeEngineTime = manager_engine.authInTime;
  }
  return index;
}

// The keys of the message's user: those of the entry chosen for the
// destination, else of the user's entry for the message's engine (the one
// that checked the request a reply answers), localized to the engine the
// message names (ours for a trap). A Report for a user we do not know (or
// who has no key) goes out unauthenticated, as its receiver expects; any
// other message that should be secured without a key is not sent at all.
bool choose_keys(snmp_pdu* psnmp, int index, LocalizedKeys* keys) {
  HeaderData& h = psnmp->msgGlobalData;
  localized_keys(index, psnmp->msgSecurityParameters.msgAuthoritativeEngineID, keys);
  bool report = psnmp->pdu_type == PDU_REPORT;
  if ((h.msgFlags & 0x01) && keys->auth.len == 0) {
    if (!report) return false;
    h.msgFlags &= ~0x03;
  }
  if ((h.msgFlags & 0x03) == 0x03 && keys->priv.len == 0) {
    if (!report) return false;
    h.msgFlags &= ~0x02;
  }
  return true;
}

}  // namespace

int build_snmpmsg(BYTE* pbuf, snmp_pdu* psnmp, DWORD ip, WORD port) {
  const bool v3 = snmpVersion == 3;
  HeaderData& h = psnmp->msgGlobalData;
  UsmSecurityParameters& usm = psnmp->msgSecurityParameters;
  int index = -1;
  if (v3)
    index = prepare_v3(psnmp, ip, port);
  else
    h.msgFlags = 0;
  h.msgMaxSize = LENGTH_LIMIT;

  Builder b;
  const bool no_values = is_request_for_values(psnmp->pdu_type);
  const int room = v3 ? ROOM_V3 : ROOM_V1V2;
  int i = (psnmp->var_num < SNMP_MAX_VARS ? psnmp->var_num : SNMP_MAX_VARS) - 1;
  for (; i >= 0; --i) {
    var_list& v = psnmp->var[i];
    b.varindex = i;
    if (no_values) {
      v.vartype = SNMP_NULL;
      v.msglen = 0;
    } else if (carries_no_value(v.vartype)) {
      v.msglen = 0;
    }
    if (v.msglen > LENGTH_LIMIT) {
      too_big(psnmp, i);
      snmp_debug(SNMP_LOG_ERROR, "Variable's length(%d) exceed limit:varindex = %d", v.msglen, i);
      return 0;
    }
    if (b.used() + v.msglen > room) {
      // Later bindings that fit still go out, with tooBig in the error fields.
      too_big(psnmp, i);
      snmp_debug(SNMP_LOG_ERROR, "Totol length(%d) exceed limit(1500):current varindex = %d", b.used() + v.msglen, i);
      break;
    }
    int end = b.pos;
    b.element(v.vartype, v.msg, v.msglen);
    b.oid(v.oid, v.oidlen);
    b.header(0x30, end);
  }
  b.varindex = i;
  b.header(0x30, BUILD_END);  // binding list

  if (psnmp->pdu_type == PDU_GETBULK) {
    b.one_octet_integer(static_cast<uint8_t>(psnmp->max_repetitions));
    b.one_octet_integer(static_cast<uint8_t>(psnmp->non_repeaters));
  } else {
    b.one_octet_integer(psnmp->error_index);
    b.one_octet_integer(psnmp->error_status);
  }
  if (psnmp->request_id == 0xFFFFFFFF) {
    snmp_debug(SNMP_LOG_ERROR, "Integer's value exceed limit.val=%d", static_cast<int32_t>(psnmp->request_id));
    return -1;
  }
  if (is_answer(psnmp->pdu_type))
    b.signed_integer(psnmp->request_id);
  else
    b.integer(psnmp->request_id);
  b.header(static_cast<uint8_t>(0xA0 + psnmp->pdu_type), BUILD_END);

  LocalizedKeys keys;
  keys.auth = keys.priv = {};
  const usm_key& auth = keys.auth;
  const usm_key& priv = keys.priv;
  int auth_at = -1;  // the digest's place in the work area
  if (v3) {
    const ScopedPDU& scoped = psnmp->msgData.plaintext;
    b.short_element(0x04, scoped.contextName, static_cast<int>(strnlen(scoped.contextName, sizeof scoped.contextName)));
    b.short_element(0x04, usm.msgAuthoritativeEngineID, (scoped.seqFlag & 0x01) ? SENT_ENGINE_ID : 0);
    b.header(0x30, BUILD_END);

    if (index < 0) index = find_user_entry(UserName(usm.msgUserName).text, usm.msgAuthoritativeEngineID, ip, port);
    if (!b.failed && (h.msgFlags & 0x01) && !choose_keys(psnmp, index, &keys)) {
      snmp_debug(SNMP_LOG_ERROR, "Build_msg: no key of userName = %s", LogText(usm.msgUserName).text);
      return 0;
    }
    if (h.msgFlags & 0x01) {
      usm.seqFlag |= 0x10;
      if (h.msgFlags & 0x02) {
        usm.seqFlag |= 0x20;
        uint8_t cipher[BUILD_END + USM_DES_BLOCK];
        int cipher_len = 0, salt_len = 0;
        // The salt's first half is our engine's boots (RFC 3414 8.1.1.1.1),
        // kept across lives, so that no two lives share a salt under one key.
        if (b.failed ||
            snmpV3EncryptData(priv.key, priv.len, b.area + b.pos, b.used(), cipher, &cipher_len,
                              reinterpret_cast<uint8_t*>(usm.msgPrivacyParameters), &salt_len,
                              manager_engine.boots) != 1)
          return 0;
        b.pos = BUILD_END;
        b.element(0x04, cipher, cipher_len);
      }
    } else {
      usm.seqFlag &= ~0x30u;
    }

    int end = b.pos;
    b.short_element(0x04, usm.msgPrivacyParameters, (usm.seqFlag & 0x20) ? SENT_PRIV_PARAMS : 0);
    static const uint8_t zeros[USM_AUTH_PARAM_LEN] = {};
    b.short_element(0x04, zeros, (usm.seqFlag & 0x10) ? USM_AUTH_PARAM_LEN : 0);
    auth_at = b.pos + 2;
    b.short_element(0x04, usm.msgUserName,
                    (usm.seqFlag & 0x08) ? static_cast<int>(strnlen(usm.msgUserName, sizeof usm.msgUserName)) : 0);
    b.integer(usm.msgAuthoritativeEngineTime, usm.seqFlag & 0x04);
    b.integer(usm.msgAuthoritativeEngineBoots, usm.seqFlag & 0x02);
    b.short_element(0x04, usm.msgAuthoritativeEngineID, (usm.seqFlag & 0x01) ? SENT_ENGINE_ID : 0);
    b.header(0x30, end);
    b.header(0x04, end);

    end = b.pos;
    b.integer(h.msgSecurityModel);
    b.short_element(0x04, &h.msgFlags, 1);
    b.integer(h.msgMaxSize, h.seqFlag & 0x02);
    b.integer(h.msgID, h.seqFlag & 0x01);
    b.header(0x30, end);
    b.one_octet_integer(3);
  } else {
    b.short_element(0x04, snmpCommunity, static_cast<int>(strnlen(snmpCommunity, sizeof snmpCommunity)));
    b.one_octet_integer(snmpVersion);
  }
  b.header(0x30, BUILD_END);
  if (b.failed) return 0;

  const int length = b.used();
  if (h.msgFlags & 0x01 && v3) {
    int n = 0;
    if (snmpV3AuthenticateOutgoingMsg(auth.key, auth.len, b.area + b.pos, length, b.area + auth_at, &n) != 1) return 0;
  }
  if (length > SNMP_MSG_MAX_BUILT) {
    snmp_debug(SNMP_LOG_ERROR, "Build_msg 's length(%d) exceed limit:varindex = %d", length,
               static_cast<uint8_t>(b.varindex));
    return 0;
  }
  std::memcpy(pbuf, b.area + b.pos, static_cast<size_t>(length));
  // Its answer, and only its answer, may teach us the engine (Reports).
  if (v3 && (is_request_for_values(psnmp->pdu_type) || psnmp->pdu_type == PDU_SET))
    request_outstanding(h.msgID, index, ip, port);
  return length;
}

namespace {

constexpr int MAX_RECEIVED_VALUE = 1500;
constexpr int MAX_RECEIVED_OID_OCTETS = 32;

const char* scan_text(int line) {
  switch (line) {
    case 0: case 3: case 11: case 21: case 25:
      return "Wrong Encoding of SNMP Message. pos = %d";
    case 2: case 69: case 70: case 71: case 72: case 74: case 76: case 77:
      return "Message's length check error";
    case 50: case 53: case 56: case 57: case 61: case 63:
      return "Wrong encoding of SNMP message. pos = %d";
    case 60:
      return "Wrong Encoding of SNMP message. pos = %d";
    case 52: case 55: case 59:
      return "ASN.1 encoding error.pos = %d";
    default:
      return "Wrong Encoding of Length. pos = %d";
  }
}

// One walk over a received message. Every read is checked against `end`,
// the end of the outer sequence (later of the scoped PDU).
class Scanner {
 public:
  Scanner(BYTE* msg, int msglen, snmp_pdu* pdu) : m(msg), msglen(msglen), end(msglen), pdu(pdu) {}

  BYTE* m;
  int msglen;
  int end;
  int pos = 0;
  snmp_pdu* pdu;

  void log(int line, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
    char text[SNMP_LOG_LINE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    snmp_debug(SNMP_LOG_ERROR, "scan_snmpmsg%d: %s", line, text);
  }
  void dump() const { snmp_showbuf(SNMP_LOG_ERROR, m, msglen); }
  void log_line(int line) {
    char text[SNMP_LOG_LINE];
    snprintf(text, sizeof text, scan_text(line), pos);
    log(line, "%s", text);
  }
  // The error path: log line, dump, -1.
  int refuse(int line) {
    log_line(line);
    dump();
    return -1;
  }
  // A fault that parsing walks past.
  void flaw(int line) {
    if (pdu->error_status == 0) pdu->error_status = SNMP_ERR_ENCODING;
    log_line(line);
    dump();
  }

  bool has(long n) const { return n >= 0 && pos + n <= end; }
  bool at(uint8_t tag) const { return has(1) && m[pos] == tag; }
  // A length by the BER rules, at most four octets.
  bool length(DWORD* L) {
    if (!has(1)) return false;
    int n = m[pos] < 0x80 ? 0 : m[pos] & 0x7F;
    if (n > 4 || !has(1 + n)) return false;
    pos += get_len(m + pos, L);
    return true;
  }
  bool fits(DWORD L) const { return static_cast<uint64_t>(pos) + L <= static_cast<uint64_t>(end); }
  // tag, one length octet, at most `max` octets of content inside the
  // message: the content's start and length. A refused element leaves pos
  // at its start.
  bool short_element(uint8_t tag, int* start, int* n, int max = 255) {
    if (!at(tag) || !has(2) || m[pos + 1] > max || !has(2L + m[pos + 1])) return false;
    *n = m[pos + 1];
    *start = pos + 2;
    pos += 2 + *n;
    return true;
  }
};

void copy_field(char* field, size_t size, const BYTE* p, int n) {
  std::memset(field, 0, size);
  std::memcpy(field, p, static_cast<size_t>(n));
}

// SNMPv3 header, security parameters and scoped-PDU header; 1 to go on to
// the PDU, 0 when the message was read as far as it can be (decryption
// failed), -1 when refused.
int scan_v3(Scanner& s, BYTE* error_status, const Sender* from, bool answers, ScanInfo* info) {
  snmp_pdu* psnmp = s.pdu;
  HeaderData& h = psnmp->msgGlobalData;
  UsmSecurityParameters& usm = psnmp->msgSecurityParameters;
  BYTE* m = s.m;
  DWORD L;

  if (!s.at(0x30)) return s.refuse(5);
  s.pos++;
  if (!s.length(&L)) return s.refuse(111);
  if (!s.fits(L)) return s.refuse(69);
  DWORD flags = 0;
  const struct {
    uint8_t tag;
    int line;
    DWORD* value;
  } fields[] = {{0x02, 6, &h.msgID}, {0x02, 7, &h.msgMaxSize}, {0x04, 8, &flags}, {0x02, 9, &h.msgSecurityModel}};
  for (const auto& f : fields) {
    if (!s.at(f.tag) || !s.has(2)) return s.refuse(f.line);
    // msgFlags is one octet (RFC 3412); an INTEGER of five octets is one of
    // 32 bits with its top bit set (0x00 first), read whole; more octets
    // fit no header field.
    const int n = m[s.pos + 1];
    if (n > 5 || !s.has(2 + n)) return s.refuse(f.line);
    if (f.tag == 0x04 ? n != 1 : (n == 5 && m[s.pos + 2] != 0 && f.value != &h.msgID)) return s.refuse(f.line);
    *f.value = decode_integer(m + s.pos + 2, n);
    // A msgID outside 0..2147483647 (a negative one, or more than 31 bits)
    // is no msgID of a peer of ours: the message is dropped (RFC 3412).
    if (f.value == &h.msgID &&
        (*f.value > MAX_MSG_ID || (n > 0 && (m[s.pos + 2] & 0x80)) || (n == 5 && m[s.pos + 2] != 0))) {
      s.log(6, "msgID out of range. pos = %d", s.pos);
      s.dump();
      return -1;
    }
    s.pos += 2 + n;
  }
  h.msgFlags = static_cast<uint8_t>(flags);
  h.seqFlag = 0xFF;
  usm.seqFlag = 0;

  // The OCTET STRING around the security parameters has one length octet.
  if (!s.at(0x04) || !s.has(2)) return s.refuse(10);
  s.pos += 2;
  if (!s.at(0x30)) return s.refuse(11);
  s.pos++;
  if (!s.length(&L)) return s.refuse(12);
  if (!s.fits(L)) return s.refuse(70);

  // Each string must fit its field.
  int at = 0, n = 0;
  if (!s.short_element(0x04, &at, &n, sizeof usm.msgAuthoritativeEngineID)) return s.refuse(13);
  copy_field(usm.msgAuthoritativeEngineID, sizeof usm.msgAuthoritativeEngineID, m + at, n);
  if (n) usm.seqFlag |= 0x01;
  const int engine_len = n;
  if (!s.short_element(0x02, &at, &n)) return s.refuse(14);
  usm.msgAuthoritativeEngineBoots = decode_integer(m + at, n);
  if (n) usm.seqFlag |= 0x02;
  if (!s.short_element(0x02, &at, &n)) return s.refuse(15);
  usm.msgAuthoritativeEngineTime = decode_integer(m + at, n);
  if (n) usm.seqFlag |= 0x04;
  if (!s.short_element(0x04, &at, &n, sizeof usm.msgUserName - 1)) return s.refuse(16);
  copy_field(usm.msgUserName, sizeof usm.msgUserName, m + at, n);
  if (n) usm.seqFlag |= 0x08;
  // Authentication parameters are absent or a whole HMAC-MD5-96 digest.
  int auth_at = 0, auth_len = 0;
  const int auth_start = s.pos;
  if (!s.short_element(0x04, &auth_at, &auth_len, USM_AUTH_PARAM_LEN)) return s.refuse(17);
  if (auth_len != 0 && auth_len != USM_AUTH_PARAM_LEN) {
    s.pos = auth_start;
    return s.refuse(17);
  }
  copy_field(usm.msgAuthenticationParameters, sizeof usm.msgAuthenticationParameters, m + auth_at, auth_len);
  if (auth_len) usm.seqFlag |= 0x10;
  int priv_len = 0;
  if (!s.short_element(0x04, &at, &priv_len, sizeof usm.msgPrivacyParameters)) return s.refuse(18);
  copy_field(usm.msgPrivacyParameters, sizeof usm.msgPrivacyParameters, m + at, priv_len);
  if (priv_len) usm.seqFlag |= 0x20;

  const bool auth = h.msgFlags & 0x01;
  const bool priv = auth && (h.msgFlags & 0x02);
  if (priv) {
    if (!s.at(0x04)) return s.refuse(19);
    s.pos++;
    if (!s.length(&L)) return s.refuse(20);
    if (!s.fits(L)) return s.refuse(71);
  } else {
    if (!s.at(0x30)) return s.refuse(21);
    s.pos++;
    if (!s.length(&L)) return s.refuse(22);
    if (!s.fits(L)) return s.refuse(72);
  }
  s.end = s.pos + static_cast<int>(L);

  EntryRule rule = EntryRule::None;
  const int index = receiving_entry(*psnmp, from, answers, &rule);
  info->entry = index;
  info->rule = rule;
  info->engine_id_len = engine_len;
  if (auth) {
    const LogText shown(usm.msgUserName, sizeof usm.msgUserName);
    // A trap's keys are its user's, localized to the sender's engine, whose
    // id must be whole for that.
    LocalizedKeys keys;
    keys.auth = engine_auth_key(index);
    keys.priv = engine_priv_key(index);
    const usm_key& key = keys.auth;
    const usm_key& pkey = keys.priv;
    const bool whole_id = rule != EntryRule::Trap || engine_len == SNMP_V3_ENGINE_ID_LEN;
    if (index >= 0 && !whole_id)
      snmp_debug(SNMP_LOG_ERROR, "scan_snmpmsg: engine id of %d octets, userName = %s not checked", engine_len,
                 shown.text);
    else if (rule == EntryRule::Trap)
      localized_keys(index, usm.msgAuthoritativeEngineID, &keys);
    if (index < 0 || !whole_id) {
      if (index < 0) {
        if (!say_entries_of_user(*psnmp, from))
          snmp_debug(SNMP_LOG_ERROR, "scan_snmpmsg: unknow userName = %s", shown.text);
        say_trap_of_other_users(*psnmp, from);
      }
      *error_status = SNMP_V3_UNKNOWN_USER;
      // Without the user's key the rest is ciphertext: nothing more to read.
      if (priv) return 0;
    } else {
      if (snmpV3AuthenticateIncomingMsg(key.key, key.len, m, s.end, m + auth_at, auth_len) != 1) {
        snmp_debug(SNMP_LOG_ERROR, "scan_snmpmsg: Auth failed of userName = %s", shown.text);
        s.dump();
        *error_status = SNMP_V3_WRONG_DIGEST;
      }
      if (priv) {
        int cipher_len = s.end - s.pos;
        std::memcpy(psnmp->msgData.encryptedPDU, m + s.pos, static_cast<size_t>(cipher_len));
        int plain_len = 0;
        if (snmpV3DecryptData(pkey.key, pkey.len, reinterpret_cast<const uint8_t*>(usm.msgPrivacyParameters), priv_len,
                              reinterpret_cast<const uint8_t*>(psnmp->msgData.encryptedPDU), cipher_len, m + s.pos,
                              &plain_len) != 1) {
          snmp_debug(SNMP_LOG_ERROR, "scan_snmpmsg: Decrypt failed of userName = %s", shown.text);
          s.dump();
          *error_status = SNMP_V3_DECRYPT_FAILED;
          return 0;
        }
      }
    }
  }

  if (s.at(0x30)) {  // the decrypted scoped PDU
    s.pos++;
    if (!s.length(&L)) return s.refuse(73);
    if (!s.fits(L)) return s.refuse(74);
  }
  ScopedPDU& scoped = psnmp->msgData.plaintext;
  if (!s.at(0x04)) return s.refuse(23);
  s.pos++;
  if (!s.length(&L)) return s.refuse(75);
  if (!s.fits(L) || L > sizeof scoped.contextEngineID) return s.refuse(76);
  copy_field(scoped.contextEngineID, sizeof scoped.contextEngineID, m + s.pos, static_cast<int>(L));
  scoped.seqFlag = L ? 0x01 : 0;
  s.pos += static_cast<int>(L);
  if (!s.short_element(0x04, &at, &n, sizeof scoped.contextName - 1)) return s.refuse(24);
  copy_field(scoped.contextName, sizeof scoped.contextName, m + at, n);
  if (n) scoped.seqFlag |= 0x02;
  return 1;
}

// tag 0x02, length, at most five octets: an unsigned INTEGER, or with
// `is_signed` a signed one of up to four octets kept in 32 bits (-2 reads
// as 0xFFFFFFFE, not 254).
int scan_integer(Scanner& s, int tag_line, int length_line, int content_line, DWORD* value, bool is_signed = false) {
  if (!s.at(0x02)) s.flaw(tag_line);
  s.pos++;
  DWORD L;
  if (!s.length(&L)) return s.refuse(length_line);
  if (L > 5 || !s.fits(L)) return s.refuse(content_line);
  *value = decode_integer(s.m + s.pos, static_cast<int>(L));
  if (is_signed && L >= 1 && L <= 3 && (s.m[s.pos] & 0x80)) *value |= ~DWORD{0} << (8 * L);
  s.pos += static_cast<int>(L);
  return 1;
}

// 0x02 0x01 and one octet.
int scan_octet(Scanner& s, int line, uint8_t* value) {
  if (!s.has(2) || s.m[s.pos] != 0x02 || s.m[s.pos + 1] != 0x01) s.flaw(line);
  if (!s.has(3)) return s.refuse(line);
  *value = s.m[s.pos + 2];
  s.pos += 3;
  return 1;
}

// One variable binding into v; 1, or -1 when refused.
int scan_binding(Scanner& s, var_list& v, int index) {
  BYTE* m = s.m;
  DWORD L;
  if (!s.at(0x30)) return s.refuse(63);
  s.pos++;
  if (!s.length(&L)) return s.refuse(64);
  if (!s.has(1)) return s.refuse(65);
  if ((m[s.pos] & 0x3F) != 0x06 && s.pdu->error_status == 0) s.pdu->error_status = SNMP_ERR_ENCODING;
  s.pos++;
  if (!s.length(&L)) return s.refuse(65);
  if (L > MAX_RECEIVED_OID_OCTETS) {
    s.log(66, "OID length exceed limit. oidlen = %d", static_cast<int>(L));
    s.dump();
    return -1;
  }
  if (L == 0 || !s.fits(L)) return s.refuse(65);
  std::memset(v.oid, 0, sizeof v.oid);
  const BYTE* p = m + s.pos;
  v.oid[0] = p[0] / 40;
  v.oid[1] = p[0] % 40;
  // An OID longer than the binding holds, or a sub-identifier wider than
  // 32 bits, is an encoding fault: never cut or wrapped into another OID.
  int count = 2;
  bool fits = true;
  for (DWORD k = 1; k < L && fits;) {
    if (count == SNMP_MAX_OID) {
      fits = false;
      break;
    }
    DWORD x = 0;
    BYTE octet;
    do {
      octet = p[k++];
      if (x >> 25) fits = false;
      x = (x << 7) | (octet & 0x7F);
    } while ((octet & 0x80) && k < L);
    v.oid[count++] = x;
  }
  v.oidlen = static_cast<uint8_t>(count);
  if (!fits) {
    if (s.pdu->error_status == 0) s.pdu->error_status = SNMP_ERR_ENCODING;
    std::memset(v.oid, 0, sizeof v.oid);
    v.oidlen = 0;
  }
  s.pos += static_cast<int>(L);

  if (!s.has(1)) return s.refuse(67);
  v.vartype = m[s.pos++];
  if (!s.length(&L)) return s.refuse(67);
  if (L > MAX_RECEIVED_VALUE || !s.fits(L)) {
    s.log(68, "Error length of variant.varindex = %d, length = %d", index, static_cast<int>(L));
    return -1;
  }
  std::memcpy(v.msg, m + s.pos, L);
  v.msglen = static_cast<int16_t>(L);
  s.pos += static_cast<int>(L);
  return 1;
}

}  // namespace

int scan_snmpmsg(BYTE* msgin, int msglen, snmp_pdu* psnmp, BYTE* error_status) {
  ScanInfo info;
  return scan_message(msgin, msglen, psnmp, error_status, nullptr, &info);
}

namespace {

int scan_once(BYTE* msgin, int msglen, snmp_pdu* psnmp, BYTE* error_status, const Sender* from, bool answers,
              ScanInfo* info);

bool answers_request(uint8_t type) { return type == PDU_RESPONSE || type == PDU_REPORT; }

}  // namespace

int snmp_internal::scan_message(BYTE* msgin, int msglen, snmp_pdu* psnmp, BYTE* error_status, const Sender* from,
                                ScanInfo* info) {
  *info = ScanInfo{};
  if (msglen > SNMP_MSG_MAX_RECEIVED || msglen < 0) return -1;
  // Decryption works in place: the octets as they came, should the message
  // have to be read again.
  BYTE original[SNMP_MSG_MAX_RECEIVED];
  if (msglen > 0) std::memcpy(original, msgin, static_cast<size_t>(msglen));
  const BYTE status_before = *error_status;
  int r = scan_once(msgin, msglen, psnmp, error_status, from, true, info);
  // Only Responses and Reports answer requests: a trap that happens to
  // carry the msgID of a request of ours to its sender is a trap.
  const bool rescanned =
      info->rule == EntryRule::Answer && (r != 1 || *error_status != 0 || !answers_request(psnmp->pdu_type));
  if (rescanned) {
    if (msglen > 0) std::memcpy(msgin, original, static_cast<size_t>(msglen));
    *error_status = status_before;
    *info = ScanInfo{};
    r = scan_once(msgin, msglen, psnmp, error_status, from, false, info);
  }
  // An answer is checked with the entry of the request it answers, or with
  // none: never with another entry of the same user (another element's).
  // Keys are localized to a sender's engine for its traps alone.
  if (r == 1 && ((rescanned && answers_request(psnmp->pdu_type)) ||
                 (info->rule == EntryRule::Trap && *error_status == 0 && psnmp->pdu_type != PDU_TRAP_V2))) {
    info->entry = -1;
    info->rule = EntryRule::None;
  }
  return r;
}

namespace {

int scan_once(BYTE* msgin, int msglen, snmp_pdu* psnmp, BYTE* error_status, const Sender* from, bool answers,
              ScanInfo* info) {
  psnmp->error_status = 0;
  Scanner s(msgin, msglen, psnmp);
  BYTE* m = msgin;
  DWORD L;

  if (!s.at(0x30)) return s.refuse(0);
  s.pos++;
  if (!s.length(&L)) return s.refuse(1);
  if (!s.fits(L)) return s.refuse(2);
  s.end = s.pos + static_cast<int>(L);  // octets after the sequence are not read

  if (!s.has(3) || m[s.pos] != 0x02 || m[s.pos + 1] != 0x01) return s.refuse(3);
  uint8_t version = m[s.pos + 2];
  if (version != 0 && version != 1 && version != 3) {
    s.log(4, "Version check error, Version = %d", version);
    s.dump();
    return -1;
  }
  psnmp->msgVersion = version;
  s.pos += 3;

  if (version == 3) {
    int r = scan_v3(s, error_status, from, answers, info);
    if (r <= 0) return r < 0 ? -1 : 1;
  } else {
    if (!s.at(0x04)) return s.refuse(25);
    s.pos++;
    if (!s.length(&L)) return s.refuse(26);
    if (L > SNMP_COMMUNITY_MAX || !s.fits(L)) {
      s.log(27, "Invalid Length of community. pos = %d, len = %d", s.pos, static_cast<int>(L));
      s.dump();
      return -1;
    }
    const int next = s.pos + static_cast<int>(L);
    const bool trap_v2 = next < s.end && (m[next] & 0x1F) == PDU_TRAP_V2;
    info->community_ok = community_set && L == strnlen(snmpCommunity, sizeof snmpCommunity) &&
                         std::memcmp(m + s.pos, snmpCommunity, L) == 0;
    if (!trap_v2 && !info->community_ok) {
      psnmp->error_status = SNMP_ERR_COMMUNITY;
      s.log(29, "Authorization error.");
      snmp_showbuf(SNMP_LOG_ERROR, m + s.pos, static_cast<int>(L));
    }
    s.pos = next;
  }

  if (!s.has(1)) return s.refuse(30);
  psnmp->pdu_type = m[s.pos] & 0x1F;
  s.pos++;
  if (!s.length(&L)) return s.refuse(30);
  if (!s.fits(L)) return s.refuse(77);
  const int pdu_start = s.pos;
  const DWORD pdu_len = L;

  if (scan_integer(s, 50, 51, 52, &psnmp->request_id, true) < 0) return -1;
  if (psnmp->pdu_type == PDU_GETBULK) {
    if (scan_integer(s, 53, 54, 55, &psnmp->non_repeaters) < 0) return -1;
    if (scan_integer(s, 57, 58, 59, &psnmp->max_repetitions) < 0) return -1;
  } else {
    uint8_t status = 0;
    if (scan_octet(s, 56, &status) < 0) return -1;
    if (psnmp->error_status == 0) psnmp->error_status = status;  // a community or encoding fault wins
    if (scan_octet(s, 60, &psnmp->error_index) < 0) return -1;
  }

  psnmp->var_num = 0;
  if (!s.has(1)) return 1;
  if (!s.at(0x30)) s.flaw(61);
  s.pos++;
  if (!s.length(&L)) return s.refuse(62);
  if (!s.has(1)) return 1;

  int count = 0;
  while (static_cast<DWORD>(s.pos - pdu_start) < pdu_len) {
    if (count == SNMP_MAX_VARS) return s.refuse(63);  // a 51st binding has no room
    if (scan_binding(s, psnmp->var[count], count) < 0) return -1;
    psnmp->var_num = static_cast<uint8_t>(++count);
  }
  return 1;
}

}  // namespace
