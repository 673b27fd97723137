/*
 * Holds one container as either its stored entry or its decoded state, and moves from the first to
 * the second no further than a call needs. An entry is a header, then the value, then the rest of
 * the state. decode_value reads the value and remembers where the rest begins; decode_state joins
 * the two into a State, which then replaces the entry for good. The ephemeral reads work on a
 * temporary wrapper over the same bytes, so the wrapper asked keeps nothing new. Trees are the
 * exception: their value exists only through the whole state.
 */
#include "mavo_internal/state/container_store/container_wrapper.h"

#include <utility>

#include <fmt/format.h>

#include "base/compact.h"
#include "base/leb128.h"
#include "base/panic.h"
#include "mavo_internal/state/counter_state.h"
#include "mavo_internal/state/list_state.h"
#include "mavo_internal/state/map_state.h"
#include "mavo_internal/state/movable_list_state.h"
#include "mavo_internal/state/richtext_state.h"
#include "mavo_internal/state/tree_state.h"
#include "mavo_internal/state/value_decode.h"
#include "mavo_internal/utils/utf16.h"

namespace mavo_internal::state::container_store::container_wrapper {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The value of a lazy container that has no bytes: empty text, map or list, or 0.0 for a counter.
// A tree's value is a list of nodes, so it shares the empty list.
MavoValue default_value(ContainerType kind) {
  switch (kind.kind()) {
    case ContainerType::Kind::Text: return MavoValue::from("");
    case ContainerType::Kind::Map: return MavoValue::from(mavo_common::MavoMapValue());
    case ContainerType::Kind::List:
    case ContainerType::Kind::MovableList:
    case ContainerType::Kind::Tree: return MavoValue::from(mavo_common::MavoListValue());
    case ContainerType::Kind::Counter: return MavoValue::from(0.0);
    case ContainerType::Kind::Unknown: break;
  }
  return MavoValue();
}

// Gives the decoders of the different state types one result type, so that decode_state can pick
// among them in a switch.
template <class S>
Result<State> decode_as(ContainerIdx idx, ValueAndRest v, const StateSnapshotDecodeContext& ctx) {
  auto s = S::decode_snapshot_fast(idx, std::move(v), ctx);
  if (!s) return base::Err(std::move(s).error());
  return State(std::move(*s));
}

// The direct reads of a decoded state.
std::optional<MavoValue> state_map_get(const State& s, std::string_view key) {
  if (const auto* m = s.as_map()) {
    if (const MavoValue* v = m->get(key)) return *v;
  }
  return std::nullopt;
}

// A movable list is indexed by the positions a user sees, the same numbering that the lazy value
// uses in list_get. A container of another kind gives nullopt.
std::optional<MavoValue> state_list_get(const State& s, std::size_t pos) {
  if (const auto* l = s.as_list()) {
    if (const MavoValue* v = l->get(pos)) return *v;
  } else if (const auto* m = s.as_movable_list()) {
    if (const MavoValue* v = m->get(pos, movable_list_state::ListIndexKind::User)) return *v;
  }
  return std::nullopt;
}

std::size_t state_list_len(const State& s) {
  if (const auto* l = s.as_list()) return l->len();
  if (const auto* m = s.as_movable_list()) return m->len();
  return 0;
}

}  // namespace

MavoError header_error() { return MavoError::DecodeError(std::string(kHeaderError)); }

namespace {

// The entry's value part; its offset is found once and kept.
Result<Bytes> payload_of(LazyContainerData& l) {
  // The bytes are dereferenced without a test, so callers check l.bytes first, as decode_value and
  // read_value_once do.
  const Bytes all = l.bytes->bytes();
  if (!l.payload_offset) {
    BASE_TRY(off, ContainerWrapper::payload_offset(all));
    l.payload_offset = off;
  }
  // The offset comes from parsing these same bytes, so a larger one is a broken invariant rather
  // than bad input, and it panics instead of returning an error.
  if (*l.payload_offset > all.size()) base::panic("internal error: entered unreachable code: payload offset beyond the entry");
  return all.subspan(*l.payload_offset);
}

}  // namespace

// ---- LazyDecodedValue ---------------------------------------------------------

LazyDecodedValue LazyDecodedValue::value(MavoValue v) {
  LazyDecodedValue out;
  out.kind_ = Kind::Value;
  out.value_ = std::move(v);
  return out;
}

LazyDecodedValue LazyDecodedValue::text(std::size_t unicode_len, std::size_t utf16_len,
                                        MavoValue text) {
  LazyDecodedValue out;
  out.kind_ = Kind::Text;
  out.value_ = std::move(text);
  out.unicode_len_ = unicode_len;
  out.utf16_len_ = utf16_len;
  return out;
}

// Keeps the entries apart instead of building a MavoValue at once: map_get and map_len answer from
// them directly, and the full value is built only when asked for.
LazyDecodedValue LazyDecodedValue::map(Entries entries) {
  LazyDecodedValue out;
  out.kind_ = Kind::Map;
  out.entries_ = std::move(entries);
  return out;
}

// Builds a map's value without storing it, which keeps the method const; a value that
// to_mavo_value has already built is reused.
MavoValue LazyDecodedValue::peek_value() const {
  if (kind_ != Kind::Map) return value_;
  if (cell_) return *cell_;
  // Straight into the value's map, room made first as from_iter makes it.
  mavo_common::value::MavoMap map;
  map.reserve(entries_.size());
  for (const auto& [k, v] : entries_) map.insert_or_assign(k, v);
  // The reader counted the map itself as one level: it fits the bound.
  return MavoValue::from(mavo_common::MavoMapValue::from(std::move(map)));
}

// Like peek_value, but a map's value is kept in cell_, so repeated calls build it once.
MavoValue LazyDecodedValue::to_mavo_value() {
  if (kind_ == Kind::Map && !cell_) cell_ = peek_value();
  return kind_ == Kind::Map ? *cell_ : value_;
}

// ---- ContainerWrapper ----------------------------------------------------------

Result<ContainerHeader> ContainerWrapper::decode_header(Bytes bytes) {
  // The header is a kind byte, the depth in LEB128, a tag byte and, when the tag is 0x01, the
  // parent's ID. With depth 1 and tag 0x00 it takes three bytes, so payload_offset is 3; a depth
  // of 300 needs two LEB128 bytes and moves it to 4. Each malformed part gives the same header
  // error.
  if (bytes.empty()) return base::Err(header_error());
  ContainerHeader h;
  h.kind = ContainerType::from_type_code(bytes[0]);
  std::size_t pos = 1;
  auto depth = base::read_uleb128(bytes, pos, 64);
  if (!depth) return base::Err(header_error());
  h.depth = *depth;
  // The depth may have used up the input, and the tag is read without another check.
  if (pos >= bytes.size()) return base::Err(header_error());
  const std::uint8_t tag = bytes[pos++];
  if (tag == 0x01) {
    base::compact::Reader r(bytes.subspan(pos));
    auto id = ContainerID::decode_compact(r);
    if (!id) return base::Err(header_error());
    h.parent = std::move(*id);
    // The reader counts from the start of its own span, so its position is added to pos and does
    // not replace it.
    pos += r.position();
  } else if (tag != 0x00) {
    return base::Err(header_error());
  }
  h.payload_offset = pos;
  return h;
}

Result<std::size_t> ContainerWrapper::payload_offset(Bytes bytes) {
  BASE_TRY(h, decode_header(bytes));
  return h.payload_offset;
}

// Only the header is parsed here; a damaged payload shows up later, in decode_value or
// decode_state. The wrapper starts flushed because its bytes are the stored entry itself.
Result<ContainerWrapper> ContainerWrapper::try_new_from_bytes(base::BytesSlice bytes) {
  BASE_TRY(h, decode_header(bytes.bytes()));
  ContainerWrapper w;
  w.parent_ = std::move(h.parent);
  w.depth_ = h.depth;
  w.kind_ = h.kind;
  LazyContainerData lazy;
  lazy.payload_offset = h.payload_offset;
  lazy.bytes = std::move(bytes);
  w.content_ = std::move(lazy);
  w.flushed = true;
  return w;
}

Result<ContainerWrapper> ContainerWrapper::new_(State state, const SharedArena& arena) {
  // Read first, because state is moved into content_ at the end.
  const ContainerIdx idx = state.container_idx();
  ContainerWrapper w;
  const auto id = arena.get_container_id(idx);
  // Parents recorded from stored entries may lead nowhere: an unknown chain is
  // an error of the data, not a stop.
  if (auto p = arena.resolve_parent(idx); p && *p) w.parent_ = arena.get_container_id(**p);
  auto depth = arena.get_depth(idx);
  if (!depth) return base::Err(std::move(depth).error());
  if (!*depth) {
    const std::string who = id ? id->debug_string() : idx.debug_string();
    return base::Err(MavoError::DecodeError(fmt::format("container {} has no known depth", who)));
  }
  w.depth_ = **depth;
  w.kind_ = idx.get_type();
  // The id keeps an unknown kind's own code; the index only its low bits.
  if (w.kind_.is_unknown() && id && id->container_type().is_unknown()) w.kind_ = id->container_type();
  w.content_ = std::move(state);
  return w;
}

Bytes ContainerWrapper::entry_bytes() const {
  const LazyContainerData* l = lazy();
  if (!l || !l->bytes) base::panic("internal error: entered unreachable code: lazy container has no bytes");
  return l->bytes->bytes();
}

// A lazy wrapper hands back its entry untouched, which is right only while nothing has changed;
// hence the panic when it is not flushed. A decoded state is written in the layout that
// decode_header reads: kind, depth, tag, optional parent, then the snapshot.
base::BytesSlice ContainerWrapper::encode() {
  if (const LazyContainerData* l = lazy()) {
    if (!flushed) base::panic("lazy container should be flushed");
    if (!l->bytes) base::panic("internal error: entered unreachable code: lazy container has no bytes");
    return *l->bytes;
  }
  std::vector<std::uint8_t> out;
  out.push_back(kind_.type_code());
  base::write_uleb128(out, depth_);
  if (parent_) {
    out.push_back(0x01);
    base::compact::Writer w(out);
    parent_->encode_compact(w);
  } else {
    out.push_back(0x00);
  }
  state()->encode_snapshot_fast(out);
  return base::BytesSlice::from_bytes(out);
}

bool ContainerWrapper::has_decoded_value() const {
  const LazyContainerData* l = lazy();
  return l && l->decoded_value;
}

// True when the wrapper holds nothing that its stored entry could not give again: a decoded value,
// but no state and no pending change. This is what lets the value cache drop it.
bool ContainerWrapper::is_value_only() const { return flushed && has_decoded_value(); }

// Afterwards either decoded_value is set or, for a tree, the state is decoded; the readers below
// rely on one of the two. A second call does nothing. A failed decode stores no value, so the next
// call tries again.
Result<void> ContainerWrapper::decode_value(ContainerIdx idx, const StateSnapshotDecodeContext& ctx) {
  LazyContainerData* l = std::get_if<LazyContainerData>(&content_);
  if (!l || l->decoded_value) return {};
  // With no bytes there is no state part either. Offset 0 still has to be set, since decode_state
  // panics without one.
  if (!l->bytes) {
    l->decoded_value = LazyDecodedValue::value(default_value(kind_));
    l->state_offset = 0;
    return {};
  }
  const Bytes all = l->bytes->bytes();
  BASE_TRY(payload, payload_of(*l));
  Bytes rest;
  std::optional<LazyDecodedValue> value;
  switch (kind_.kind()) {
    case ContainerType::Kind::Map: {
      BASE_TRY(m, value_decode::decode_btree_map(payload));
      rest = m.second;
      value = LazyDecodedValue::map(std::move(m.first));
      break;
    }
    case ContainerType::Kind::List:
    case ContainerType::Kind::MovableList: {
      BASE_TRY(v, value_decode::decode_collection(payload, false));
      rest = v.second;
      value = LazyDecodedValue::value(std::move(v.first));
      break;
    }
    case ContainerType::Kind::Text: {
      BASE_TRY(v, RichtextState::decode_value(payload));
      const auto* s = v.first.as_string();
      if (!s) base::panic("decoded text value should be a string");
      const std::string_view text = s->as_str();
      // Both lengths are counted now, while the text is at hand, so that later length reads do not
      // scan it again.
      const auto unicode = static_cast<std::size_t>(utils::utf16::count_unicode_chars(text));
      const auto utf16 = static_cast<std::size_t>(utils::utf16::count_utf16_len(text));
      rest = v.second;
      value = LazyDecodedValue::text(unicode, utf16, std::move(v.first));
      break;
    }
    case ContainerType::Kind::Counter: {
      BASE_TRY(v, CounterState::decode_value(payload));
      rest = v.second;
      value = LazyDecodedValue::value(std::move(v.first));
      break;
    }
    case ContainerType::Kind::Unknown:
      // Nothing is consumed for an unknown kind, so the state offset ends up at the start of the
      // payload.
      rest = payload;
      value = LazyDecodedValue::value(MavoValue());
      break;
    case ContainerType::Kind::Tree: {
      // A tree's value needs the whole state.
      BASE_TRY(t, TreeState::decode_snapshot_fast(idx, ValueAndRest(MavoValue(), payload), ctx));
      // The assignment destroys the lazy data that l points to, so this case must return and not
      // fall through to the lines that write to l.
      content_ = State(std::move(t));
      return {};
    }
  }
  // Each decoder returns what it left unread, and the offset follows from its size. For an entry
  // of 100 bytes with 58 left over, the state part begins at 42.
  l->state_offset = all.size() - rest.size();
  l->decoded_value = std::move(value);
  return {};
}

// Builds on a value that is already decoded, so the value part of an entry is not parsed twice. If
// the state part fails to decode, the wrapper stays lazy with its value intact.
Result<void> ContainerWrapper::decode_state(ContainerIdx idx, const StateSnapshotDecodeContext& ctx) {
  if (is_state_decoded()) return {};
  if (!has_decoded_value()) {
    BASE_TRY_VOID(decode_value(idx, ctx));
    // A tree has become a state inside decode_value, and content_ no longer holds the lazy data
    // read next.
    if (is_state_decoded()) return {};
  }
  LazyContainerData& l = std::get<LazyContainerData>(content_);
  if (!l.state_offset) base::panic("internal error: entered unreachable code: state offset missing");
  MavoValue value = l.decoded_value->to_mavo_value();
  Bytes rest;
  // Without bytes, rest stays empty and the state is built from the default value alone.
  if (l.bytes) {
    const Bytes all = l.bytes->bytes();
    if (*l.state_offset > all.size()) base::panic("internal error: entered unreachable code: state offset beyond the entry");
    rest = all.subspan(*l.state_offset);
  }
  ValueAndRest v(std::move(value), rest);
  // A starting value only, as Result needs one; the case for the kind replaces it.
  Result<State> s = base::Err(header_error());
  switch (kind_.kind()) {
    case ContainerType::Kind::Map: s = decode_as<MapState>(idx, std::move(v), ctx); break;
    case ContainerType::Kind::List: s = decode_as<ListState>(idx, std::move(v), ctx); break;
    case ContainerType::Kind::MovableList: s = decode_as<MovableListState>(idx, std::move(v), ctx); break;
    case ContainerType::Kind::Text: s = decode_as<RichtextState>(idx, std::move(v), ctx); break;
    case ContainerType::Kind::Tree: s = decode_as<TreeState>(idx, std::move(v), ctx); break;
    case ContainerType::Kind::Counter: s = decode_as<CounterState>(idx, std::move(v), ctx); break;
    case ContainerType::Kind::Unknown: s = State::unknown(idx); break;
  }
  if (!s) return base::Err(std::move(s).error());
  // This drops the entry's bytes together with the lazy data, so l must not be used past this
  // line.
  content_ = std::move(*s);
  return {};
}

// Keeps what it decodes, so the next read is cheap; try_get_value_ephemeral is the variant that
// leaves the wrapper as it was.
Result<MavoValue> ContainerWrapper::try_get_value(ContainerIdx idx, const StateSnapshotDecodeContext& ctx) {
  if (State* s = state()) {
    return s->get_value();
  }
  LazyContainerData& l = std::get<LazyContainerData>(content_);
  if (l.decoded_value) {
    return l.decoded_value->to_mavo_value();
  }
  BASE_TRY_VOID(decode_value(idx, ctx));
  // Checked again because decode_value turns a tree into a state.
  if (State* s = state()) return s->get_value();
  return std::get<LazyContainerData>(content_).decoded_value->to_mavo_value();
}

Result<MavoValue> ContainerWrapper::try_get_value_ephemeral(ContainerIdx idx,
                                                            const StateSnapshotDecodeContext& ctx) const {
  if (const State* s = state()) {
    // Reading a value leaves a state as it was; only the interface is not const.
    return const_cast<State*>(s)->get_value();
  }
  const LazyContainerData& l = std::get<LazyContainerData>(content_);
  if (l.decoded_value) return l.decoded_value->peek_value();
  if (!l.bytes) return default_value(kind_);
  // The temporary wrapper parses the header again but leaves this one without a decoded value, so
  // a walk over many containers does not fill them all with values.
  BASE_TRY(tmp, try_new_from_bytes(*l.bytes));
  return tmp.read_value_once(idx, ctx);
}

// For wrappers that are about to be dropped: the value is decoded straight from the payload and
// not stored. A tree, or a wrapper that already has a value or state, goes through try_get_value,
// which may keep what it decodes.
Result<MavoValue> ContainerWrapper::read_value_once(ContainerIdx idx, const StateSnapshotDecodeContext& ctx) {
  LazyContainerData* l = std::get_if<LazyContainerData>(&content_);
  if (!l || l->decoded_value || !l->bytes || kind_ == ContainerType::Tree) return try_get_value(idx, ctx);
  BASE_TRY(payload, payload_of(*l));
  BASE_TRY(v, value_of_payload(kind_, payload));
  if (!v) return try_get_value(idx, ctx);
  return std::move(*v);
}

// Decodes a value without any wrapper, which is also how WalkReader uses it. nullopt is no error:
// it says that the kind, a tree, needs its whole state.
Result<std::optional<MavoValue>> ContainerWrapper::value_of_payload(ContainerType kind,
                                                                    std::span<const std::uint8_t> payload) {
  using Out = std::optional<MavoValue>;
  switch (kind.kind()) {
    case ContainerType::Kind::Map: {
      // Builds the value's map directly, where decode_value keeps separate entries for lookups by
      // key.
      BASE_TRY(m, value_decode::decode_sorted_map(payload));
      return Out(std::move(m.first));
    }
    case ContainerType::Kind::List:
    case ContainerType::Kind::MovableList: {
      BASE_TRY(v, value_decode::decode_collection(payload, false));
      return Out(std::move(v.first));
    }
    case ContainerType::Kind::Text: {
      // No lengths: nothing is kept to answer them.
      BASE_TRY(v, RichtextState::decode_value(payload));
      if (!v.first.as_string()) base::panic("decoded text value should be a string");
      return Out(std::move(v.first));
    }
    case ContainerType::Kind::Counter: {
      BASE_TRY(v, CounterState::decode_value(payload));
      return Out(std::move(v.first));
    }
    case ContainerType::Kind::Unknown: return Out(MavoValue());
    case ContainerType::Kind::Tree: break;
  }
  return Out();
}

// Reports only what is already decoded and never decodes: nullopt means that the value is not
// known yet, not that it is empty.
Result<std::optional<MavoValue>> ContainerWrapper::current_value() {
  if (State* s = state()) {
    BASE_TRY(v, s->get_value());
    return std::optional<MavoValue>(std::move(v));
  }
  LazyContainerData& l = std::get<LazyContainerData>(content_);
  if (!l.decoded_value) return std::optional<MavoValue>();
  return std::optional<MavoValue>(l.decoded_value->to_mavo_value());
}

// Only the value part is decoded, except for a tree. A container that is not a map gives nullopt,
// the same as a missing key.
Result<std::optional<MavoValue>> ContainerWrapper::map_get(ContainerIdx idx,
                                                          const StateSnapshotDecodeContext& ctx,
                                                          std::string_view key) {
  BASE_TRY_VOID(decode_value(idx, ctx));
  if (const State* s = state()) return state_map_get(*s, key);
  const LazyDecodedValue& v = *std::get<LazyContainerData>(content_).decoded_value;
  if (v.kind() != LazyDecodedValue::Kind::Map) return std::optional<MavoValue>();
  auto it = v.entries().find(std::string(key));
  if (it == v.entries().end()) return std::optional<MavoValue>();
  return std::optional<MavoValue>(it->second);
}

Result<std::size_t> ContainerWrapper::map_len(ContainerIdx idx, const StateSnapshotDecodeContext& ctx) {
  BASE_TRY_VOID(decode_value(idx, ctx));
  if (const State* s = state()) {
    const auto* m = s->as_map();
    return m ? m->len() : std::size_t{0};
  }
  const LazyDecodedValue& v = *std::get<LazyContainerData>(content_).decoded_value;
  // Asking a container of another kind for its map length gives 0, not an error.
  return v.kind() == LazyDecodedValue::Kind::Map ? v.entries().size() : std::size_t{0};
}

Result<std::optional<MavoValue>> ContainerWrapper::list_get(ContainerIdx idx,
                                                           const StateSnapshotDecodeContext& ctx,
                                                           std::size_t pos) {
  BASE_TRY_VOID(decode_value(idx, ctx));
  if (const State* s = state()) return state_list_get(*s, pos);
  const LazyDecodedValue& v = *std::get<LazyContainerData>(content_).decoded_value;
  const auto* list = v.kind() == LazyDecodedValue::Kind::Value ? v.plain().as_list() : nullptr;
  // pos is checked here because the index below is not: in a list of three, position 3 gives
  // nullopt.
  if (!list || pos >= (*list)->size()) return std::optional<MavoValue>();
  return std::optional<MavoValue>((**list)[pos]);
}

Result<std::size_t> ContainerWrapper::list_len(ContainerIdx idx, const StateSnapshotDecodeContext& ctx) {
  BASE_TRY_VOID(decode_value(idx, ctx));
  if (const State* s = state()) return state_list_len(*s);
  const LazyDecodedValue& v = *std::get<LazyContainerData>(content_).decoded_value;
  const auto* list = v.kind() == LazyDecodedValue::Kind::Value ? v.plain().as_list() : nullptr;
  return list ? (*list)->size() : std::size_t{0};
}

// One body for three length methods, which differ only in the State call and in the lazy
// expression. The lazy expression refers to v, the local name inside the macro body. Kinds other
// than text give nullopt.
#define TEXT_LEN(name, state_len, lazy_len)                                               \
  Result<std::optional<std::size_t>> ContainerWrapper::name(ContainerIdx idx,                    \
                                                            const StateSnapshotDecodeContext& ctx) { \
    BASE_TRY_VOID(decode_value(idx, ctx));                                                       \
    if (State* s = state()) {                                                                    \
      RichtextState* t = s->as_richtext();                                                       \
      if (!t) return std::optional<std::size_t>();                                               \
      return std::optional<std::size_t>(t->state_len());                                         \
    }                                                                                            \
    const LazyDecodedValue& v = *std::get<LazyContainerData>(content_).decoded_value;            \
    if (v.kind() != LazyDecodedValue::Kind::Text) return std::optional<std::size_t>();           \
    return lazy_len;                                                                             \
  }

// The UTF-8 length is the string's size in bytes, while the other two were counted by
// decode_value. A text of one two-byte character and one emoji gives 6 in UTF-8, 3 in UTF-16 and 2
// in Unicode.
TEXT_LEN(text_utf8_len, len_utf8,
         v.plain().as_string() ? std::optional<std::size_t>(v.plain().as_string()->as_str().size())
                               : std::optional<std::size_t>())
TEXT_LEN(text_utf16_len, len_utf16, std::optional<std::size_t>(v.utf16_len()))
TEXT_LEN(text_unicode_len, len_unicode, std::optional<std::size_t>(v.unicode_len()))
#undef TEXT_LEN

Result<std::vector<ContainerID>> ContainerWrapper::child_containers_ephemeral(
    ContainerIdx idx, const StateSnapshotDecodeContext& ctx) const {
  // Children can be listed only from a full state. If this wrapper has none, a temporary one is
  // decoded and thrown away, which costs a full decode on each call.
  if (const State* s = state()) return s->get_child_containers();
  const LazyContainerData& l = std::get<LazyContainerData>(content_);
  if (!l.bytes) return std::vector<ContainerID>{};
  BASE_TRY(tmp, try_new_from_bytes(*l.bytes));
  BASE_TRY_VOID(tmp.decode_state(idx, ctx));
  return tmp.state()->get_child_containers();
}

}  // namespace mavo_internal::state::container_store::container_wrapper
