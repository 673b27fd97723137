// Update blobs and version vectors in and out of the host.
#include <algorithm>

#include "notes_core/host/host.h"

namespace notes_core::host {

namespace {

// No bytes means the other side has nothing yet. That gives an empty vector, which export_since
// answers with a full snapshot; bytes that don't decode are an error, never treated as empty.
Result<mavo::VersionVector> decode_from(effects::ByteView from) {
  if (from.empty()) return mavo::VersionVector();
  auto vv = mavo::VersionVector::decode(from);
  if (!vv) return base::Err(CoreError::engine(mavo::MavoError::DecodeVersionVectorError()));
  return std::move(*vv);
}

Result<Bytes> export_mode(mavo::MavoDoc& doc, const mavo::ExportMode& mode) {
  auto r = doc.export_(mode);
  if (!r) return base::Err(CoreError::export_(std::move(r).error()));
  return std::move(*r);
}

// Everything as a snapshot: a fresh replica takes it without replaying each
// change, and a peer that holds part of it still takes only what it lacks.
Result<Bytes> export_since(mavo::MavoDoc& doc, const mavo::VersionVector& from) {
  if (from.is_empty()) return export_mode(doc, mavo::ExportMode::snapshot());
  return export_mode(doc, mavo::ExportMode::updates(from));
}

}  // namespace

Result<Bytes> NotesHost::export_updates(std::string_view doc, effects::ByteView from) {
  BASE_TRY(vv, decode_from(from));
  BASE_TRY(ref, doc_ref(doc));
  return export_since(*ref.doc, vv);
}

// The encoded form is the one decode_from reads, so one replica's answer here can be passed as
// `from` to another replica's export.
Result<Bytes> NotesHost::version_vector(std::string_view doc) {
  BASE_TRY(ref, doc_ref(doc));
  return ref.doc->oplog_vv().encode();
}

// When the whole export is too big, each peer's missing changes are cut in halves until the pieces
// fit, then neighbouring pieces are joined again while they still fit. A single change that is too
// big by itself is still returned, so a chunk can exceed `max_bytes`.
Result<std::vector<Bytes>> NotesHost::export_update_chunks(std::string_view doc, effects::ByteView from,
                                                           std::size_t max_bytes) {
  BASE_TRY(vv, decode_from(from));
  BASE_TRY(ref, doc_ref(doc));
  mavo::MavoDoc& d = *ref.doc;
  BASE_TRY(whole, export_since(d, vv));
  std::vector<Bytes> chunks;
  if (whole.size() <= max_bytes) {
    chunks.push_back(std::move(whole));
    return chunks;
  }
  whole.clear();

  // Spans per peer, largest peer first: taken from the end, the smallest
  // peer comes out first.
  std::vector<std::pair<mavo::PeerID, mavo_common::Counter>> ends;
  for (const auto& [p, c] : d.oplog_vv()) ends.emplace_back(p, c);
  std::sort(ends.begin(), ends.end());
  std::vector<mavo_common::IdSpan> stack;
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
    const auto* have = vv.get(it->first);
    // Counters in a version vector are exclusive ends. If the receiver has 3 and this document has
    // 8, the span is 3 to 8, five changes; a peer the receiver doesn't know starts at 0, and one
    // with nothing missing gets no span.
    mavo_common::Counter start = have ? *have : 0;
    if (start < it->second) stack.emplace_back(it->first, start, it->second);
  }

  struct Piece {
    mavo_common::IdSpan span;
    Bytes blob;
  };
  std::vector<Piece> pieces;
  while (!stack.empty()) {
    mavo_common::IdSpan span = stack.back();
    stack.pop_back();
    BASE_TRY(blob, export_mode(d, mavo::ExportMode::updates_in_range({span})));
    const auto start = span.counter.start;
    const auto end = span.counter.end;
    // A span of one change can't be halved, so it is kept whatever its size; this also guarantees
    // that the loop ends.
    if (blob.size() > max_bytes && end - start >= 2) {
      const auto mid = start + (end - start) / 2;
      // The later half goes on the stack first so the earlier one comes off next, keeping a peer's
      // changes in order. A span of 0 to 5 splits into 0 to 2 and 2 to 5.
      stack.emplace_back(span.peer, mid, end);
      stack.emplace_back(span.peer, start, mid);
      continue;
    }
    pieces.push_back(Piece{span, std::move(blob)});
  }

  std::vector<mavo_common::IdSpan> group;
  Bytes current;
  bool have_current = false;
  for (auto& piece : pieces) {
    if (!have_current) {
      group = {piece.span};
      current = std::move(piece.blob);
      have_current = true;
      continue;
    }
    std::vector<mavo_common::IdSpan> joined = group;
    joined.push_back(piece.span);
    // The joined spans are exported again to learn their size, as the sizes of separate blobs need
    // not add up to it. With a limit of 100, a joined export of 85 replaces the current chunk; one
    // of 112 sends the current chunk off and starts a new group with this piece.
    BASE_TRY(blob, export_mode(d, mavo::ExportMode::updates_in_range(joined)));
    if (blob.size() <= max_bytes) {
      group = std::move(joined);
      current = std::move(blob);
    } else {
      chunks.push_back(std::move(current));
      group = {piece.span};
      current = std::move(piece.blob);
    }
  }
  if (have_current) chunks.push_back(std::move(current));
  return chunks;
}

}  // namespace notes_core::host
