#pragma once
// The editing traces and their replays: reading a trace, the plain
// std::string baseline, and the replays through the document adapter (one
// document for a sequential trace, one per typist for a concurrent one).
// Shared by mavo-trace-report and mavo-bench.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "trace_engine.h"

#ifndef __EMSCRIPTEN__
#include <zlib.h>
#endif

namespace trace_replay {

struct Patch {
  std::size_t pos = 0;
  std::size_t del = 0;
  std::string ins;
};

struct Txn {
  std::vector<std::size_t> parents;
  std::size_t agent = 0;
  std::vector<Patch> patches;
};

struct Trace {
  std::string name;
  bool concurrent = false;
  std::size_t agents = 1;
  std::string end_content;
  std::vector<Txn> txns;
};

// Natively a ".gz" file is inflated; under node the run script unzips.
inline std::optional<std::string> read_file(const std::string& path) {
#ifndef __EMSCRIPTEN__
  if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string text;
    std::vector<char> buf(1 << 16);
    int n;
    while ((n = gzread(f, buf.data(), static_cast<unsigned>(buf.size()))) > 0)
      text.append(buf.data(), static_cast<std::size_t>(n));
    gzclose(f);
    return text;
  }
#endif
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// None when the file is missing or not a trace. A parent index must point
// to an earlier txn and an agent be below 2^16, so a replay can trust both.
inline std::optional<Trace> load_trace(const std::string& path, std::string name) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("txns") || !j["txns"].is_array()) return std::nullopt;
  Trace t;
  t.name = std::move(name);
  try {
    t.concurrent = j.value("kind", "") == "concurrent";
    t.agents = t.concurrent ? j.value("numAgents", std::size_t{1}) : 1;
    t.end_content = j.value("endContent", "");
    for (const auto& jt : j["txns"]) {
      Txn txn;
      if (t.concurrent) {
        for (const auto& p : jt["parents"]) {
          txn.parents.push_back(p.get<std::size_t>());
          if (txn.parents.back() >= t.txns.size()) return std::nullopt;
        }
        txn.agent = jt.value("agent", std::size_t{0});
        if (txn.agent >= (1u << 16)) return std::nullopt;
        if (txn.agent >= t.agents) t.agents = txn.agent + 1;
      }
      for (const auto& p : jt["patches"])
        txn.patches.push_back({p[0].get<std::size_t>(), p[1].get<std::size_t>(), p[2].get<std::string>()});
      t.txns.push_back(std::move(txn));
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return t;
}

// ---- the baseline: the same patches on one std::string ----

inline bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Code-point positions to byte offsets, remembering the last answer: edits
// stay near each other, so the walk from there is short.
class Utf8String {
 public:
  void splice(std::size_t pos, std::size_t del, const std::string& ins) {
    std::size_t b = byte_of(pos);
    std::size_t e = b;
    for (std::size_t k = 0; k < del && e < s_.size(); ++k) {
      ++e;
      while (e < s_.size() && is_cont(static_cast<unsigned char>(s_[e]))) ++e;
    }
    s_.replace(b, e - b, ins);
    cached_cp_ = pos;
    cached_byte_ = b;
  }
  const std::string& str() const { return s_; }

 private:
  std::size_t byte_of(std::size_t cp) {
    std::size_t c = cached_cp_, b = std::min(cached_byte_, s_.size());
    while (b > 0 && b < s_.size() && is_cont(static_cast<unsigned char>(s_[b]))) --b;
    while (c < cp && b < s_.size()) {
      ++b;
      while (b < s_.size() && is_cont(static_cast<unsigned char>(s_[b]))) ++b;
      ++c;
    }
    while (c > cp && b > 0) {
      --b;
      while (b > 0 && is_cont(static_cast<unsigned char>(s_[b]))) --b;
      --c;
    }
    return b;
  }

  std::string s_;
  std::size_t cached_cp_ = 0, cached_byte_ = 0;
};

inline std::string baseline_replay(const Trace& t) {
  Utf8String s;
  for (const auto& txn : t.txns)
    for (const auto& p : txn.patches) s.splice(p.pos, p.del, p.ins);
  return s.str();
}

// ---- the engine ----

struct Applied {
  trace_engine::Doc doc;
  std::string error;
};

// Every txn's patches, then a commit.
inline Applied apply_sequential(const Trace& t) {
  Applied a{trace_engine::Doc::create(1), {}};
  for (const auto& txn : t.txns) {
    for (const auto& p : txn.patches) {
      if (auto e = a.doc.splice(p.pos, p.del, p.ins); !e.empty()) {
        a.error = e;
        return a;
      }
    }
    a.doc.commit();
  }
  return a;
}

// How much the typists' imports brought in.
struct ImportStats {
  std::size_t imports = 0;
  std::size_t ops = 0;
};

// One document per typist; before each txn its typist imports the update
// blobs of every txn it causally follows that it has not seen yet.
inline Applied apply_concurrent(const Trace& t, ImportStats* stats = nullptr) {
  std::vector<trace_engine::Doc> docs;
  for (std::size_t i = 0; i < t.agents; ++i) docs.push_back(trace_engine::Doc::create(i + 1));
  std::vector<std::vector<std::uint8_t>> blobs(t.txns.size());
  // One flag per txn and typist: the replay's own bookkeeping should weigh
  // next to nothing beside the engine it measures.
  std::vector<std::vector<char>> seen(t.agents, std::vector<char>(t.txns.size(), 0));
  std::vector<std::size_t> stack;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < t.txns.size(); ++i) {
    const Txn& txn = t.txns[i];
    auto& doc = docs[txn.agent];
    auto& known = seen[txn.agent];
    // Ancestors not yet seen, oldest first (indices only point backwards).
    order.clear();
    stack.assign(txn.parents.begin(), txn.parents.end());
    while (!stack.empty()) {
      std::size_t p = stack.back();
      stack.pop_back();
      if (known[p]) continue;
      known[p] = 1;
      order.push_back(p);
      for (std::size_t q : t.txns[p].parents) stack.push_back(q);
    }
    std::sort(order.begin(), order.end());
    for (std::size_t p : order) {
      if (t.txns[p].agent == txn.agent || blobs[p].empty()) continue;
      std::size_t ops = 0;
      if (auto e = doc.import(blobs[p], stats ? &ops : nullptr); !e.empty()) return {std::move(doc), "import: " + e};
      if (stats) {
        ++stats->imports;
        stats->ops += ops;
      }
    }
    for (const auto& p : txn.patches) {
      if (auto e = doc.splice(p.pos, p.del, p.ins); !e.empty()) return {std::move(doc), e};
    }
    doc.commit();
    known[i] = 1;
    blobs[i] = doc.export_own_updates();
  }
  // The last txn follows every other one.
  std::size_t last_agent = t.txns.empty() ? 0 : t.txns.back().agent;
  return {std::move(docs[last_agent]), {}};
}

inline Applied apply(const Trace& t) { return t.concurrent ? apply_concurrent(t) : apply_sequential(t); }

}  // namespace trace_replay
