// Hex helpers shared by the SNMP engine's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace snmp_test {

using Bytes = std::vector<uint8_t>;

inline std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

inline Bytes unhex(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

// Writes the bytes of a hex text into a fixed field.
inline void set_hex(uint8_t* field, const char* text) {
  Bytes b = unhex(text);
  for (size_t i = 0; i < b.size(); ++i) field[i] = b[i];
}

}  // namespace snmp_test
