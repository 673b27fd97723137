#pragma once
// The trace replay's view of a document: one root text edited through the
// public facade, committed, exported and imported.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mavo/mavo.h"
#include "mavo_internal/encoding/blob.h"
#include "mavo_internal/encoding/fast_snapshot.h"

namespace trace_engine {

struct Sections {
  std::size_t history = 0;
  std::size_t state = 0;
  std::size_t shallow_root = 0;
};

class Doc {
 public:
  static Doc create(mavo::PeerID peer) {
    Doc d;
    (void)d.doc_.set_peer_id(peer);
    d.peer_ = peer;
    d.doc_.start_auto_commit();
    d.text_ = d.doc_.get_text("text");
    return d;
  }

  // Delete, then insert, at Unicode positions; an error's text or "".
  std::string splice(std::size_t pos, std::size_t del, const std::string& ins) {
    if (del > 0) {
      if (auto r = text_->delete_(pos, del); !r) return r.error().to_string();
    }
    if (!ins.empty()) {
      if (auto r = text_->insert(pos, ins); !r) return r.error().to_string();
    }
    return {};
  }
  void commit() { doc_.commit(); }
  std::string text() const {
    auto s = text_->to_string();
    return s ? *s : std::string("<") + s.error().to_string() + ">";
  }
  mavo::VersionVector version() const { return doc_.oplog_vv(); }
  std::vector<std::uint8_t> export_snapshot() { return exported(mavo::ExportMode::snapshot()); }
  // When asked, `ops` gets the number of operations the blob brought in.
  std::string import(const std::vector<std::uint8_t>& blob, std::size_t* ops = nullptr) {
    auto r = doc_.import(blob);
    if (!r) return r.error().to_string();
    if (ops) {
      *ops = 0;
      for (const auto& [peer, span] : r->applied) *ops += static_cast<std::size_t>(span.second - span.first);
    }
    return {};
  }
  mavo::MavoDoc& facade() { return doc_; }

  // The updates blob of what this document wrote since the last call, as a
  // sync client sends its own edits on: the span of its own counters, read
  // from the frontiers (its latest change heads them once it has committed),
  // so no whole version is read, copied or kept.
  std::vector<std::uint8_t> export_own_updates() {
    std::int32_t end = own_end_;
    for (const auto& id : doc_.oplog_frontiers()) {
      if (id.peer == peer_) end = id.counter + 1;
    }
    if (end == own_end_) return {};
    const mavo_common::IdSpan span(peer_, own_end_, end);
    own_end_ = end;
    return exported(mavo::ExportMode::updates_in_range({span}));
  }

 private:
  std::vector<std::uint8_t> exported(const mavo::ExportMode& mode) {
    auto r = doc_.export_(mode);
    return r ? std::move(*r) : std::vector<std::uint8_t>();
  }

  mavo::MavoDoc doc_;
  std::optional<mavo::MavoText> text_;
  mavo::PeerID peer_ = 0;
  std::int32_t own_end_ = 0;
};

// The sizes of a snapshot's three sections (zero when it does not parse).
inline Sections snapshot_sections(const std::vector<std::uint8_t>& blob) {
  Sections s;
  auto parsed = mavo_internal::encoding::parse_header_and_body(blob, false);
  if (!parsed) return s;
  auto parts = mavo_internal::encoding::fast_snapshot::split_snapshot_body(base::BytesSlice::from_bytes(parsed->body));
  if (!parts) return s;
  s.history = parts->oplog_bytes.size();
  s.state = parts->state_bytes ? parts->state_bytes->size() : 0;
  s.shallow_root = parts->shallow_root_state_bytes.size();
  return s;
}

}  // namespace trace_engine
