#pragma once
// Property sets of objects: typed values, with object, object-space and
// context references already resolved to identifiers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "onenote_reader/cursor.h"
#include "onenote_reader/error.h"
#include "onenote_reader/ids.h"

namespace onenote_reader {

enum class PropType : std::uint8_t {
  NoData = 0x01,
  Bool = 0x02,
  OneByte = 0x03,
  TwoBytes = 0x04,
  FourBytes = 0x05,
  EightBytes = 0x06,
  Bytes = 0x07,
  ObjectId = 0x08,
  ObjectIds = 0x09,
  SpaceId = 0x0A,
  SpaceIds = 0x0B,
  ContextId = 0x0C,
  ContextIds = 0x0D,
  PropertyValues = 0x10,
  PropertySet = 0x11,
};

struct PropertySet;

struct Property {
  std::uint32_t id = 0;  // with the boolean bit cleared
  PropType type = PropType::NoData;
  bool flag = false;
  std::span<const std::uint8_t> data;  // fixed-size and length-prefixed values
  std::vector<ExGuid> objects;
  std::vector<CellId> spaces;
  std::vector<PropertySet> sets;
};

struct PropertySet {
  std::vector<Property> props;

  const Property* find(std::uint32_t id) const;
  std::optional<bool> flag(std::uint32_t id) const;
  bool is_set(std::uint32_t id) const { return flag(id).value_or(false); }
  std::optional<std::uint64_t> uint(std::uint32_t id) const;
  std::optional<float> f32(std::uint32_t id) const;
  std::optional<std::span<const std::uint8_t>> bytes(std::uint32_t id) const;
  // Strings stored as UTF-16LE, one trailing NUL dropped.
  std::optional<std::string> text(std::uint32_t id) const;
  std::optional<ExGuid> object(std::uint32_t id) const;
  std::span<const ExGuid> objects(std::uint32_t id) const;
  std::span<const CellId> spaces(std::uint32_t id) const;
  std::span<const PropertySet> sets(std::uint32_t id) const;
};

// The identifiers the streams of one object stand for, in stream order.
struct StreamIds {
  std::vector<ExGuid> objects;
  std::vector<CellId> spaces;
  std::vector<ExGuid> contexts;
};

// The three id streams as stored, before resolution.
struct RawStreams {
  std::vector<CompactId> objects;
  std::vector<CompactId> spaces;
  std::vector<CompactId> contexts;
};

// Reads the id streams of an object's property-set record; leaves the cursor
// at the property set.
base::Result<RawStreams, Error> read_streams(Cursor& cur);
// Reads one property set, taking references from `ids` in order.
base::Result<PropertySet, Error> read_property_set(Cursor& cur, const StreamIds& ids);

}  // namespace onenote_reader
