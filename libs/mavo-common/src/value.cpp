/*
 * Implements a tagged value whose strings, binaries, lists and maps live in shared blocks that are
 * copied when written to while shared. Lists and maps cache their nesting depth and refuse a child
 * that would exceed the bound, and the recursive code for comparing, printing and encoding leans
 * on that bound. Deep values are released through a work list, where a list or map hands over its
 * children before it dies. Hashing follows the same notion of equality as the comparison operator,
 * and compact decoding keeps its own stack of open containers.
 */
#include "mavo_common/value.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <xxhash.h>

#include "base/debug_string.h"
#include "base/panic.h"

namespace mavo_common::value {
namespace {

using error::MavoError;

constexpr std::size_t kMaxDepth = base::kMaxNestingDepth;

// The depth a container must have to hold v. A scalar has depth 0 and gives 1, the same as an
// empty container; an empty list inside gives 2.
std::size_t child_level(const MavoValue& v) noexcept { return v.depth() + 1; }

// A payload this shallow is released by its own destructors: the recursion
// is as deep as its nesting, and a work list would cost an allocation a level.
constexpr std::size_t kPlainReleaseDepth = 8;

// Appends the children of a list or map value to `work`, leaving the value
// without children. Must not throw: it runs while releasing.
void take_children_into(MavoValue& v, std::vector<MavoValue>& work) noexcept {
  // The depth is cached, so this test walks nothing. Shallow values keep their children.
  if (v.depth() <= kPlainReleaseDepth) return;
  std::vector<MavoValue> kids;
  if (auto* l = v.as_list_mut()) {
    if ((*l)->empty()) return;
    kids = l->take_children();
  } else if (auto* m = v.as_map_mut()) {
    if ((*m)->empty()) return;
    kids = m->take_children();
  } else {
    return;
  }
  try {
    work.insert(work.end(), std::make_move_iterator(kids.begin()),
                std::make_move_iterator(kids.end()));
  } catch (...) {
    // No room for the work list: `kids` is released by recursion instead,
    // which the nesting bound keeps shallow.
  }
}

}  // namespace

error::MavoError nesting_too_deep_error() {
  return MavoError::ArgErr(fmt::format("value nests deeper than {} levels", kMaxDepth));
}

// ---------------------------------------------------------------- blocks

const SharedBlock<ValueList>& EMPTY_LIST() noexcept {
  // Allocated once and not freed, so it stays usable while other statics are destroyed. The
  // reference held here also means that a holder of a copy is not the sole owner, so make_mut
  // clones instead of writing into the shared empty list.
  static const auto* block = new SharedBlock<ValueList>(SharedBlock<ValueList>::make());
  return *block;
}

const SharedBlock<ValueMap>& EMPTY_MAP() noexcept {
  static const auto* block = new SharedBlock<ValueMap>(SharedBlock<ValueMap>::make());
  return *block;
}

MavoBinaryValue::MavoBinaryValue() : block_(SharedBlock<std::vector<std::uint8_t>>::make()) {}

MavoBinaryValue MavoBinaryValue::from(std::vector<std::uint8_t> bytes) {
  MavoBinaryValue v;
  v.block_ = SharedBlock<std::vector<std::uint8_t>>::make(std::move(bytes));
  return v;
}

MavoStringValue::MavoStringValue() : block_(SharedBlock<std::string>::make()) {}

MavoStringValue MavoStringValue::from(std::string_view text) {
  return from(std::string(text));
}

MavoStringValue MavoStringValue::from(std::string text) {
  MavoStringValue v;
  v.block_ = SharedBlock<std::string>::make(std::move(text));
  return v;
}

std::string& MavoStringValue::make_mut() {
  // Copy on write: other holders of the block keep the old text. The check has to come before
  // unique_mut, which hands out the block for writing.
  if (!block_.unique()) block_ = SharedBlock<std::string>::make(*block_);
  return block_.unique_mut();
}

// ---------------------------------------------------------------- ValueList

ValueList& ValueList::operator=(ValueList&& o) noexcept {
  // Without the self check, take_items would empty the very list being assigned.
  if (this != &o) {
    drop_values(take_items());
    items_ = std::move(o.items_);
    // The source is left as an empty list, whose depth is 1.
    depth_ = std::exchange(o.depth_, 1);
  }
  return *this;
}

ValueList::~ValueList() {
  // Deep contents go through the work list so that destruction does not recurse once per level;
  // shallow ones are left to the vector's destructor.
  if (depth_ > kPlainReleaseDepth) drop_values(take_items());
}

std::vector<MavoValue> ValueList::take_items() noexcept {
  // Resetting the depth along with the items keeps the cached depth true for the emptied list.
  depth_ = 1;
  return std::move(items_);
}

// Takes the items before checking them, so on failure they are released together with l and the
// caller does not get them back.
base::Result<ValueList, MavoError> ValueList::build(std::vector<MavoValue> items) {
  ValueList l;
  l.items_ = std::move(items);
  l.recompute_depth();
  if (l.depth_ > kMaxDepth) return base::Err(nesting_too_deep_error());
  return l;
}

void ValueList::recompute_depth() noexcept {
  // Starting at 1 gives an empty list depth 1; [[]] has 2 and [[[1]]] has 3.
  std::size_t d = 1;
  for (const auto& v : items_) d = std::max(d, child_level(v));
  depth_ = d;
}

base::Result<void, MavoError> ValueList::push(MavoValue v) {
  // Measured while v still holds its contents, because the move below empties it. Refusing before
  // any change leaves the list as it was.
  const std::size_t level = child_level(v);
  if (level > kMaxDepth) return base::Err(nesting_too_deep_error());
  items_.push_back(std::move(v));
  // Adding can only raise the depth, so no rescan is needed.
  depth_ = std::max(depth_, level);
  return {};
}

base::Result<void, MavoError> ValueList::insert(std::size_t i, MavoValue v) {
  // A position equal to the size is allowed and appends.
  BASE_ASSERT(i <= items_.size(), "list insert position out of range");
  const std::size_t level = child_level(v);
  if (level > kMaxDepth) return base::Err(nesting_too_deep_error());
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i), std::move(v));
  depth_ = std::max(depth_, level);
  return {};
}

base::Result<void, MavoError> ValueList::set(std::size_t i, MavoValue v) {
  BASE_ASSERT(i < items_.size(), "list index out of range");
  const std::size_t level = child_level(v);
  if (level > kMaxDepth) return base::Err(nesting_too_deep_error());
  // Must be read before the exchange. A rescan is due only when the item replaced had set the
  // depth and the new one is shallower: in [[[]], 1], of depth 3, replacing item 0 by 5 rescans
  // and finds 1, while replacing item 1 does not rescan.
  const bool was_deepest = child_level(items_[i]) == depth_;
  // Holding the old value until return delays its release until items and depth agree again.
  MavoValue old = std::exchange(items_[i], std::move(v));
  if (was_deepest && level < depth_) {
    recompute_depth();
  } else {
    depth_ = std::max(depth_, level);
  }
  return {};
}

MavoValue ValueList::remove(std::size_t i) {
  BASE_ASSERT(i < items_.size(), "list index out of range");
  MavoValue old = std::move(items_[i]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  // Another item may be just as deep, so the depth is found by a rescan rather than lowered by
  // one.
  if (child_level(old) == depth_) recompute_depth();
  return old;
}

// Goes through drop_values rather than the vector's own clear, which would release deep contents
// by recursion.
void ValueList::clear() noexcept { drop_values(take_items()); }

// ---------------------------------------------------------------- ValueMap

ValueMap& ValueMap::operator=(ValueMap&& o) noexcept {
  if (this != &o) {
    drop_values(take_values());
    map_ = std::move(o.map_);
    depth_ = std::exchange(o.depth_, 1);
  }
  return *this;
}

ValueMap::~ValueMap() {
  if (depth_ > kPlainReleaseDepth) drop_values(take_values());
}

std::vector<MavoValue> ValueMap::take_values() noexcept {
  std::vector<MavoValue> out;
  depth_ = 1;
  if (map_.empty()) return out;
  // Moves the map out and puts a fresh one in its place, so the member is a plain empty map
  // whatever the move leaves behind. The keys die with the local.
  MavoMap taken = std::move(map_);
  map_ = MavoMap();
  try {
    // The one allocation comes before any value is moved, so a failure leaves the values together
    // in the local map.
    out.reserve(taken.size());
    for (auto it = taken.begin(); it != taken.end(); ++it) out.push_back(std::move(it.value()));
  } catch (...) {
    // No room for the values: they go with `taken`, by recursion, which the
    // nesting bound keeps shallow.
  }
  return out;
}

base::Result<ValueMap, MavoError> ValueMap::build(MavoMap map) {
  ValueMap m;
  m.map_ = std::move(map);
  m.recompute_depth();
  if (m.depth_ > kMaxDepth) return base::Err(nesting_too_deep_error());
  return m;
}

void ValueMap::recompute_depth() noexcept {
  std::size_t d = 1;
  for (const auto& [k, v] : map_) d = std::max(d, child_level(v));
  depth_ = d;
}

// Null means that the key is absent. The pointer leads into the map, so do not hold it across
// changes.
const MavoValue* ValueMap::get(std::string_view key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

base::Result<void, MavoError> ValueMap::insert(std::string key, MavoValue v) {
  // Taken first because v may be moved into the map by the next call.
  const std::size_t level = child_level(v);
  if (level > kMaxDepth) return base::Err(nesting_too_deep_error());
  // Neither the key nor the value is taken when the key is there already.
  auto [it, added] = map_.try_emplace(std::move(key), std::move(v));
  if (added) {
    depth_ = std::max(depth_, level);
    return {};
  }
  // The key exists, so v is still whole and replaces the old value, with the same rescan rule as
  // ValueList::set.
  const bool was_deepest = child_level(it->second) == depth_;
  MavoValue old = std::exchange(it.value(), std::move(v));
  if (was_deepest && level < depth_) {
    recompute_depth();
  } else {
    depth_ = std::max(depth_, level);
  }
  return {};
}

std::optional<MavoValue> ValueMap::remove(std::string_view key) {
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  // Moved out first, since erasing destroys the entry; the old value is then returned and its
  // level decides whether to rescan.
  MavoValue old = std::move(it.value());
  map_.erase(it);
  if (child_level(old) == depth_) recompute_depth();
  return old;
}

void ValueMap::clear() noexcept { drop_values(take_values()); }

// ---------------------------------------------------------------- holders

base::Result<MavoListValue, MavoError> MavoListValue::try_from(std::vector<MavoValue> items) {
  BASE_TRY(list, ValueList::build(std::move(items)));
  return MavoListValue(SharedBlock<ValueList>::make(std::move(list)));
}

// Panics when the items nest too deeply; try_from reports that as an error instead.
MavoListValue MavoListValue::from(std::vector<MavoValue> items) {
  auto r = try_from(std::move(items));
  if (!r) base::panic(r.error().to_string());
  return std::move(*r);
}

ValueList& MavoListValue::make_mut() {
  // A missing block stands for an empty list, so a first write creates one. A shared block is
  // cloned, which leaves its other holders unchanged.
  if (!block_ || !block_.unique()) block_ = SharedBlock<ValueList>::make(ValueList(**this));
  return block_.unique_mut();
}

// Callable on an expiring holder, so the block can be moved out without touching its count. A
// missing block is answered with the shared empty list.
SharedBlock<ValueList> MavoListValue::into_arc() && {
  if (!block_) return EMPTY_LIST();
  return std::move(block_);
}

std::vector<MavoValue> MavoListValue::unwrap() && {
  if (!block_) return {};
  // A sole owner gives up its items without copying; otherwise they are copied, and the other
  // holders keep theirs.
  if (block_.unique()) {
    std::vector<MavoValue> out = block_.unique_mut().take_items();
    block_.reset();
    return out;
  }
  std::vector<MavoValue> out = block_->items();
  block_.reset();
  return out;
}

// Hands over the elements if this is the sole holder. If the block is shared the result is empty
// even though the list was not, because the others still need the elements.
std::vector<MavoValue> MavoListValue::take_children() {
  if ((**this).empty()) return {};
  if (block_.unique()) return block_.unique_mut().take_items();
  // Others hold the block: point at the shared empty list. Should this
  // release turn out to be the last, the block releases its elements itself.
  SharedBlock<ValueList> old = std::exchange(block_, EMPTY_LIST());
  old.reset();
  return {};
}

base::Result<MavoMapValue, MavoError> MavoMapValue::try_from(MavoMap map) {
  BASE_TRY(m, ValueMap::build(std::move(map)));
  return MavoMapValue(SharedBlock<ValueMap>::make(std::move(m)));
}

MavoMapValue MavoMapValue::from(MavoMap map) {
  auto r = try_from(std::move(map));
  if (!r) base::panic(r.error().to_string());
  return std::move(*r);
}

base::Result<MavoMapValue, MavoError> MavoMapValue::try_from_iter(
    std::vector<std::pair<std::string, MavoValue>> pairs) {
  MavoMap map;
  map.reserve(pairs.size());
  // For a repeated key the later pair wins: ("a", 1) followed by ("a", 2) leaves 2.
  for (auto& [k, v] : pairs) map.insert_or_assign(std::move(k), std::move(v));
  return try_from(std::move(map));
}

MavoMapValue MavoMapValue::from_iter(std::vector<std::pair<std::string, MavoValue>> pairs) {
  auto r = try_from_iter(std::move(pairs));
  if (!r) base::panic(r.error().to_string());
  return std::move(*r);
}

MavoListValue MavoListValue::with_capacity(std::size_t n) {
  MavoListValue out(SharedBlock<ValueList>::make());
  // The block was made one line up and has no other holder, so it can be written without the check
  // in make_mut.
  out.block_.unique_mut().reserve(n);
  return out;
}

MavoMapValue MavoMapValue::with_capacity(std::size_t n) {
  MavoMapValue out(SharedBlock<ValueMap>::make());
  out.block_.unique_mut().reserve(n);
  return out;
}

ValueMap& MavoMapValue::make_mut() {
  // Same rule as for lists: no block means an empty map, and a shared one is cloned before
  // writing.
  if (!block_ || !block_.unique()) block_ = SharedBlock<ValueMap>::make(ValueMap(**this));
  return block_.unique_mut();
}

// Works like the list version; a shared map yields no children and this holder switches to the
// common empty map.
std::vector<MavoValue> MavoMapValue::take_children() {
  if ((**this).empty()) return {};
  if (block_.unique()) return block_.unique_mut().take_values();
  SharedBlock<ValueMap> old = std::exchange(block_, EMPTY_MAP());
  old.reset();
  return {};
}

// Flattens the release: each value taken from the back puts its children on the same list before
// it dies, so call depth does not grow with nesting.
void drop_values(std::vector<MavoValue> values) noexcept {
  while (!values.empty()) {
    // Moved into a local and popped before its children are appended, because that append can
    // reallocate the vector.
    MavoValue v = std::move(values.back());
    values.pop_back();
    take_children_into(v, values);
    // `v` goes here, holding no children.
  }
}

// ---------------------------------------------------------------- MavoValue

std::optional<bool> MavoValue::as_bool() const noexcept {
  if (auto* b = std::get_if<1>(&v_)) return *b;
  return std::nullopt;
}

std::optional<double> MavoValue::as_double() const noexcept {
  if (auto* d = std::get_if<2>(&v_)) return *d;
  return std::nullopt;
}

std::optional<std::int64_t> MavoValue::as_i64() const noexcept {
  if (auto* i = std::get_if<3>(&v_)) return *i;
  return std::nullopt;
}

// Reads the depth cached by the list or map, so the cost does not depend on size. Other kinds
// count as 0.
std::size_t MavoValue::depth() const noexcept {
  if (auto* l = as_list()) return (*l)->depth();
  if (auto* m = as_map()) return (*m)->depth();
  return 0;
}

bool operator==(const MavoValue& a, const MavoValue& b) {
  // Kinds must match, so I64 1 and Double 1.0 differ. The dereferences in the cases below depend
  // on this test.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Bool: return *a.as_bool() == *b.as_bool();
    case ValueKind::I64: return *a.as_i64() == *b.as_i64();
    case ValueKind::Double: {
      const double x = *a.as_double(), y = *b.as_double();
      // NaN equals NaN here, so a value equals its own copy. 0.0 and -0.0 are equal as well, and
      // canonical_double_bits has to agree with both rules.
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case ValueKind::Binary: {
      const auto& x = *a.as_binary();
      const auto& y = *b.as_binary();
      // Sharing a block proves equality without reading the bytes.
      return x.same_block(y) || *x == *y;
    }
    case ValueKind::String: {
      const auto& x = *a.as_string();
      const auto& y = *b.as_string();
      return x.same_block(y) || *x == *y;
    }
    case ValueKind::List: {
      const auto& x = *a.as_list();
      const auto& y = *b.as_list();
      if (x.same_block(y)) return true;
      // Recursion is bounded by the nesting bound.
      return x->items() == y->items();
    }
    case ValueKind::Map: {
      const auto& x = *a.as_map();
      const auto& y = *b.as_map();
      if (x.same_block(y)) return true;
      // With equal sizes, finding every key of x in y is enough: y has no room for an extra key.
      if (x->size() != y->size()) return false;
      for (const auto& [k, v] : *x) {
        const MavoValue* other = y->get(k);
        if (other == nullptr || !(v == *other)) return false;
      }
      return true;
    }
    case ValueKind::Container: return *a.as_container() == *b.as_container();
  }
  return false;
}

namespace {

// Wraps a streaming hash, so hash_value can feed pieces without first building one buffer.
class Feeder {
 public:
  Feeder() { XXH3_64bits_reset(&state_); }
  void bytes(const void* p, std::size_t n) { XXH3_64bits_update(&state_, p, n); }
  void word(std::uint64_t w) {
    std::uint8_t b[8];
    // Splits the word lowest byte first, which makes the digest independent of the machine's byte
    // order.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(w >> (8 * i));
    bytes(b, 8);
  }
  void byte(std::uint8_t b) { bytes(&b, 1); }
  void str(std::string_view s) {
    bytes(s.data(), s.size());
    // The end mark keeps "ab", "c" apart from "a", "bc". The byte 0xff does not occur in UTF-8
    // text.
    byte(0xff);
  }
  std::uint64_t digest() const { return XXH3_64bits_digest(&state_); }

 private:
  XXH3_state_t state_;
};

// Maps every NaN to one pattern and both zeros to another, because values that compare equal must
// hash equal.
std::uint64_t canonical_double_bits(double d) {
  if (std::isnan(d)) return 0x7FF8000000000000ull;
  if (d == 0.0) return 0;
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

}  // namespace

std::uint64_t MavoValue::hash_value() const {
  struct Entry {
    const MavoValue* value;
    // Null for the root and for list elements; for map entries it is hashed right before the
    // value.
    const std::string* key;
  };
  Feeder h;
  // An explicit stack replaces recursion. Its pointers lead into this value, which must not change
  // meanwhile.
  std::vector<Entry> stack{{this, nullptr}};
  std::vector<Entry> entries;
  while (!stack.empty()) {
    const Entry e = stack.back();
    stack.pop_back();
    if (e.key != nullptr) h.str(*e.key);
    const MavoValue& v = *e.value;
    // Hashing the kind separates values with the same payload, such as I64 0 and Double 0.0, which
    // both feed a zero word.
    h.word(static_cast<std::uint64_t>(v.kind()));
    switch (v.kind()) {
      case ValueKind::Null: break;
      case ValueKind::Bool: h.byte(*v.as_bool() ? 1 : 0); break;
      case ValueKind::Double: h.word(canonical_double_bits(*v.as_double())); break;
      case ValueKind::I64: h.word(static_cast<std::uint64_t>(*v.as_i64())); break;
      case ValueKind::Binary: {
        const auto& b = **v.as_binary();
        h.word(b.size());
        h.bytes(b.data(), b.size());
        break;
      }
      case ValueKind::String: h.str(v.as_string()->as_str()); break;
      case ValueKind::List: {
        const auto& l = **v.as_list();
        // The count marks where the list ends, so [[1], 2] and [[1, 2]] feed different input.
        h.word(l.size());
        // Pushed in reverse so that the elements come off the stack in list order.
        for (std::size_t i = l.size(); i-- > 0;) stack.push_back({&l[i], nullptr});
        break;
      }
      case ValueKind::Map: {
        const auto& m = **v.as_map();
        h.word(m.size());
        // Scratch space shared by the maps met on the way; it is copied to the stack before the
        // next map reuses it.
        entries.clear();
        for (const auto& kv : m) entries.push_back({&kv.second, &kv.first});
        // Equal maps may iterate in different orders, so the entries are sorted by key to give
        // them the same hash.
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return *a.key > *b.key; });
        // Largest key pushed first, so the smallest comes off next.
        stack.insert(stack.end(), entries.begin(), entries.end());
        break;
      }
      case ValueKind::Container: h.word(v.as_container()->hash_value()); break;
    }
  }
  return h.digest();
}

namespace {

std::string debug_double(double d) {
  std::string s = fmt::format("{}", d);
  // Marks whole numbers as doubles: 1.0 formats as "1" and becomes "1.0". Text with any other
  // character, such as "1.5", "1e+20" or "nan", stays as it is.
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

// Recurses once per nesting level, which the depth bound limits. Map entries appear in the map's
// iteration order, unsorted, so equal maps may print differently.
void append_debug(std::string& out, const MavoValue& v) {
  switch (v.kind()) {
    case ValueKind::Null: out += "Null"; return;
    case ValueKind::Bool: out += *v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case ValueKind::Double: out += "Double(" + debug_double(*v.as_double()) + ")"; return;
    case ValueKind::I64: out += fmt::format("I64({})", *v.as_i64()); return;
    case ValueKind::Binary: {
      out += "Binary(MavoBinaryValue([";
      bool first = true;
      for (std::uint8_t b : **v.as_binary()) {
        if (!first) out += ", ";
        first = false;
        out += fmt::format("{}", b);
      }
      out += "]))";
      return;
    }
    case ValueKind::String:
      out += "String(MavoStringValue(";
      base::append_debug_quoted(out, v.as_string()->as_str());
      out += "))";
      return;
    case ValueKind::List: {
      out += "List(MavoListValue([";
      bool first = true;
      for (const auto& e : **v.as_list()) {
        if (!first) out += ", ";
        first = false;
        append_debug(out, e);
      }
      out += "]))";
      return;
    }
    case ValueKind::Map: {
      out += "Map(MavoMapValue({";
      bool first = true;
      for (const auto& [k, e] : **v.as_map()) {
        if (!first) out += ", ";
        first = false;
        base::append_debug_quoted(out, k);
        out += ": ";
        append_debug(out, e);
      }
      out += "}))";
      return;
    }
    case ValueKind::Container:
      out += "Container(" + v.as_container()->debug_string() + ")";
      return;
  }
}

}  // namespace

std::string MavoValue::debug_string() const {
  std::string out;
  append_debug(out, *this);
  return out;
}

MavoValue default_value(ContainerType type) {
  switch (type.kind()) {
    case ContainerType::Kind::Text: return MavoValue::from(MavoStringValue());
    case ContainerType::Kind::Map: return MavoValue::from(MavoMapValue());
    case ContainerType::Kind::List:
    case ContainerType::Kind::MovableList:
    case ContainerType::Kind::Tree: return MavoValue::from(MavoListValue());
    // A counter starts as a Double, not an I64, and the two kinds do not compare equal.
    case ContainerType::Kind::Counter: return MavoValue::from(0.0);
    case ContainerType::Kind::Unknown: return MavoValue();
  }
  // Reached only if the kind holds a number outside the enumerators.
  return MavoValue();
}

}  // namespace mavo_common::value

// ---------------------------------------------------------------- compact form

namespace mavo_common::value {
namespace {

using base::compact::Reader;
using base::compact::Writer;
using CompactError = base::compact::Error;

// Compact index of each variant, by declaration index.
constexpr std::uint8_t kCompactIndex[] = {0, 1, 2, 3, 8, 4, 5, 6, 7};

void encode_value(Writer& w, const MavoValue& v) {
  // The written tag comes from the table rather than from the kind's own number; strings go out as
  // 4 and binaries as 8. The table and the cases of decode_head must change together.
  w.write_variant(kCompactIndex[static_cast<std::size_t>(v.kind())]);
  switch (v.kind()) {
    case ValueKind::Null: return;
    case ValueKind::Bool: w.write_bool(*v.as_bool()); return;
    case ValueKind::Double: w.write_f64(*v.as_double()); return;
    case ValueKind::I64: w.write_i64(*v.as_i64()); return;
    case ValueKind::Binary: w.write_bytes(**v.as_binary()); return;
    case ValueKind::String: w.write_str(v.as_string()->as_str()); return;
    case ValueKind::List: {
      const auto& l = **v.as_list();
      w.write_len(l.size());
      // Recursion is bounded by the nesting bound.
      for (const auto& e : l) encode_value(w, e);
      return;
    }
    case ValueKind::Map: {
      const auto& m = **v.as_map();
      // Entries follow the map's iteration order, so equal maps need not give equal bytes. Use
      // hash_value or the comparison to test equality, not the encoded form.
      w.write_len(m.size());
      for (const auto& [k, e] : m) {
        w.write_str(k);
        encode_value(w, e);
      }
      return;
    }
    case ValueKind::Container: v.as_container()->encode_compact(w); return;
  }
}

// One scalar value, or the header of a list or map (its count in `count`).
enum class Head { Value, List, Map };

// For a scalar, fills out and leaves count alone; for a list or map, sets count and leaves out
// alone, and the caller reads the children.
base::Result<Head, CompactError> decode_head(Reader& r, MavoValue& out, std::size_t& count) {
  BASE_TRY(tag, r.read_variant());
  switch (tag) {
    case 0: out = MavoValue(); return Head::Value;
    case 1: {
      BASE_TRY(b, r.read_bool());
      out = MavoValue::from(b);
      return Head::Value;
    }
    case 2: {
      BASE_TRY(d, r.read_f64());
      out = MavoValue::from(d);
      return Head::Value;
    }
    case 3: {
      BASE_TRY(i, r.read_i64());
      out = MavoValue::from(i);
      return Head::Value;
    }
    case 4: {
      BASE_TRY(s, r.read_str());
      out = MavoValue::from(s);
      return Head::Value;
    }
    case 5: {
      BASE_TRY(n, r.read_len(1));  // each element takes at least its tag byte
      count = n;
      return Head::List;
    }
    case 6: {
      BASE_TRY(n, r.read_len(2));  // a key length and a value tag at least
      count = n;
      return Head::Map;
    }
    case 7: {
      BASE_TRY(id, ContainerID::decode_compact(r));
      out = MavoValue::from(std::move(id));
      return Head::Value;
    }
    case 8: {
      BASE_TRY(bytes, r.read_bytes());
      out = MavoValue::from(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      return Head::Value;
    }
    default:
      // The error carries the unknown tag as text.
      return base::Err(CompactError(CompactError::Kind::InvalidVariant, std::to_string(tag)));
  }
}

// A list or map being read. The frames form an explicit stack, so that the
// nesting bound, not the machine stack, limits the depth; each holds one
// level of the reader's nesting count.
struct Frame {
  base::compact::DepthGuard level;
  bool is_map = false;
  // Children still to be read; the frame is closed when this reaches 0.
  std::size_t left = 0;
  std::vector<MavoValue> items;
  MavoMap map;
  // Read ahead of its value and kept here, as that value may itself be a container that takes many
  // rounds to finish.
  std::string key;
};

CompactError too_deep() { return CompactError(CompactError::Kind::TooDeep); }

// Each outer round reads one head; the inner loop passes finished values upward. For [[1], 2], two
// frames open, 1 fills and closes the inner list, which leaves the outer with one child to go,
// then 2 closes the outer and the empty stack ends the read.
base::Result<MavoValue, CompactError> decode_value(Reader& r) {
  std::vector<Frame> stack;
  for (;;) {
    if (!stack.empty() && stack.back().is_map) {
      BASE_TRY(k, r.read_str());
      stack.back().key = std::string(k);
    }
    MavoValue v;
    std::size_t count = 0;
    BASE_TRY(head, decode_head(r, v, count));
    if (head != Head::Value) {
      // Nesting is counted before the frame exists, so input that is too deep fails before space
      // for its children is reserved. The guard moves into the frame and is given up when the
      // frame is popped.
      BASE_TRY(level, r.nest());
      Frame f{std::move(level), false, 0, {}, {}, {}};
      f.is_map = head == Head::Map;
      f.left = count;
      if (f.is_map) {
        f.map.reserve(count);
      } else {
        f.items.reserve(count);
      }
      stack.push_back(std::move(f));
      // An empty container falls through and is closed at once. Waiting for a child would misread
      // the next value as its own.
      if (count > 0) continue;
    }
    // Hand the finished value to its parent, closing every frame it fills.
    for (;;) {
      // A scalar is already in v; otherwise the top frame is complete and must first be turned
      // into a value.
      if (head != Head::Value) {
        Frame& f = stack.back();
        if (f.is_map) {
          // Building the holder works out its depth and applies the bound once more; failure is
          // reported as the same too-deep error.
          auto m = MavoMapValue::try_from(std::move(f.map));
          if (!m) return base::Err(too_deep());
          v = MavoValue::from(std::move(*m));
        } else {
          auto l = MavoListValue::try_from(std::move(f.items));
          if (!l) return base::Err(too_deep());
          v = MavoValue::from(std::move(*l));
        }
        // The reference f ends with this pop, so v had to be built from the frame beforehand.
        stack.pop_back();
      }
      // With no parent waiting, v is the outermost value.
      if (stack.empty()) return v;
      Frame& parent = stack.back();
      if (parent.is_map) {
        // A repeated key is accepted and its later value wins.
        parent.map.insert_or_assign(std::move(parent.key), std::move(v));
      } else {
        parent.items.push_back(std::move(v));
      }
      // With children missing, control returns to the outer loop to read the next one.
      if (--parent.left > 0) break;
      // List here merely means not a scalar; the frame's own is_map decides how it is closed.
      head = Head::List;  // the parent is complete: close it next
    }
  }
}

}  // namespace

void MavoValue::encode_compact(Writer& w) const { encode_value(w, *this); }

std::vector<std::uint8_t> MavoValue::to_compact_bytes() const {
  std::vector<std::uint8_t> out;
  Writer w(out);
  encode_value(w, *this);
  return out;
}

// Leaves the reader just behind the value, so more data may follow, unlike from_compact_bytes.
base::Result<MavoValue, CompactError> MavoValue::decode_compact(Reader& r) {
  return decode_value(r);
}

base::Result<MavoValue, CompactError> from_compact_bytes(std::span<const std::uint8_t> in) {
  Reader r(in);
  BASE_TRY(v, decode_value(r));
  // The input must be exactly one value; leftover bytes turn a good decode into an error.
  if (!r.at_end()) {
    return base::Err(CompactError(CompactError::Kind::InvalidValue, "bytes after the value"));
  }
  return v;
}

}  // namespace mavo_common::value
