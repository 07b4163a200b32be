// The SNMP traffic captured from net-snmp's tools and agent, with tshark's
// dissection of every datagram (testdata/netsnmp_traffic.tsv and its
// generator), for the engine's tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "snmp_test_util.h"

namespace snmp_test {

// One variable binding as one ";"-separated item of the row's last column holds it:
// "oid/tag/value", with the tag in hex digits and the value as hex octets.
struct Binding {
  std::string oid;
  uint8_t tag = 0;
  Bytes value;
};

// One datagram: its payload and what tshark read in it; number columns
// that tshark left empty read as -1.
struct Datagram {
  std::string name;
  Bytes payload;
  long version = -1, pdu = -1, request_id = -1, error_status = -1, error_index = -1;
  long non_repeaters = -1, max_repetitions = -1;
  std::string community, user;
  Bytes engine_id;
  long boots = -1, time = -1;
  Bytes flags, context_engine_id;
  std::string context_name;
  bool auth_ok = false;
  std::vector<Binding> bindings;
};

// An empty column reads as -1; any other must start with a number, since std::stol throws on text
// that doesn't.
inline long number_or_none(const std::string& s) { return s.empty() ? -1 : std::stol(s); }

inline std::vector<Datagram> captured_traffic() {
  // A file that cannot be opened gives an empty vector rather than an error.
  std::ifstream in(std::string(OMC_SOURCE_DIR) + "/plat/snmp/testdata/netsnmp_traffic.tsv");
  std::vector<Datagram> all;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> c;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) c.push_back(col);
    // Short rows are padded with empty columns, so every index up to 18 exists; missing numbers
    // then read as -1 and missing text as empty.
    c.resize(19);
    Datagram d;
    d.name = c[0];
    d.payload = unhex(c[1]);
    d.version = number_or_none(c[2]);
    d.pdu = number_or_none(c[3]);
    d.request_id = number_or_none(c[4]);
    d.error_status = number_or_none(c[5]);
    d.error_index = number_or_none(c[6]);
    d.non_repeaters = number_or_none(c[7]);
    d.max_repetitions = number_or_none(c[8]);
    d.community = c[9];
    d.user = c[10];
    d.engine_id = unhex(c[11]);
    d.boots = number_or_none(c[12]);
    d.time = number_or_none(c[13]);
    d.flags = unhex(c[14]);
    d.context_engine_id = unhex(c[15]);
    d.context_name = c[16];
    // Only the exact text "1" counts as authenticated.
    d.auth_ok = c[17] == "1";
    std::stringstream bs(c[18]);
    std::string b;
    while (std::getline(bs, b, ';')) {
      // Each binding splits at its first two slashes; e.g. "1.3.6/4/ab" gives oid "1.3.6", tag
      // 0x04 and value {0xab}.
      size_t s1 = b.find('/'), s2 = b.find('/', s1 + 1);
      Binding v;
      v.oid = b.substr(0, s1);
      v.tag = static_cast<uint8_t>(std::stoi(b.substr(s1 + 1, s2 - s1 - 1), nullptr, 16));
      v.value = unhex(b.substr(s2 + 1));
      d.bindings.push_back(v);
    }
    all.push_back(d);
  }
  return all;
}

// Dotted text into its arcs, e.g. "1.3.6" gives {1, 3, 6}; an empty or non-numeric part makes
// std::stoul throw.
inline std::vector<uint32_t> oid_of(const std::string& dotted) {
  std::vector<uint32_t> oid;
  std::stringstream ss(dotted);
  std::string part;
  while (std::getline(ss, part, '.')) oid.push_back(static_cast<uint32_t>(std::stoul(part)));
  return oid;
}

}  // namespace snmp_test
