#include "onenote_reader/property_set.h"

#include <cstring>

#include "base/limits.h"
#include "unicode/unicode.h"

namespace onenote_reader {

namespace {

base::Result<std::vector<CompactId>, Error> read_stream(Cursor& cur, std::uint32_t& header) {
  header = cur.u32();
  std::uint32_t count = header & 0x00FFFFFF;
  if (!cur.ok() || !cur.fits(count, 4)) return base::Err(Error::malformed("id stream past its object"));
  std::vector<CompactId> ids;
  ids.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) ids.push_back(cur.compact_id());
  return ids;
}

struct SetReader {
  Cursor& cur;
  const StreamIds& ids;
  std::size_t next_object = 0, next_space = 0, next_context = 0;

  template <class T>
  bool take(const std::vector<T>& from, std::size_t& next, std::uint64_t n, std::vector<T>& out) {
    if (n > from.size() - next) return false;
    out.assign(from.begin() + static_cast<std::ptrdiff_t>(next),
               from.begin() + static_cast<std::ptrdiff_t>(next + n));
    next += static_cast<std::size_t>(n);
    return true;
  }

  base::Result<PropertySet, Error> set(std::size_t depth) {
    if (depth > base::kMaxNestingDepth) return base::Err(Error::malformed("property sets nested too deeply"));
    std::uint16_t count = cur.u16();
    if (!cur.ok() || !cur.fits(count, 4)) return base::Err(Error::malformed("property set past its object"));
    PropertySet out;
    out.props.resize(count);
    for (auto& p : out.props) {
      std::uint32_t raw = cur.u32();
      p.id = raw & 0x7FFFFFFF;
      p.type = static_cast<PropType>((raw >> 26) & 0x1F);
      p.flag = raw >> 31;
    }
    for (auto& p : out.props) BASE_TRY_VOID(value(p, depth));
    if (!cur.ok()) return base::Err(Error::malformed("property set past its object"));
    return out;
  }

  base::Result<bool, Error> value(Property& p, std::size_t depth) {
    auto fixed = [&](std::size_t n) -> base::Result<bool, Error> {
      p.data = cur.bytes(n);
      if (!cur.ok()) return base::Err(Error::malformed("property value past its object"));
      return true;
    };
    auto bad_ref = [] { return base::Err(Error::malformed("reference past its id stream")); };
    switch (p.type) {
      case PropType::NoData:
      case PropType::Bool:
        return true;
      case PropType::OneByte: return fixed(1);
      case PropType::TwoBytes: return fixed(2);
      case PropType::FourBytes: return fixed(4);
      case PropType::EightBytes: return fixed(8);
      case PropType::Bytes: {
        std::uint32_t n = cur.u32();
        return fixed(n);
      }
      case PropType::ObjectId:
        if (!take(ids.objects, next_object, 1, p.objects)) return bad_ref();
        return true;
      case PropType::ObjectIds:
        if (!take(ids.objects, next_object, cur.u32(), p.objects) || !cur.ok()) return bad_ref();
        return true;
      case PropType::SpaceId:
        if (!take(ids.spaces, next_space, 1, p.spaces)) return bad_ref();
        return true;
      case PropType::SpaceIds:
        if (!take(ids.spaces, next_space, cur.u32(), p.spaces) || !cur.ok()) return bad_ref();
        return true;
      case PropType::ContextId:
        if (!take(ids.contexts, next_context, 1, p.objects)) return bad_ref();
        return true;
      case PropType::ContextIds:
        if (!take(ids.contexts, next_context, cur.u32(), p.objects) || !cur.ok()) return bad_ref();
        return true;
      case PropType::PropertyValues: {
        std::uint32_t n = cur.u32();
        if (n == 0) return true;
        std::uint32_t prid = cur.u32();
        // Each set takes at least its two-byte count.
        if (!cur.ok() || ((prid >> 26) & 0x1F) != 0x11 || !cur.fits(n, 2))
          return base::Err(Error::malformed("bad property array"));
        p.sets.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
          BASE_TRY(s, set(depth + 1));
          p.sets.push_back(std::move(s));
        }
        return true;
      }
      case PropType::PropertySet: {
        BASE_TRY(s, set(depth + 1));
        p.sets.push_back(std::move(s));
        return true;
      }
    }
    return base::Err(Error::malformed("unknown property type"));
  }
};

}  // namespace

base::Result<RawStreams, Error> read_streams(Cursor& cur) {
  RawStreams out;
  std::uint32_t h = 0;
  BASE_TRY(oids, read_stream(cur, h));
  out.objects = std::move(oids);
  if (!(h & 0x80000000u)) {
    std::uint32_t h2 = 0;
    BASE_TRY(osids, read_stream(cur, h2));
    out.spaces = std::move(osids);
    if (h2 & 0x40000000u) {
      std::uint32_t h3 = 0;
      BASE_TRY(ctx, read_stream(cur, h3));
      out.contexts = std::move(ctx);
    }
  }
  return out;
}

base::Result<PropertySet, Error> read_property_set(Cursor& cur, const StreamIds& ids) {
  SetReader r{cur, ids};
  return r.set(0);
}

const Property* PropertySet::find(std::uint32_t id) const {
  id &= 0x7FFFFFFF;
  for (const auto& p : props)
    if (p.id == id) return &p;
  return nullptr;
}

std::optional<bool> PropertySet::flag(std::uint32_t id) const {
  const Property* p = find(id);
  if (!p || p->type != PropType::Bool) return std::nullopt;
  return p->flag;
}

std::optional<std::uint64_t> PropertySet::uint(std::uint32_t id) const {
  const Property* p = find(id);
  if (!p) return std::nullopt;
  switch (p->type) {
    case PropType::OneByte:
    case PropType::TwoBytes:
    case PropType::FourBytes:
    case PropType::EightBytes: {
      std::uint64_t v = 0;
      for (std::size_t i = p->data.size(); i-- > 0;) v = (v << 8) | p->data[i];
      return v;
    }
    default:
      return std::nullopt;
  }
}

std::optional<float> PropertySet::f32(std::uint32_t id) const {
  const Property* p = find(id);
  if (!p || p->type != PropType::FourBytes || p->data.size() != 4) return std::nullopt;
  float f;
  std::memcpy(&f, p->data.data(), 4);  // little-endian hosts only (x86, WebAssembly)
  return f;
}

std::optional<std::span<const std::uint8_t>> PropertySet::bytes(std::uint32_t id) const {
  const Property* p = find(id);
  if (!p || p->type != PropType::Bytes) return std::nullopt;
  return p->data;
}

std::optional<std::string> PropertySet::text(std::uint32_t id) const {
  auto b = bytes(id);
  if (!b) return std::nullopt;
  auto s = *b;
  if (s.size() >= 2 && s[s.size() - 1] == 0 && s[s.size() - 2] == 0) s = s.first(s.size() - 2);
  return unicode::decode_utf16le(s);
}

std::optional<ExGuid> PropertySet::object(std::uint32_t id) const {
  const Property* p = find(id);
  if (!p || p->type != PropType::ObjectId || p->objects.empty()) return std::nullopt;
  return p->objects[0];
}

std::span<const ExGuid> PropertySet::objects(std::uint32_t id) const {
  const Property* p = find(id);
  if (!p || (p->type != PropType::ObjectIds && p->type != PropType::ObjectId)) return {};
  return p->objects;
}

std::span<const CellId> PropertySet::spaces(std::uint32_t id) const {
  const Property* p = find(id);
  if (!p) return {};
  return p->spaces;
}

std::span<const PropertySet> PropertySet::sets(std::uint32_t id) const {
  const Property* p = find(id);
  if (!p) return {};
  return p->sets;
}

}  // namespace onenote_reader
