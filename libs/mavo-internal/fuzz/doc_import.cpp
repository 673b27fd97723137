// Blobs from disk or another device imported into a document: one blob
// into a document with history and into an empty one, and, when the input
// holds a second header, the two blobs as a batch. Any bytes must end in an
// error or an import, never a stop; a refused single blob leaves the
// document's export as it was, and an accepted one leaves a document whose
// own snapshot loads again and that takes an edit and a commit.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "blob_reseal.h"
#include "mavo_common/container_id.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/container/map/map_content.h"
#include "mavo_internal/mavo_doc.h"

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::MavoValue;
using mavo_internal::ExportMode;
using mavo_internal::MavoDoc;
using Bytes = std::vector<std::uint8_t>;
namespace enc = mavo_internal::encoding;
namespace lo = mavo_internal::container::list::list_op;
namespace hint = mavo_internal::txn::hint;
using mavo_internal::op::RawOpContent;

void apply(MavoDoc& doc, const char* name, ContainerType type, RawOpContent content,
           mavo_internal::txn::EventHint h) {
  auto idx = doc.inner()->arena.register_container(ContainerID::new_root(name, type));
  if (!idx) std::abort();
  auto slot = doc.inner()->txn->lock();
  if (!slot->has_value() || !(*slot)->apply_local_op(*idx, std::move(content), std::move(h), doc.inner())) std::abort();
}

// A small history of two commits over a map, a text and a list.
MavoDoc with_history() {
  MavoDoc doc = MavoDoc::new_();
  if (!doc.set_peer_id(7)) std::abort();
  doc.start_auto_commit();
  apply(doc, "m", ContainerType::Map, RawOpContent(mavo_internal::container::map::MapSet{"k", MavoValue::from(1)}),
        hint::Map{"k", MavoValue::from(1)});
  apply(doc, "t", ContainerType::Text,
        RawOpContent(mavo_internal::container::list::ListOp(
            lo::RemoteInsert{lo::ListInsertSlice{lo::ListInsertSlice::Text{"hey", 3}}, 0})),
        hint::InsertText{0, 3, 3, {}});
  doc.commit_then_renew();
  apply(doc, "l", ContainerType::List,
        RawOpContent(mavo_internal::container::list::ListOp(
            lo::RemoteInsert{lo::ListInsertSlice{std::vector<MavoValue>{MavoValue::from(2.5)}}, 0})),
        hint::InsertList{1, 0});
  doc.commit_then_renew();
  return doc;
}

// After a load: an edit by the peer of a head, committed with detached
// editing on, so that the commit and the next transaction's opening read the
// loaded history, then both exports. Each ends in a result or an error.
void edit_after_load(MavoDoc& doc) {
  const mavo_internal::Frontiers heads = doc.oplog_frontiers();
  if (heads.is_empty() || !doc.set_peer_id((*heads.begin()).peer)) return;
  doc.set_detached_editing(true);
  auto idx = doc.inner()->arena.register_container(ContainerID::new_root("edit", ContainerType::Map));
  if (!idx) return;
  {
    auto slot = doc.inner()->txn->lock();
    if (!slot->has_value()) return;
    (void)(*slot)->apply_local_op(*idx, RawOpContent(mavo_internal::container::map::MapSet{"k", MavoValue::from(3)}),
                                  hint::Map{"k", MavoValue::from(3)}, doc.inner());
  }
  doc.commit_then_renew();
  (void)doc.export_(ExportMode::snapshot());
  (void)doc.export_(ExportMode::updates({}));
}

Bytes exported(MavoDoc& doc, const ExportMode& mode) {
  auto b = doc.export_(mode);
  if (!b) std::abort();
  return std::move(*b);
}

void reloads(MavoDoc& doc) {
  const Bytes snap = exported(doc, ExportMode::snapshot());
  MavoDoc again = MavoDoc::new_();
  if (!again.import(snap)) std::abort();
}

void one_blob(const Bytes& blob) {
  MavoDoc doc = with_history();
  const Bytes before = exported(doc, ExportMode::updates({}));
  const bool taken = doc.import(blob).has_value();
  if (taken) {
    reloads(doc);
  } else if (exported(doc, ExportMode::updates({})) != before) {
    std::abort();
  }
  // Checked out at the first commit, the same history takes the same blobs,
  // and can always return to its latest version.
  MavoDoc shown = with_history();
  if (!shown.checkout(mavo_internal::Frontiers(mavo_common::ID(7, 3)))) std::abort();
  if (shown.import(blob).has_value() != taken) std::abort();
  if (!taken && exported(shown, ExportMode::updates({})) != before) std::abort();
  if (!shown.checkout_to_latest()) std::abort();
  if (taken) reloads(shown);
  MavoDoc empty = MavoDoc::new_();
  empty.start_auto_commit();
  if (empty.import(blob)) {
    reloads(empty);
    edit_after_load(empty);
  } else if (!empty.oplog_vv().is_empty()) {
    std::abort();
  }
}

void batch(const Bytes& a, const Bytes& b) {
  MavoDoc doc = with_history();
  (void)doc.import_batch({a, b});
  (void)exported(doc, ExportMode::updates({}));
  MavoDoc empty = MavoDoc::new_();
  (void)empty.import_batch({b, a});
}

void exercise(const Bytes& bytes, bool resealed) {
  // A second header splits the input into the two blobs of a batch.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t second = bytes.size() > 4 ? text.find("mavo", 4) : std::string_view::npos;
  if (second == std::string_view::npos) {
    one_blob(bytes);
    return;
  }
  Bytes a(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(second));
  Bytes b(bytes.begin() + static_cast<std::ptrdiff_t>(second), bytes.end());
  if (resealed) {
    mavo_internal::fuzz::reseal_blob(a);
    mavo_internal::fuzz::reseal_blob(b);
  }
  one_blob(a);
  batch(a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (base::log::set_sink([](const base::log::Record&) {}), true);
  (void)quiet;
  Bytes bytes(data, data + size);
  exercise(bytes, false);
  // Reseal the checksums so that damage reaches the bodies.
  mavo_internal::fuzz::reseal_blob(bytes);
  exercise(bytes, true);
  return 0;
}
