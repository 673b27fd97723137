#pragma once
// Map winners and movable-list positions and values at any version, found
// by one backward range scan over every recorded write, move and set.
// Entries of ops hold only the op's identity: values are read back from the
// stored history for the winners actually reported.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_common/internal_string.h"
#include "mavo_common/value.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/delta/map_delta.h"
#include "mavo_internal/op.h"
#include "mavo_internal/version.h"

namespace mavo_internal::history_cache {

using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::IdLp;
using mavo_common::InternalString;
using mavo_common::Lamport;
using mavo_common::MavoValue;
using mavo_common::PeerID;
using mavo_common::error::MavoError;
using version::VersionVector;

// What the caches read of the stored history (the op log and its change
// store provide it).
class StoredHistory {
 public:
  struct StoredOp {
    op::Op op;               // the whole op that holds the id
    Lamport op_lamport = 0;  // lamport of the op's first atom
  };
  virtual ~StoredHistory() = default;
  // The stored op holding `id`; none when no stored change holds it; the
  // error of a block that failed to decode.
  virtual base::Result<std::optional<StoredOp>, MavoError> op_at(ID id) const = 0;
  // The lamport of a stored op, none when its change is not stored.
  virtual std::optional<Lamport> get_lamport_at(ID id) const = 0;
  // The id of the op of that peer with that lamport.
  virtual std::optional<ID> idlp_to_id(IdLp id) const = 0;
};

// The winning write of a map key.
using delta::map_delta::MapValue;

class HistoryCacheTrait {
 public:
  virtual ~HistoryCacheTrait() = default;
  virtual void insert(const op::RichOp& op) = 0;
};

struct FromOp {
  Counter counter = 0;
};
// Values of ops trimmed before the shallow root; owned, apart from the entry.
struct FromShallowRootMap {
  std::shared_ptr<const std::optional<MavoValue>> value;
};
struct FromShallowRootValue {
  std::shared_ptr<const MavoValue> value;
};

struct MapHistoryCacheEntry {
  ContainerIdx container;
  std::uint32_t key = 0;
  Lamport lamport = 0;
  PeerID peer = 0;
  std::variant<FromOp, FromShallowRootMap> source;

  auto order_key() const { return std::make_tuple(container.raw(), key, lamport, peer); }
};

struct GroupedMapOpInfo {
  std::optional<MavoValue> value;
  PeerID peer = 0;
  Lamport lamport = 0;
};

struct MovableListInnerDeltaEntry {
  IdLp element;
  Lamport lamport = 0;
  PeerID peer = 0;
  Counter counter = 0;
  auto order_key() const { return std::make_tuple(element.lamport, element.peer, lamport, peer); }
};

struct MovableListSetDeltaEntry {
  IdLp element;
  Lamport lamport = 0;
  PeerID peer = 0;
  std::variant<FromOp, FromShallowRootValue> source;
  auto order_key() const { return std::make_tuple(element.lamport, element.peer, lamport, peer); }
};

// Orders entries by their key; the source takes no part, so the first of
// two equal entries stays.
struct ByOrderKey {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return key(a) < key(b);
  }
  template <class T>
  static auto key(const T& t) {
    if constexpr (requires { t.order_key(); }) {
      return t.order_key();
    } else {
      return t;
    }
  }
};

class MapHistoryCache : public HistoryCacheTrait {
 public:
  using Key = std::tuple<std::uint32_t, std::uint32_t, Lamport, PeerID>;

  void insert(const op::RichOp& op) override;
  void record_shallow_root_state_entry(ContainerIdx container, const InternalString& key,
                                       const MapValue& value);
  const MapHistoryCacheEntry* latest_entry_at_vv(ContainerIdx container, std::uint32_t key,
                                                 const VersionVector& vv) const;
  // A stored write that cannot be read back is an error here, not a stop:
  // its block came from outside.
  base::Result<GroupedMapOpInfo, MavoError> entry_info(const MapHistoryCacheEntry& entry,
                                                       const StoredHistory& history) const;
  base::Result<std::vector<std::pair<InternalString, std::optional<GroupedMapOpInfo>>>, MavoError>
  changed_winners_for_keys(ContainerIdx container, const VersionVector& from,
                           const VersionVector& to, std::vector<InternalString> keys,
                           const StoredHistory& history) const;

  std::size_t len() const { return entries_.size(); }
  std::optional<std::uint32_t> key_index(std::string_view key) const;

 private:
  std::uint32_t register_key(const InternalString& key);

  std::vector<InternalString> key_table_;
  base::HashMap<std::string, std::uint32_t> key_index_;
  std::set<MapHistoryCacheEntry, ByOrderKey> entries_;
};

class MovableListHistoryCache : public HistoryCacheTrait {
 public:
  void insert(const op::RichOp& op) override;
  // Shallow-root elements: their value and placement, attributed to the op
  // that placed the item.
  void record_shallow_root_element(IdLp element, IdFull placed_by, MavoValue value);

  base::Result<std::optional<IdFull>, MavoError> last_pos(IdLp element, const VersionVector& vv,
                                                          Lamport bound,
                                                          const StoredHistory& history) const;
  base::Result<std::optional<std::pair<MavoValue, IdLp>>, MavoError> last_value(
      IdLp element, const VersionVector& vv, Lamport bound, const StoredHistory& history) const;

  std::size_t moves_len() const { return moves_.size(); }
  std::size_t sets_len() const { return sets_.size(); }

 private:
  std::set<MovableListInnerDeltaEntry, ByOrderKey> moves_;
  std::set<MovableListSetDeltaEntry, ByOrderKey> sets_;
};

struct ForCheckout {
  MapHistoryCache map;
  MovableListHistoryCache movable_list;
};

}  // namespace mavo_internal::history_cache
