// Until the handlers replay diffs themselves: counters and the plain values
// of maps become local ops of the open transaction directly.
#include "replay.h"

#include <string>

#include "mavo_internal/container/map/map_content.h"
#include "mavo_internal/op/content.h"
#include "mavo_internal/txn/event_hint.h"

namespace mavo_internal::undo::detail {

namespace {

base::Result<void, MavoError> record(MavoDoc& doc, ContainerIdx idx, op::RawOpContent content, txn::EventHint hint) {
  for (;;) {
    {
      auto slot = doc.inner()->txn->lock();
      if (slot->has_value()) return (*slot)->apply_local_op(idx, std::move(content), std::move(hint), doc.inner());
      if (!doc.can_edit()) return base::Err(MavoError::AutoCommitNotStarted());
    }
    doc.start_auto_commit();
  }
}

std::string kind_name(mavo_common::ContainerType t) {
  switch (t.kind()) {
    case mavo_common::ContainerType::Kind::Text: return "text";
    case mavo_common::ContainerType::Kind::Map: return "map";
    case mavo_common::ContainerType::Kind::List: return "list";
    case mavo_common::ContainerType::Kind::MovableList: return "movable list";
    case mavo_common::ContainerType::Kind::Tree: return "tree";
    case mavo_common::ContainerType::Kind::Counter: return "counter";
    case mavo_common::ContainerType::Kind::Unknown: return "unknown";
  }
  return "unknown";
}

}  // namespace

bool has_handler(MavoDoc& doc, const ContainerID& id) { return doc.get_handler(id).has_value(); }

base::Result<void, MavoError> replay(MavoDoc& doc, const ContainerID& id, Diff diff, ContainerRemap&,
                                     base::HashSet<ContainerID>&) {
  const mavo_common::ContainerType kind = id.container_type();
  if (kind.is_unknown()) return {};
  auto idx = doc.inner()->arena.register_container(id);
  if (!idx) return base::Err(std::move(idx).error());
  const bool fits = (kind == mavo_common::ContainerType::Counter && diff.kind() == Diff::Kind::Counter) ||
                    (kind == mavo_common::ContainerType::Map && diff.kind() == Diff::Kind::Map);
  if (!fits) {
    if (kind == mavo_common::ContainerType::Counter || kind == mavo_common::ContainerType::Map) {
      return base::Err(MavoError::DecodeError("Invalid diff type for " + kind_name(kind) + " container"));
    }
    return base::Err(MavoError::NotImplemented("diff replay onto handlers"));
  }
  if (auto amount = diff.as_counter()) {
    return record(doc, *idx, op::RawOpContent(op::content::CounterDelta{*amount}), txn::hint::Counter{*amount});
  }
  for (const auto& [key, v] : diff.as_map()->updated) {
    std::optional<mavo_common::MavoValue> value;
    if (v.value) {
      if (!v.value->is_value() || v.value->as_value()->as_container()) {
        return base::Err(MavoError::NotImplemented("diff replay onto handlers"));
      }
      value = *v.value->as_value();
    }
    auto r = record(doc, *idx, op::RawOpContent(container::map::MapSet{key, value}), txn::hint::Map{key, value});
    if (!r) return r;
  }
  return {};
}

}  // namespace mavo_internal::undo::detail
