#pragma once
// A map container's state: per key the winning write (a deleted key stays as
// a tombstone with its write's id), and which key holds each child container.
// Up to four keys live in one sorted vector, more in an ordered map.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/hash_map.h"
#include "mavo_common/internal_string.h"
#include "mavo_internal/delta/map_delta.h"
#include "mavo_internal/history_cache.h"
#include "mavo_internal/state/container_state.h"

namespace mavo_internal::state::map_state {

using delta::MapValue;
using mavo_common::InternalString;

// The key of the entry holding each child container.
class ChildContainers {
 public:
  static constexpr std::size_t kSmallMax = 4;

  std::optional<InternalString> get(const ContainerID& id) const;
  void insert(const ContainerID& id, const InternalString& key);
  std::optional<InternalString> remove(const ContainerID& id);
  std::size_t size() const;
  bool is_small() const { return !hash_; }

 private:
  boost::container::small_vector<std::pair<ContainerID, InternalString>, 1> small_;
  std::unique_ptr<base::HashMap<ContainerID, InternalString>> hash_;
};

class MapState final : public ContainerState {
 public:
  static constexpr std::size_t kSmallMax = 4;

  explicit MapState(ContainerIdx idx) : idx_(idx) {}
  MapState(const MapState& o);
  MapState& operator=(const MapState& o);
  MapState(MapState&&) noexcept = default;
  MapState& operator=(MapState&&) noexcept = default;

  // The key's present value; none for a missing or deleted key.
  const MavoValue* get(std::string_view key) const;
  const MapValue* get_entry(std::string_view key) const;
  // The previous record of the key, if it had one.
  std::optional<MapValue> insert(const InternalString& key, MapValue value);
  void remove(const InternalString& key);
  // Keys with a present value.
  std::size_t len() const { return size_; }
  // Keys with a record, deleted ones included.
  std::size_t entry_count() const;
  bool is_small() const { return !tree_; }
  const ChildContainers& child_containers() const { return child_; }
  // Every record in ascending key order, deleted ones included.
  void for_each_entry(const std::function<void(const InternalString&, const MapValue&)>& f) const;

  ContainerIdx container_idx() const override { return idx_; }
  std::unique_ptr<ContainerState> clone_state() const override {
    return std::make_unique<MapState>(*this);
  }
  bool is_state_empty() const override { return entry_count() == 0; }
  Result<Diff> apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext& ctx) override;
  Result<void> apply_diff(InternalDiff&& diff, const DiffApplyContext& ctx) override;
  Result<std::vector<ContainerID>> apply_local_op(const op::RawOp& raw, const op::Op& op) override;
  Result<Diff> to_diff(const SharedArena& arena, const DocRef& doc = {}) override;
  Result<MavoValue> get_value() override;
  std::optional<Index> get_child_index(const ContainerID& id) const override;
  bool contains_child(const ContainerID& id) const override;
  std::vector<ContainerID> get_child_containers() const override;

  // ---- Payload ----
  void encode_snapshot_fast(std::vector<std::uint8_t>& out) const;
  static Result<ValueAndRest> decode_value(std::span<const std::uint8_t> bytes);
  static Result<MapState> decode_snapshot_fast(ContainerIdx idx, ValueAndRest value,
                                               const StateSnapshotDecodeContext& ctx);

  // What the history cache reads of a shallow root: the records in key order.
  history_cache::ShallowMapState shallow_view() const;

 private:
  using Small = boost::container::small_vector<std::pair<InternalString, MapValue>, 1>;
  using Tree = std::map<InternalString, MapValue>;

  Small small_;
  std::unique_ptr<Tree> tree_;
  ChildContainers child_;
  std::size_t size_ = 0;
  ContainerIdx idx_;
};

}  // namespace mavo_internal::state::map_state

namespace mavo_internal::state {
using map_state::MapState;
}
