/*
 * Small helpers that turn test strings into the store's key and byte types and back, convert bytes
 * to and from hex, and make repeatable random data from a caller's generator.
 */
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mavo_kv_store/types.h"

namespace kvtest {

using mavo_kv_store::Bytes;
using mavo_kv_store::Key;
using mavo_kv_store::KeyView;

// Only a view: the string behind it must outlive its use, though a temporary lasts through the
// full call expression.
inline KeyView K(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
inline Bytes B(std::string_view s) { return Bytes::from_string(s); }
inline std::string S(KeyView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline std::string S(const Bytes& b) { return std::string(b.as_string_view()); }

inline std::string hex(KeyView b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

inline std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out;
  // An odd last digit is ignored.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string random_bytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

}  // namespace kvtest
