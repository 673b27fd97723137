/*
 * Writes and reads the binary form of op values. The kind tag travels apart from the content:
 * encode appends only the content and returns the tag, and decode needs that tag to know what to
 * read. Nested document values carry a type byte before each value and go through
 * write_value_type_and_content and ValueReader::read_value_type_and_content, which keep their own
 * stacks instead of recursing. Map keys are written as indexes into a key register, so the reader
 * needs the same keys in the same order. Failed reads end in one shared corruption error.
 */
#include "mavo_internal/encoding/value.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <limits>
#include <string>
#include <utility>

#include "base/limits.h"
#include "base/utf8.h"
#include "base/leb128.h"

namespace mavo_internal::encoding::value {

namespace {

MavoError corrupt() { return MavoError::DecodeDataCorruptionError(); }

// Copies the bit pattern and sends the highest byte first, so 1.0 becomes 3F F0 and six zero
// bytes, whatever the machine's byte order.
void write_f64_be(std::vector<std::uint8_t>& out, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void write_len_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> b) {
  base::write_uleb128(out, b.size());
  out.insert(out.end(), b.begin(), b.end());
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The top bit is ignored and the low seven bits choose the kind. 0x94 gives 20, which has no kind
// of its own here, so it becomes Future with raw 20, and to_u8 turns that back into 0x94. A plain
// 0x14 reads the same way but is also written back as 0x94.
ValueKindTag ValueKindTag::from_u8(std::uint8_t byte) {
  const std::uint8_t t = byte & 0x7f;
  // The cast relies on ValueKind giving the numbers 0 to 15 to the kinds they stand for in the
  // data.
  if (t <= 15) return {static_cast<ValueKind>(t), 0};
  if (t == 16) return {ValueKind::RawTreeMove, 0};
  return {ValueKind::Future, t};
}

std::uint8_t ValueKindTag::to_u8() const {
  if (kind == ValueKind::Future) return static_cast<std::uint8_t>(0x80 | raw);
  if (kind == ValueKind::RawTreeMove) return 16;
  return static_cast<std::uint8_t>(kind);
}

// Stops once the rest is pure sign and bit 6 of the last byte agrees with it. For 64 the first
// group is 0x40, whose bit 6 would read as negative, so a second byte follows: C0 00. For -1 the
// single byte 7F is enough.
void write_sleb128(std::vector<std::uint8_t>& out, std::int64_t v) {
  while (true) {
    const std::uint8_t byte = static_cast<std::uint8_t>(v & 0x7f);
    v >>= 7;  // arithmetic
    if ((v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0)) {
      out.push_back(byte);
      return;
    }
    out.push_back(static_cast<std::uint8_t>(byte | 0x80));
  }
}

// Returns the number of bytes added. The tree is walked with a stack of pointers into root, so
// root must stay unchanged during the call.
std::size_t write_value_type_and_content(std::vector<std::uint8_t>& out, const MavoValue& root,
                                         ValueRegister<InternalString>& keys) {
  const std::size_t before = out.size();
  // An explicit stack: items are values or, inside maps, key indexes.
  struct Item {
    const MavoValue* value;
    std::size_t key_index;
  };
  std::vector<Item> stack;
  stack.push_back({&root, 0});
  std::vector<std::pair<const std::string*, const MavoValue*>> entries;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (item.value == nullptr) {
      base::write_uleb128(out, item.key_index);
      continue;
    }
    const MavoValue& v = *item.value;
    const auto& var = v.variant();
    switch (var.index()) {
      case 0: out.push_back(0); break;
      case 1: out.push_back(std::get<1>(var) ? 1 : 2); break;
      // The type byte is not the variant index: a double has index 2 but is written as 4. The
      // numbers here must match the cases in read_value_type_and_content.
      case 2:
        out.push_back(4);
        write_f64_be(out, std::get<2>(var));
        break;
      case 3:
        out.push_back(3);
        write_sleb128(out, std::get<3>(var));
        break;
      case 4: {
        out.push_back(6);
        const auto& b = *std::get<4>(var);
        write_len_bytes(out, b);
        break;
      }
      case 5:
        out.push_back(5);
        write_len_bytes(out, as_bytes(std::get<5>(var).as_str()));
        break;
      case 6: {
        out.push_back(7);
        const auto& list = *std::get<6>(var);
        base::write_uleb128(out, list.size());
        // Pushed last to first, because the stack hands items back in reverse and the elements
        // must come out in list order.
        for (std::size_t i = list.size(); i-- > 0;) stack.push_back({&list[i], 0});
        break;
      }
      case 7: {
        out.push_back(8);
        const auto& map = *std::get<7>(var);
        base::write_uleb128(out, map.size());
        entries.clear();
        for (const auto& e : map) entries.emplace_back(&e.first, &e.second);
        // Registration order follows the map's order, as the writing does.
        std::vector<std::size_t> idx;
        idx.reserve(entries.size());
        for (const auto& e : entries) idx.push_back(keys.register_(InternalString(*e.first)));
        // Each value is pushed before its key, so the key index pops first. If the register gives
        // a the index 0 and b the index 1, a map of a to 1 and b to 2 becomes 08 02 00 03 01 01 03
        // 02.
        for (std::size_t i = entries.size(); i-- > 0;) {
          stack.push_back({entries[i].second, 0});
          stack.push_back({nullptr, idx[i]});
        }
        break;
      }
      case 8:
        // Only the container's type is written; the reader rebuilds the id from the op's id and
        // the place in the value.
        out.push_back(9);
        out.push_back(std::get<8>(var).container_type().type_code());
        break;
    }
  }
  return out.size() - before;
}

// Up to index 12 the variant index doubles as the kind's number, so reordering OwnedValue's
// variant changes what is written. Indexes 13 to 16 are mapped by hand, and a future value brings
// its own raw kind.
ValueKindTag kind_of(const OwnedValue& v) {
  if (auto* f = std::get_if<OwnedFutureValue>(&v.v)) return {ValueKind::Future, f->kind};
  switch (v.v.index()) {
    case 13: return {ValueKind::TreeMove, 0};
    case 14: return {ValueKind::RawTreeMove, 0};
    case 15: return {ValueKind::ListMove, 0};
    case 16: return {ValueKind::ListSet, 0};
    default: return {static_cast<ValueKind>(v.v.index()), 0};
  }
}

// Alternatives without a branch here, such as Null or DeleteOnce, add no bytes; the returned tag
// is their whole record, so the caller has to keep it.
ValueKindTag encode(const OwnedValue& value, std::vector<std::uint8_t>& out,
                    ValueRegister<InternalString>& keys) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, I64>) {
          write_sleb128(out, x.v);
        } else if constexpr (std::is_same_v<T, F64>) {
          write_f64_be(out, x.v);
        } else if constexpr (std::is_same_v<T, Str>) {
          write_len_bytes(out, x.v ? as_bytes(*x.v) : std::span<const std::uint8_t>());
        } else if constexpr (std::is_same_v<T, Binary>) {
          write_len_bytes(out, x.v ? std::span<const std::uint8_t>(*x.v)
                                   : std::span<const std::uint8_t>());
        } else if constexpr (std::is_same_v<T, ContainerIdxValue>) {
          base::write_uleb128(out, x.v);
        } else if constexpr (std::is_same_v<T, DeltaInt>) {
          write_sleb128(out, x.v);
        } else if constexpr (std::is_same_v<T, Nested>) {
          write_value_type_and_content(out, x.v, keys);
        } else if constexpr (std::is_same_v<T, MarkStart>) {
          out.push_back(x.info);
          base::write_uleb128(out, x.len);
          base::write_uleb128(out, keys.register_(x.key));
          write_value_type_and_content(out, x.value, keys);
        } else if constexpr (std::is_same_v<T, EncodedTreeMove>) {
          base::write_uleb128(out, x.target_idx);
          // The flag tells the reader whether a parent index follows. Here it comes before the
          // position, while a raw tree move puts it after.
          out.push_back(x.is_parent_null ? 1 : 0);
          base::write_uleb128(out, x.position);
          if (!x.is_parent_null) base::write_uleb128(out, x.parent_idx);
        } else if constexpr (std::is_same_v<T, RawTreeMove>) {
          base::write_uleb128(out, x.subject_peer_idx);
          // The counter is sign-extended to 64 bits first, so -1 takes ten bytes, and decode gets
          // it back from the low 32 bits.
          base::write_uleb128(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(x.subject_cnt)));
          base::write_uleb128(out, x.position_idx);
          out.push_back(x.is_parent_null ? 1 : 0);
          if (!x.is_parent_null) {
            base::write_uleb128(out, x.parent_peer_idx);
            base::write_uleb128(out,
                                static_cast<std::uint64_t>(static_cast<std::int64_t>(x.parent_cnt)));
          }
        } else if constexpr (std::is_same_v<T, ListMove>) {
          base::write_uleb128(out, x.from);
          base::write_uleb128(out, x.from_idx);
          base::write_uleb128(out, x.lamport);
        } else if constexpr (std::is_same_v<T, ListSet>) {
          base::write_uleb128(out, x.peer_idx);
          base::write_uleb128(out, x.lamport);
          write_value_type_and_content(out, x.value, keys);
        } else if constexpr (std::is_same_v<T, OwnedFutureValue>) {
          write_len_bytes(out, x.data ? std::span<const std::uint8_t>(*x.data)
                                      : std::span<const std::uint8_t>());
        }
      },
      value.v);
  return kind_of(value);
}

// ---- Reading ----

base::Result<std::uint64_t, MavoError> ValueReader::read_usize() {
  auto v = base::read_uleb128(in_, pos_, 64);
  if (!v) return base::Err(corrupt());
  return *v;
}

// Nine bytes give 63 bits, so the tenth can add only the top bit and must be a full sign byte, 00
// or 7F. The smallest 64-bit number is nine bytes of 80 and then 7F.
base::Result<std::int64_t, MavoError> ValueReader::read_i64() {
  std::uint64_t result = 0;
  unsigned shift = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos_ >= in_.size()) return base::Err(corrupt());
    const std::uint8_t byte = in_[pos_++];
    if (i == 9) {
      if (byte != 0x00 && byte != 0x7f) return base::Err(corrupt());
      result |= static_cast<std::uint64_t>(byte & 1) << 63;
      return static_cast<std::int64_t>(result);
    }
    result |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) {
      // Bit 6 of the last byte is the sign and is spread over the bits above it: 40 alone reads as
      // -64, and C0 00 as 64.
      if (shift < 64 && (byte & 0x40) != 0) result |= ~std::uint64_t{0} << shift;
      return static_cast<std::int64_t>(result);
    }
  }
  return base::Err(corrupt());
}

base::Result<std::uint8_t, MavoError> ValueReader::read_u8() {
  if (pos_ >= in_.size()) return base::Err(corrupt());
  return in_[pos_++];
}

base::Result<double, MavoError> ValueReader::read_f64() {
  if (remaining() < 8) return base::Err(corrupt());
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | in_[pos_++];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Returns a view into the input, not a copy, so it is valid only as long as the input buffer.
// Comparing n with what remains avoids a sum of position and n that could wrap.
base::Result<std::span<const std::uint8_t>, MavoError> ValueReader::read_bytes(std::size_t n) {
  if (n > remaining()) return base::Err(corrupt());
  auto s = in_.subspan(pos_, n);
  pos_ += n;
  return s;
}

base::Result<std::span<const std::uint8_t>, MavoError> ValueReader::read_len_bytes() {
  auto n = read_usize();
  if (!n) return base::Err(n.error());
  // Compared at 64 bits, before the cast could shorten a huge length on a platform with a smaller
  // size_t.
  if (*n > remaining()) return base::Err(corrupt());
  return read_bytes(static_cast<std::size_t>(*n));
}

base::Result<std::string_view, MavoError> ValueReader::read_str_general() {
  auto b = read_len_bytes();
  if (!b) return base::Err(b.error());
  std::string_view s(reinterpret_cast<const char*>(b->data()), b->size());
  if (!base::is_valid_utf8(s)) return base::Err(corrupt());
  return s;
}

// Builds the value without recursion. Each frame is a list or map still missing elements; a
// finished value goes to the innermost frame, and the call returns when a value finishes with no
// frame open. op_id supplies the peer and the first counter for container ids inside the value.
base::Result<MavoValue, MavoError> ValueReader::read_value_type_and_content(
    const std::vector<InternalString>& keys, mavo_common::ID op_id) {
  struct Frame {
    bool is_map = false;
    bool top_list = false;
    std::uint64_t left = 0;
    mavo_common::Counter ctr = 0;  // counter of containers inside, or the list's base
    std::uint64_t index = 0;
    std::vector<MavoValue> items;
    std::vector<std::pair<std::string, MavoValue>> entries;
    std::string key;
  };
  std::vector<Frame> stack;
  // The index is capped at 2^31 before the cast, so the 64-bit sum cannot overflow, and the result
  // stops at the largest counter.
  auto sat_add = [](mavo_common::Counter c, std::uint64_t i) {
    const std::int64_t s = static_cast<std::int64_t>(c) +
                           static_cast<std::int64_t>(std::min<std::uint64_t>(i, 1u << 31));
    return static_cast<mavo_common::Counter>(
        std::min<std::int64_t>(s, std::numeric_limits<mavo_common::Counter>::max()));
  };
  // The counter that a child read next takes.
  auto child_ctr = [&]() -> mavo_common::Counter {
    // Only an outermost list gives its elements separate counters. For an op at counter 10, a
    // container that is the first element gets 10, and containers inside a list that is the second
    // element all get 11. In an outermost map they all get 10.
    if (stack.empty()) return op_id.counter;
    const Frame& f = stack.back();
    return f.top_list ? sat_add(f.ctr, f.index) : f.ctr;
  };
  std::optional<MavoValue> done;
  while (true) {
    // Before a map entry's value comes its key index.
    if (!stack.empty() && stack.back().is_map) {
      auto k = read_usize();
      if (!k) return base::Err(k.error());
      if (*k >= keys.size()) return base::Err(corrupt());
      // The key waits in the frame while its value is read, which may open and close further
      // frames.
      stack.back().key = keys[static_cast<std::size_t>(*k)].to_string();
    }
    auto t = read_u8();
    if (!t) return base::Err(t.error());
    const mavo_common::Counter ctr = child_ctr();
    std::optional<MavoValue> v;
    switch (*t) {
      case 0: v = MavoValue(); break;
      case 1: v = MavoValue::from(true); break;
      case 2: v = MavoValue::from(false); break;
      case 3: {
        auto x = read_i64();
        if (!x) return base::Err(x.error());
        v = MavoValue::from(*x);
        break;
      }
      case 4: {
        auto x = read_f64();
        if (!x) return base::Err(x.error());
        v = MavoValue::from(*x);
        break;
      }
      case 5: {
        auto s = read_str();
        if (!s) return base::Err(s.error());
        v = MavoValue::from(*s);
        break;
      }
      case 6: {
        auto b = read_len_bytes();
        if (!b) return base::Err(b.error());
        v = MavoValue::from(std::vector<std::uint8_t>(b->begin(), b->end()));
        break;
      }
      case 7:
      case 8: {
        auto n = read_usize();
        if (!n) return base::Err(n.error());
        if (*n > kMaxCollectionLen) return base::Err(corrupt());
        // An empty collection is finished at once. As a frame it would wait for an element that
        // never comes, and its count would wrap below 0.
        if (*n == 0) {
          v = *t == 7 ? MavoValue::from(mavo_common::MavoListValue())
                      : MavoValue::from(mavo_common::MavoMapValue());
          break;
        }
        // Every element takes at least one byte.
        if (*n > remaining()) return base::Err(corrupt());
        if (stack.size() >= base::kMaxNestingDepth) return base::Err(corrupt());
        Frame f;
        f.is_map = *t == 8;
        f.top_list = *t == 7 && stack.empty();
        f.left = *n;
        f.ctr = ctr;
        if (f.is_map) {
          f.entries.reserve(static_cast<std::size_t>(*n));
        } else {
          f.items.reserve(static_cast<std::size_t>(*n));
        }
        stack.push_back(std::move(f));
        break;
      }
      case 9: {
        auto code = read_u8();
        if (!code) return base::Err(code.error());
        v = MavoValue::from(mavo_common::ContainerID::new_normal(
            mavo_common::ID(op_id.peer, ctr), mavo_common::ContainerType::from_type_code(*code)));
        break;
      }
      default: return base::Err(corrupt());
    }
    // Hand finished values up, closing the frames they complete.
    while (v) {
      // Closing one frame can finish the next: in [[1]] the 1 completes the inner list, which
      // completes the outer one, and only then is the stack empty.
      if (stack.empty()) return std::move(*v);
      Frame& f = stack.back();
      if (f.is_map) {
        f.entries.emplace_back(std::move(f.key), std::move(*v));
      } else {
        f.items.push_back(std::move(*v));
      }
      ++f.index;
      v.reset();
      if (--f.left == 0) {
        if (f.is_map) {
          auto m = mavo_common::MavoMapValue::try_from_iter(std::move(f.entries));
          if (!m) return base::Err(corrupt());
          v = MavoValue::from(std::move(*m));
        } else {
          auto l = mavo_common::MavoListValue::try_from(std::move(f.items));
          if (!l) return base::Err(corrupt());
          v = MavoValue::from(std::move(*l));
        }
        // f refers into the stack, so the frame is dropped only after its elements have been moved
        // out.
        stack.pop_back();
      }
    }
  }
}

// Reads the content that encode wrote for this kind, field by field in the same order. Key indexes
// are checked against the arena; peer, position, container and tree indexes are returned as read.
base::Result<OwnedValue, MavoError> decode(ValueKindTag kind, ValueReader& r,
                                           const ValueDecodedArenasTrait& arenas,
                                           mavo_common::ID op_id) {
// Declares var in the surrounding scope and leaves decode on failure, so each case that uses it
// needs its own braces.
#define TRY_READ(var, expr)                \
  auto var = (expr);                       \
  if (!var) return base::Err(var.error())
  switch (kind.kind) {
    case ValueKind::Null: return OwnedValue{Null{}};
    case ValueKind::True: return OwnedValue{True{}};
    case ValueKind::False: return OwnedValue{False{}};
    case ValueKind::I64: {
      TRY_READ(x, r.read_i64());
      return OwnedValue{I64{*x}};
    }
    case ValueKind::F64: {
      TRY_READ(x, r.read_f64());
      return OwnedValue{F64{*x}};
    }
    case ValueKind::Str: {
      TRY_READ(s, r.read_str());
      return OwnedValue{Str{std::make_shared<const std::string>(*s)}};
    }
    case ValueKind::Binary: {
      TRY_READ(b, r.read_len_bytes());
      return OwnedValue{
          Binary{std::make_shared<const std::vector<std::uint8_t>>(b->begin(), b->end())}};
    }
    case ValueKind::ContainerIdx: {
      TRY_READ(x, r.read_usize());
      return OwnedValue{ContainerIdxValue{*x}};
    }
    case ValueKind::DeleteOnce: return OwnedValue{DeleteOnce{}};
    case ValueKind::DeleteSeq: return OwnedValue{DeleteSeq{}};
    case ValueKind::DeltaInt: {
      TRY_READ(x, r.read_i64());
      // Keeps the low 32 bits, going through unsigned, so negative deltas come back as written.
      return OwnedValue{DeltaInt{static_cast<std::int32_t>(static_cast<std::uint32_t>(*x))}};
    }
    case ValueKind::MavoValue: {
      TRY_READ(v, r.read_value_type_and_content(arenas.keys(), op_id));
      return OwnedValue{Nested{std::move(*v)}};
    }
    case ValueKind::MarkStart: {
      TRY_READ(info, r.read_u8());
      TRY_READ(len, r.read_usize());
      TRY_READ(key, r.read_usize());
      TRY_READ(v, r.read_value_type_and_content(arenas.keys(), op_id));
      if (*len > std::numeric_limits<std::uint32_t>::max()) return base::Err(corrupt());
      if (*key >= arenas.keys().size()) return base::Err(corrupt());
      return OwnedValue{MarkStart{arenas.keys()[static_cast<std::size_t>(*key)], std::move(*v),
                                  static_cast<std::uint32_t>(*len), *info}};
    }
    case ValueKind::TreeMove: {
      EncodedTreeMove m;
      TRY_READ(target, r.read_usize());
      TRY_READ(null, r.read_u8());
      // The writer puts out only 0 or 1 here, so another flag means damaged data.
      if (*null > 1) return base::Err(corrupt());
      TRY_READ(pos, r.read_usize());
      m.target_idx = *target;
      m.is_parent_null = *null == 1;
      m.position = *pos;
      if (!m.is_parent_null) {
        TRY_READ(parent, r.read_usize());
        m.parent_idx = *parent;
      }
      return OwnedValue{m};
    }
    case ValueKind::RawTreeMove: {
      RawTreeMove m;
      TRY_READ(sp, r.read_usize());
      TRY_READ(sc, r.read_usize());
      TRY_READ(pi, r.read_usize());
      TRY_READ(null, r.read_u8());
      if (*null > 1) return base::Err(corrupt());
      m.subject_peer_idx = *sp;
      m.subject_cnt = static_cast<std::int32_t>(static_cast<std::uint32_t>(*sc));
      m.position_idx = *pi;
      m.is_parent_null = *null == 1;
      if (!m.is_parent_null) {
        TRY_READ(pp, r.read_usize());
        TRY_READ(pc, r.read_usize());
        m.parent_peer_idx = *pp;
        m.parent_cnt = static_cast<std::int32_t>(static_cast<std::uint32_t>(*pc));
      }
      return OwnedValue{m};
    }
    case ValueKind::ListMove: {
      TRY_READ(from, r.read_usize());
      TRY_READ(idx, r.read_usize());
      TRY_READ(lamport, r.read_usize());
      return OwnedValue{ListMove{*from, *idx, *lamport}};
    }
    case ValueKind::ListSet: {
      TRY_READ(peer, r.read_usize());
      TRY_READ(lamport, r.read_usize());
      TRY_READ(v, r.read_value_type_and_content(arenas.keys(), op_id));
      return OwnedValue{ListSet{*peer, *lamport, std::move(*v)}};
    }
    case ValueKind::Future: {
      // The kind is unknown, but the length is there, so the reader can step over the bytes and
      // keep them with the raw kind for encoding again.
      TRY_READ(b, r.read_len_bytes());
      return OwnedValue{OwnedFutureValue{
          kind.raw, std::make_shared<const std::vector<std::uint8_t>>(b->begin(), b->end())}};
    }
  }
#undef TRY_READ
  return base::Err(corrupt());
}

}  // namespace mavo_internal::encoding::value
