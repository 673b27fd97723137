#pragma once
// The engine's dynamic value. The heavy variants (bytes, string, list, map)
// hold their payload in a counted shared block: copying a value never copies a
// payload, and changes go through copy on write.
//
// Lists and maps record how deeply they nest, and nothing deeper than
// base::kMaxNestingDepth levels can be built or decoded, so equality, the
// printed and serialised forms may recurse safely. Hashing uses a heap work
// list all the same, and so does releasing what nests more than 8 levels.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/compact.h"
#include "base/hash_map.h"
#include "base/limits.h"
#include "base/panic.h"
#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_common/shared_block.h"

namespace mavo_common::value {

class MavoValue;
class ValueList;
class ValueMap;

using MavoMap = base::HashMap<std::string, MavoValue>;

// Declaration order; the index feeds the hash.
enum class ValueKind : std::uint8_t { Null, Bool, Double, I64, Binary, String, List, Map, Container };

class MavoBinaryValue {
 public:
  MavoBinaryValue();  // empty
  static MavoBinaryValue from(std::vector<std::uint8_t> bytes);

  const std::vector<std::uint8_t>& operator*() const { return *block_; }
  const std::vector<std::uint8_t>* operator->() const { return block_.get(); }
  std::size_t size() const { return block_->size(); }
  bool same_block(const MavoBinaryValue& o) const { return block_.same_block(o.block_); }
  std::size_t use_count() const { return block_.use_count(); }

 private:
  SharedBlock<std::vector<std::uint8_t>> block_;
};

class MavoStringValue {
 public:
  MavoStringValue();  // empty
  static MavoStringValue from(std::string_view text);
  static MavoStringValue from(std::string text);

  const std::string& operator*() const { return *block_; }
  const std::string* operator->() const { return block_.get(); }
  std::string_view as_str() const { return *block_; }
  bool same_block(const MavoStringValue& o) const { return block_.same_block(o.block_); }
  std::size_t use_count() const { return block_.use_count(); }
  std::string& make_mut();

 private:
  SharedBlock<std::string> block_;
};

class MavoListValue {
 public:
  MavoListValue() noexcept;  // the shared empty list; no allocation
  MavoListValue(const MavoListValue&) noexcept;
  MavoListValue(MavoListValue&&) noexcept;
  MavoListValue& operator=(const MavoListValue&) noexcept;
  MavoListValue& operator=(MavoListValue&&) noexcept;
  ~MavoListValue();

  // ArgErr when the list would nest deeper than kMaxNestingDepth.
  static base::Result<MavoListValue, error::MavoError> try_from(std::vector<MavoValue> items);
  // The same, for values the caller knows to be within the bound; a deeper
  // list is a broken invariant.
  static MavoListValue from(std::vector<MavoValue> items);
  // An empty list of its own with room for `n` items, to be filled in place
  // through make_mut().
  static MavoListValue with_capacity(std::size_t n);

  const ValueList& operator*() const noexcept;
  const ValueList* operator->() const noexcept { return &**this; }
  bool same_block(const MavoListValue& o) const noexcept;
  std::size_t use_count() const noexcept { return block_.use_count(); }

  // Unique holder: changed in place; otherwise a private copy first.
  ValueList& make_mut();
  // Hands over the shared block (the caller takes the reference).
  SharedBlock<ValueList> into_arc() &&;
  // The elements: moved out when this holder is the only one, else copied.
  std::vector<MavoValue> unwrap() &&;
  // The elements, leaving this holder empty: moved out when unique; else the
  // holder points at the shared empty list and gets nothing, the others
  // keeping the elements (should they all let go meanwhile, the block
  // releases its elements itself).
  std::vector<MavoValue> take_children();

 private:
  explicit MavoListValue(SharedBlock<ValueList> b) noexcept : block_(std::move(b)) {}
  SharedBlock<ValueList> block_;  // empty only after a move
};

class MavoMapValue {
 public:
  MavoMapValue() noexcept;  // the shared empty map; no allocation
  MavoMapValue(const MavoMapValue&) noexcept;
  MavoMapValue(MavoMapValue&&) noexcept;
  MavoMapValue& operator=(const MavoMapValue&) noexcept;
  MavoMapValue& operator=(MavoMapValue&&) noexcept;
  ~MavoMapValue();

  static base::Result<MavoMapValue, error::MavoError> try_from(MavoMap map);
  static MavoMapValue from(MavoMap map);
  // Room for the announced length first; a later pair with a key already
  // seen replaces the earlier one.
  static base::Result<MavoMapValue, error::MavoError> try_from_iter(
      std::vector<std::pair<std::string, MavoValue>> pairs);
  static MavoMapValue from_iter(std::vector<std::pair<std::string, MavoValue>> pairs);
  // An empty map of its own with room for `n` entries, to be filled in place
  // through make_mut(): the same layout as a map built from `n` entries.
  static MavoMapValue with_capacity(std::size_t n);

  const ValueMap& operator*() const noexcept;
  const ValueMap* operator->() const noexcept { return &**this; }
  bool same_block(const MavoMapValue& o) const noexcept;
  std::size_t use_count() const noexcept { return block_.use_count(); }

  ValueMap& make_mut();
  // The values, leaving this holder empty (keys are released on the spot);
  // as MavoListValue::take_children.
  std::vector<MavoValue> take_children();

 private:
  explicit MavoMapValue(SharedBlock<ValueMap> b) noexcept : block_(std::move(b)) {}
  SharedBlock<ValueMap> block_;
};

class MavoValue {
 public:
  using Variant = std::variant<std::monostate, bool, double, std::int64_t, MavoBinaryValue,
                               MavoStringValue, MavoListValue, MavoMapValue, ContainerID>;

  MavoValue() noexcept = default;  // Null
  MavoValue(std::nullptr_t) noexcept {}  // NOLINT: Null
  MavoValue(const MavoValue&) = default;
  MavoValue& operator=(const MavoValue&) = default;
  // A moved-from value is Null, never a payload holder without a payload.
  MavoValue(MavoValue&& o) noexcept : v_(std::move(o.v_)) { o.v_.emplace<0>(); }
  MavoValue& operator=(MavoValue&& o) noexcept {
    if (this != &o) {
      v_ = std::move(o.v_);
      o.v_.emplace<0>();
    }
    return *this;
  }
  ~MavoValue() = default;

  // Conversions. Integers become I64, floating point Double; texts String;
  // a byte vector Binary; vectors and maps of convertible items List and Map.
  static MavoValue from(bool b) { return MavoValue(Variant(std::in_place_index<1>, b)); }
  static MavoValue from(double d) { return MavoValue(Variant(std::in_place_index<2>, d)); }
  // Not unsigned 64-bit: those do not all fit.
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                          !(std::is_unsigned_v<I> && sizeof(I) == 8),
                                      int> = 0>
  static MavoValue from(I i) {
    return MavoValue(Variant(std::in_place_index<3>, static_cast<std::int64_t>(i)));
  }
  static MavoValue from(const char* s) { return from(std::string_view(s)); }
  static MavoValue from(std::string_view s) { return from(MavoStringValue::from(s)); }
  static MavoValue from(std::string s) { return from(MavoStringValue::from(std::move(s))); }
  static MavoValue from(std::vector<std::uint8_t> bytes) {
    return from(MavoBinaryValue::from(std::move(bytes)));
  }
  static MavoValue from(MavoBinaryValue v) { return MavoValue(Variant(std::move(v))); }
  static MavoValue from(MavoStringValue v) { return MavoValue(Variant(std::move(v))); }
  static MavoValue from(MavoListValue v) { return MavoValue(Variant(std::move(v))); }
  static MavoValue from(MavoMapValue v) { return MavoValue(Variant(std::move(v))); }
  static MavoValue from(ContainerID id) { return MavoValue(Variant(std::move(id))); }
  static MavoValue from(MavoMap map) { return from(MavoMapValue::from(std::move(map))); }
  static MavoValue from(MavoValue v) { return v; }
  template <class T>
  static MavoValue from(std::vector<T> items);
  template <class T, class H, class E>
  static MavoValue from(const base::HashMap<std::string, T, H, E>& map);

  ValueKind kind() const noexcept { return static_cast<ValueKind>(v_.index()); }
  const Variant& variant() const noexcept { return v_; }
  bool is_null() const noexcept { return kind() == ValueKind::Null; }
  std::optional<bool> as_bool() const noexcept;
  std::optional<double> as_double() const noexcept;
  std::optional<std::int64_t> as_i64() const noexcept;
  const MavoBinaryValue* as_binary() const noexcept { return std::get_if<4>(&v_); }
  const MavoStringValue* as_string() const noexcept { return std::get_if<5>(&v_); }
  const MavoListValue* as_list() const noexcept { return std::get_if<6>(&v_); }
  const MavoMapValue* as_map() const noexcept { return std::get_if<7>(&v_); }
  const ContainerID* as_container() const noexcept { return std::get_if<8>(&v_); }
  MavoListValue* as_list_mut() noexcept { return std::get_if<6>(&v_); }
  MavoMapValue* as_map_mut() noexcept { return std::get_if<7>(&v_); }

  // Levels of list and map nesting: 0 for a scalar, 1 for a list of scalars.
  std::size_t depth() const noexcept;

  // Variants differ, so 1 != 1.0; NaN equals NaN and 0.0 equals -0.0.
  friend bool operator==(const MavoValue& a, const MavoValue& b);
  // Agrees with equality: maps hash in key order, doubles canonicalised.
  std::uint64_t hash_value() const;
  // The debug form: List(MavoListValue([I64(1), String(MavoStringValue("a"))])).
  std::string debug_string() const;

  // The compact record form. Decoding refuses input nested deeper than
  // kMaxNestingDepth (counted with the reader's own nesting).
  void encode_compact(base::compact::Writer& w) const;
  static base::Result<MavoValue, base::compact::Error> decode_compact(base::compact::Reader& r);
  std::vector<std::uint8_t> to_compact_bytes() const;

 private:
  explicit MavoValue(Variant v) noexcept : v_(std::move(v)) {}
  Variant v_;
};

// The list payload. Elements are read freely; changes go through methods that
// keep the recorded depth, and refuse an element that would nest too deep.
class ValueList {
 public:
  ValueList() = default;
  ValueList(const ValueList&) = default;
  ValueList(ValueList&& o) noexcept : items_(std::move(o.items_)), depth_(o.depth_) {
    o.depth_ = 1;
  }
  ValueList& operator=(const ValueList&) = default;
  ValueList& operator=(ValueList&&) noexcept;
  // Releases nested lists and maps with a work list, not recursion.
  ~ValueList();

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const MavoValue& operator[](std::size_t i) const {
    BASE_ASSERT(i < items_.size(), "list index out of range");
    return items_[i];
  }
  const MavoValue* get(std::size_t i) const { return i < items_.size() ? &items_[i] : nullptr; }
  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }
  const std::vector<MavoValue>& items() const noexcept { return items_; }
  std::size_t depth() const noexcept { return depth_; }

  base::Result<void, error::MavoError> push(MavoValue v);
  base::Result<void, error::MavoError> insert(std::size_t i, MavoValue v);  // i <= size()
  base::Result<void, error::MavoError> set(std::size_t i, MavoValue v);     // i < size()
  MavoValue remove(std::size_t i);                                          // i < size()
  // `f(MavoValue&)` may replace any item; the depth is recorded once after.
  // ArgErr when the list now nests too deep: the caller drops it then.
  template <class F>
  base::Result<void, error::MavoError> replace_each(F&& f);
  void reserve(std::size_t n) { items_.reserve(n); }
  void clear() noexcept;

 private:
  friend class MavoListValue;
  friend void drop_values(std::vector<MavoValue> values) noexcept;
  static base::Result<ValueList, error::MavoError> build(std::vector<MavoValue> items);
  void recompute_depth() noexcept;
  std::vector<MavoValue> take_items() noexcept;

  std::vector<MavoValue> items_;
  std::size_t depth_ = 1;
};

class ValueMap {
 public:
  ValueMap() = default;
  ValueMap(const ValueMap&) = default;
  ValueMap(ValueMap&& o) noexcept : map_(std::move(o.map_)), depth_(o.depth_) { o.depth_ = 1; }
  ValueMap& operator=(const ValueMap&) = default;
  ValueMap& operator=(ValueMap&&) noexcept;
  ~ValueMap();

  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  const MavoValue* get(std::string_view key) const;
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  // In the map's own (deterministic) iteration order.
  auto begin() const noexcept { return map_.begin(); }
  auto end() const noexcept { return map_.end(); }
  const MavoMap& map() const noexcept { return map_; }
  std::size_t depth() const noexcept { return depth_; }

  // Inserts or replaces.
  base::Result<void, error::MavoError> insert(std::string key, MavoValue v);
  std::optional<MavoValue> remove(std::string_view key);
  // `f(const std::string& key, MavoValue&)` may replace any value, in the
  // map's iteration order; keys and layout stay. As ValueList::replace_each.
  template <class F>
  base::Result<void, error::MavoError> replace_each(F&& f);
  void reserve(std::size_t n) { map_.reserve(n); }
  void clear() noexcept;

 private:
  friend class MavoMapValue;
  friend void drop_values(std::vector<MavoValue> values) noexcept;
  static base::Result<ValueMap, error::MavoError> build(MavoMap map);
  void recompute_depth() noexcept;
  std::vector<MavoValue> take_values() noexcept;

  MavoMap map_;
  std::size_t depth_ = 1;
};

// Releases the values with the vector as a work list, in bounded stack depth.
void drop_values(std::vector<MavoValue> values) noexcept;

// The shared empty payloads: made once on first use, never freed.
const SharedBlock<ValueList>& EMPTY_LIST() noexcept;
const SharedBlock<ValueMap>& EMPTY_MAP() noexcept;

// The value an empty container of that kind holds.
MavoValue default_value(ContainerType type);

// The error for a value that would nest too deep.
error::MavoError nesting_too_deep_error();

// The whole input must be one value of the compact record form.
base::Result<MavoValue, base::compact::Error> from_compact_bytes(std::span<const std::uint8_t> in);

// ---- inline definitions needing the payloads ----

template <class F>
base::Result<void, error::MavoError> ValueList::replace_each(F&& f) {
  for (MavoValue& v : items_) f(v);
  recompute_depth();
  if (depth_ > base::kMaxNestingDepth) return base::Err(nesting_too_deep_error());
  return {};
}

template <class F>
base::Result<void, error::MavoError> ValueMap::replace_each(F&& f) {
  for (auto it = map_.begin(); it != map_.end(); ++it) f(it->first, it.value());
  recompute_depth();
  if (depth_ > base::kMaxNestingDepth) return base::Err(nesting_too_deep_error());
  return {};
}

template <class T>
MavoValue MavoValue::from(std::vector<T> items) {
  if constexpr (std::is_same_v<T, MavoValue>) {
    return from(MavoListValue::from(std::move(items)));
  } else {
    std::vector<MavoValue> out;
    out.reserve(items.size());
    for (auto& it : items) out.push_back(MavoValue::from(std::move(it)));
    return from(MavoListValue::from(std::move(out)));
  }
}

template <class T, class H, class E>
MavoValue MavoValue::from(const base::HashMap<std::string, T, H, E>& map) {
  MavoMap out;
  out.reserve(map.size());
  for (const auto& [k, v] : map) out.insert_or_assign(k, MavoValue::from(v));
  return from(MavoMapValue::from(std::move(out)));
}

inline MavoListValue::MavoListValue() noexcept : block_(EMPTY_LIST()) {}
inline MavoListValue::MavoListValue(const MavoListValue&) noexcept = default;
inline MavoListValue::MavoListValue(MavoListValue&&) noexcept = default;
inline MavoListValue& MavoListValue::operator=(const MavoListValue&) noexcept = default;
inline MavoListValue& MavoListValue::operator=(MavoListValue&&) noexcept = default;
inline MavoListValue::~MavoListValue() = default;
inline const ValueList& MavoListValue::operator*() const noexcept {
  return block_ ? *block_ : *EMPTY_LIST();
}
inline bool MavoListValue::same_block(const MavoListValue& o) const noexcept {
  return &**this == &*o;
}

inline MavoMapValue::MavoMapValue() noexcept : block_(EMPTY_MAP()) {}
inline MavoMapValue::MavoMapValue(const MavoMapValue&) noexcept = default;
inline MavoMapValue::MavoMapValue(MavoMapValue&&) noexcept = default;
inline MavoMapValue& MavoMapValue::operator=(const MavoMapValue&) noexcept = default;
inline MavoMapValue& MavoMapValue::operator=(MavoMapValue&&) noexcept = default;
inline MavoMapValue::~MavoMapValue() = default;
inline const ValueMap& MavoMapValue::operator*() const noexcept {
  return block_ ? *block_ : *EMPTY_MAP();
}
inline bool MavoMapValue::same_block(const MavoMapValue& o) const noexcept {
  return &**this == &*o;
}

}  // namespace mavo_common::value

namespace mavo_common {
using value::MavoBinaryValue;
using value::MavoListValue;
using value::MavoMapValue;
using value::MavoStringValue;
using value::MavoValue;
}  // namespace mavo_common
