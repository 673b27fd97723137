/*
 * Builds OneNote files in memory for tests, in both storage formats, from one Fixture of spaces,
 * objects and roots. PageBuilder and SectionBuilder number the objects and gather their
 * properties; toc_fixture does the same for a table of contents. write_packaged and
 * write_revision_store then serialise the Fixture: they share the encoding of property data but
 * wrap it in different structures. Both write a structure before whatever refers to it, because
 * the reference needs its element number or file offset. The damage settings break chosen
 * structures on purpose.
 */
#include "fixture_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "onenote_reader/ids.h"
#include "onenote_reader/one_ids.h"
#include "onenote_reader/store.h"

namespace onenote_fixture {

namespace or_ = onenote_reader;
using or_::Guid;

namespace {

// Object and space ids replace the last four bytes of their base with a block number. Revision and
// element ids keep the base as it is and vary only n.
const Guid kObjects = Guid::parse("{11111111-2222-3333-4444-555555555555}");
const Guid kSpaces = Guid::parse("{66666666-7777-8888-9999-AAAAAAAAAAAA}");
const Guid kRevisions = Guid::parse("{BBBBBBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF}");
const Guid kElements = Guid::parse("{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
const Guid kFileGuid = Guid::parse("{0F0E0D0C-0B0A-0908-0706-050403020100}");

// Writes k little-endian into bytes 12 to 15. Object 300 is 0x12C, so it gets the GUID of block 1
// and n = 0x2C.
Guid high(const Guid& base, std::uint32_t k) {
  Guid g = base;
  for (int i = 0; i < 4; ++i) g.bytes[12 + i] = static_cast<std::uint8_t>(k >> (8 * i));
  return g;
}
// Object and space numbers as extended GUIDs: the low byte is the number's
// n, the rest picks the GUID, so compact ids can hold any number.
Guid obj_guid(std::uint32_t n) { return high(kObjects, n >> 8); }
Guid space_guid(std::uint32_t n) { return high(kSpaces, n >> 8); }
// First global id table index of the object blocks and of the space blocks. Block k of the objects
// is entry 0x10000 + k, so the two ranges stay apart below 0x10000 blocks.
constexpr std::uint32_t kObjIndex = 0x10000, kSpaceIndex = 0x20000;

struct Out {
  Bytes b;
  void u8(std::uint64_t v) { b.push_back(static_cast<std::uint8_t>(v)); }
  // Writes the low n bytes, lowest first; higher bits are dropped without notice.
  void le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u16(std::uint64_t v) { le(v, 2); }
  void u32(std::uint64_t v) { le(v, 4); }
  void u64(std::uint64_t v) { le(v, 8); }
  void guid(const Guid& g) { b.insert(b.end(), g.bytes.begin(), g.bytes.end()); }
  void raw(const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
  // The lowest set bit of the first byte tells the encoded length, and the value sits above it.
  // 300 does not fit in 7 bits, so it becomes 300 << 2 | 2 = 0x04B2, stored as B2 04. From 2^49
  // on, the marker 0x80 is followed by all eight bytes.
  void compact(std::uint64_t v) {
    if (v < (1ULL << 7)) u8(v << 1 | 1);
    else if (v < (1ULL << 14)) u16(v << 2 | 2);
    else if (v < (1ULL << 21)) le(v << 3 | 4, 3);
    else if (v < (1ULL << 28)) u32(v << 4 | 8);
    else if (v < (1ULL << 35)) le(v << 5 | 0x10, 5);
    else if (v < (1ULL << 42)) le(v << 6 | 0x20, 6);
    else if (v < (1ULL << 49)) le(v << 7 | 0x40, 7);
    else { u8(0x80); u64(v); }
  }
  // The width of n picks the form, again marked by the lowest set bit. n = 5 gives the byte 0x2C
  // and then the GUID. Only the widest form puts n after the GUID.
  void exguid(const Guid& g, std::uint32_t n) {
    if (n < 32) { u8(n << 3 | 4); guid(g); }
    else if (n < 1024) { u16(n << 6 | 0x20); guid(g); }
    else if (n < (1u << 17)) { le(std::uint64_t{n} << 7 | 0x40, 3); guid(g); }
    else { u8(0x80); guid(g); u32(n); }
  }
  void nil_exguid() { u8(0); }
};

void utf16le(Bytes& out, const std::u16string& s) {
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

// Expects well-formed UTF-8, as the lead byte alone decides the sequence length. Code points from
// 0x10000 become a surrogate pair: U+1F600 leaves 0xF600 after the subtraction and gives D83D
// DE00.
std::u16string from_utf8(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// A property set with the ids it references, in stream order.
struct Encoded {
  Bytes set;
  std::vector<std::uint32_t> objects;
  std::vector<std::uint32_t> spaces;
  std::vector<std::uint32_t> contexts;
  // Adds the ids of a nested set behind those gathered so far, which keeps them in stream order.
  // The nested bytes are not merged here, because encode_set copies them into its own output.
  void append(const Encoded& inner) {
    objects.insert(objects.end(), inner.objects.begin(), inner.objects.end());
    spaces.insert(spaces.end(), inner.spaces.begin(), inner.spaces.end());
    contexts.insert(contexts.end(), inner.contexts.begin(), inner.contexts.end());
  }
};

// Writes a 16-bit count, then all property ids, then the values in the same order. References
// leave no id among the values: their numbers go to the lists in e, and an array adds just its
// count. A reader matches ids to properties by position, so the lists must grow in exactly the
// order of the values.
void encode_set(const Props& p, Encoded& e) {
  Out o;
  o.u16(p.values.size());
  // A boolean has no value bytes; it is carried by the top bit of the property id.
  for (const auto& v : p.values) o.u32(v.id | (v.flag ? 0x80000000u : 0));
  for (const auto& v : p.values) {
    unsigned type = (v.id >> 26) & 0x1F;
    auto take = [](std::vector<std::uint32_t>& to, const std::vector<std::uint32_t>& from) {
      to.insert(to.end(), from.begin(), from.end());
    };
    switch (type) {
      // Type 0x07 has variable length and needs a size in front. Types 0x03 to 0x06 have a fixed
      // width, so v.data must already hold the right number of bytes.
      case 0x07: o.u32(v.data.size()); o.raw(v.data); break;
      case 0x03: case 0x04: case 0x05: case 0x06: o.raw(v.data); break;
      case 0x08: take(e.objects, v.objects); break;
      case 0x09: o.u32(v.objects.size()); take(e.objects, v.objects); break;
      case 0x0A: take(e.spaces, v.spaces); break;
      case 0x0B: o.u32(v.spaces.size()); take(e.spaces, v.spaces); break;
      case 0x0C: take(e.contexts, v.contexts); break;
      case 0x0D: o.u32(v.contexts.size()); take(e.contexts, v.contexts); break;
      case 0x10:
        o.u32(v.sets.size());
        // An array of sets states the property id of its elements once, and only when it is not
        // empty. The type bits of 0x44000000 are 0x11, a single nested set.
        if (!v.sets.empty()) o.u32(0x44000000u | 0x3489);
        for (const auto& s : v.sets) {
          Encoded inner;
          encode_set(s, inner);
          o.raw(inner.set);
          e.append(inner);
        }
        break;
      case 0x11: {
        Encoded inner;
        // A property of type 0x11 must hold one set; at(0) throws if there is none.
        encode_set(v.sets.at(0), inner);
        o.raw(inner.set);
        e.append(inner);
        break;
      }
      default: break;
    }
  }
  e.set = std::move(o.b);
}

// A CompactID through the global id tables; 0 for a nil reference.
std::uint32_t compact_id(std::uint32_t n, std::uint32_t table) {
  // The low byte is n and the upper 24 bits are the table index. Object 300 with kObjIndex gives
  // 0x2C | 0x10001 << 8 = 0x0100012C.
  return n == kNilRef ? 0 : (n & 0xFF) | (table + (n >> 8)) << 8;
}

// The object's record: id streams and the property set.
Bytes record(const Props& p, std::uint32_t extra_ids, Encoded* refs = nullptr) {
  Encoded e;
  encode_set(p, e);
  Out o;
  std::uint32_t n_obj = static_cast<std::uint32_t>(e.objects.size()) + extra_ids;
  const bool spaces = !e.spaces.empty() || !e.contexts.empty();
  // The top bit announces that no space stream follows. Contexts count as spaces here because
  // their own marker, bit 30, sits in the header of the space stream; that header is therefore
  // written even with zero spaces.
  o.u32(n_obj | (spaces ? 0 : 0x80000000u));
  for (auto id : e.objects) o.u32(compact_id(id, kObjIndex));
  // Surplus ids that no property claims. They are already part of the count written above.
  for (std::uint32_t i = 0; i < extra_ids; ++i) o.u32(1);
  if (spaces) {
    o.u32(e.spaces.size() | (e.contexts.empty() ? 0 : 0x40000000u));
    for (auto id : e.spaces) o.u32(compact_id(id, kSpaceIndex));
  }
  if (!e.contexts.empty()) {
    o.u32(e.contexts.size());
    for (auto id : e.contexts) o.u32(compact_id(id, kSpaceIndex));
  }
  o.raw(e.set);
  // Moved out last, since the set and the id lists are still read above. write_packaged needs
  // these ids again for the lists outside the record.
  if (refs) *refs = std::move(e);
  return o.b;
}

// ---- binary cell storage

void start(Out& o, std::uint32_t type, bool compound, std::uint64_t length) {
  // The short header has room for six type bits and seven length bits, so a length of 200 takes
  // the long form. There 32767 is the marker for a length that follows, and so a length of exactly
  // 32767 is also written as a compact integer.
  if (type < 64 && length < 128) {
    o.u16((compound ? 4u : 0u) | type << 3 | static_cast<std::uint32_t>(length) << 9);
  } else if (length < 32767) {
    o.u32(2u | (compound ? 4u : 0u) | type << 3 | static_cast<std::uint32_t>(length) << 17);
  } else {
    o.u32(2u | (compound ? 4u : 0u) | type << 3 | 32767u << 17);
    o.compact(length);
  }
}

// The type must repeat that of the matching start(), since next_object rejects a different one.
void end(Out& o, std::uint32_t type) {
  if (type < 64) o.u8(type << 2 | 1);
  else o.u16(type << 2 | 3);
}

void leaf(Out& o, std::uint32_t type, const Bytes& fields) {
  start(o, type, false, fields.size());
  o.raw(fields);
}

const Guid kDefaultContext = Guid::parse("{84DEFAB9-AAA3-4A0D-A3A8-520C77AC7073}");

// A cell id is a context followed by an object space; ordinary cells use the default context.
void cell_id(Out& o, std::uint32_t space) {
  o.exguid(kDefaultContext, 1);
  o.exguid(space_guid(space), space & 0xFF);
}

// Numbers data elements from 1 and gathers them in one body. add() writes a finished element at
// once, so its children must be serialised beforehand, and the number it returns is how later
// elements refer to it.
struct Elements {
  std::uint32_t next = 1;
  Out body;
  std::uint32_t add(std::uint64_t type, const Bytes& children) {
    std::uint32_t id = next++;
    Out f;
    f.exguid(kElements, id);
    f.u8(0);  // serial number: none
    f.compact(type);
    start(body, 0x01, true, f.b.size());
    body.raw(f.b);
    body.raw(children);
    end(body, 0x01);
    return id;
  }
};

}  // namespace

// Adds, for each space, any file blobs, an object group, a revision manifest and a cell manifest.
// The storage manifest follows, and the index comes last because it maps cells and revisions to
// the element numbers handed out before.
Bytes write_packaged(const Fixture& f) {
  Elements els;
  struct CellRef { std::uint32_t space, manifest; };
  std::vector<CellRef> cells;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> revisions;  // revision n, manifest element
  // Revision numbers run on across the spaces, since a single index maps all of them.
  std::uint32_t rev_n = 1;
  for (const auto& sp : f.spaces) {
    Out decls, data;
    Out blobs_children;
    for (const auto& ob : sp.objects) {
      // The damage sets bit 16 of the type id and nothing else; the property data stays readable.
      std::uint32_t jcid = ob.jcid | (f.damage.encrypted ? 0x00010000u : 0);
      Out d4, d1;
      // An object is entered once under 4 with its type id and once under 1 with its property
      // record; one with a file gets a third entry under 2. Declarations and data are appended in
      // step, so entry i of one list belongs to entry i of the other.
      d4.exguid(obj_guid(ob.n), ob.n & 0xFF); d4.compact(4); d4.compact(4); d4.compact(0); d4.compact(0);
      leaf(decls, 0x18, d4.b);
      Out x4;
      x4.compact(0); x4.compact(0);
      x4.compact(4); x4.u32(jcid);
      leaf(data, 0x16, x4.b);
      Encoded refs;
      Bytes rec = record(ob.props, f.damage.extra_object_ids, &refs);
      d1.exguid(obj_guid(ob.n), ob.n & 0xFF); d1.compact(1); d1.compact(rec.size()); d1.compact(0); d1.compact(0);
      leaf(decls, 0x18, d1.b);
      // Nil references take no entry of the lists.
      auto real = [](const std::vector<std::uint32_t>& ids) {
        std::vector<std::uint32_t> out;
        for (auto id : ids)
          if (id != kNilRef) out.push_back(id);
        return out;
      };
      const auto objects = real(refs.objects), spaces = real(refs.spaces), contexts = real(refs.contexts);
      Out x1;
      x1.compact(objects.size());
      for (auto id : objects) x1.exguid(obj_guid(id), id & 0xFF);
      // Spaces and contexts share one list, spaces first, and the count covers both.
      x1.compact(spaces.size() + contexts.size());
      for (auto id : spaces) cell_id(x1, id);
      // A context is written as a cell id with its own id in both halves, unlike a space, which is
      // paired with the default context.
      for (auto id : contexts) {
        x1.exguid(space_guid(id), id & 0xFF);
        x1.exguid(space_guid(id), id & 0xFF);
      }
      x1.compact(rec.size());
      x1.raw(rec);
      leaf(data, 0x16, x1.b);
      if (ob.file) {
        std::uint32_t blob = 0;
        if (!f.damage.missing_blobs) {
          Out bi;
          Out bf;
          bf.compact(ob.file->size());
          bf.raw(*ob.file);
          leaf(bi, 0x02, bf.b);
          blob = els.add(0x0A, bi.b);
        } else {
          // A number far above those add() gives out in a small fixture, so both references below
          // lead to an element that is not there.
          blob = 999999;
        }
        Out d2;
        d2.exguid(obj_guid(ob.n), ob.n & 0xFF); d2.exguid(kElements, blob); d2.compact(2); d2.compact(0); d2.compact(0);
        leaf(decls, 0x05, d2.b);
        Out x2;
        x2.compact(0); x2.compact(0); x2.exguid(kElements, blob);
        leaf(data, 0x1C, x2.b);
      }
    }
    Out group;
    start(group, 0x1D, true, 0); group.raw(decls.b); end(group, 0x1D);
    start(group, 0x1E, true, 0); group.raw(data.b); end(group, 0x1E);
    std::uint32_t group_el = els.add(5, group.b);
    Out rm;
    Out r1;
    std::uint32_t this_rev = rev_n++;
    r1.exguid(kRevisions, this_rev);
    // The second id is the revision this one builds on. Naming itself makes a loop of length one;
    // nil means that it stands alone.
    if (f.damage.revision_cycle) r1.exguid(kRevisions, this_rev);
    else r1.nil_exguid();
    leaf(rm, 0x1A, r1.b);
    const Guid root_guid = Guid::parse("{4A3717F8-1C14-49E7-9526-81D942DE1741}");
    for (const auto& [role, obj] : sp.roots) {
      Out r;
      // The role travels as the n of a fixed GUID.
      r.exguid(root_guid, role);
      r.exguid(obj_guid(obj), obj & 0xFF);
      leaf(rm, 0x0A, r.b);
    }
    Out g;
    g.exguid(kElements, group_el);
    leaf(rm, 0x19, g.b);
    std::uint32_t rm_el = els.add(4, rm.b);
    revisions.push_back({this_rev, rm_el});
    Out cm;
    Out c;
    c.exguid(kRevisions, this_rev);
    leaf(cm, 0x0B, c.b);
    cells.push_back({sp.n, els.add(3, cm.b)});
  }
  Out sm;
  Out schema;
  schema.guid(f.toc ? or_::guids::schema_toc() : or_::guids::schema_section());
  leaf(sm, 0x0C, schema.b);
  Out root;
  root.exguid(kDefaultContext, 2);
  cell_id(root, f.root_space);
  leaf(sm, 0x07, root.b);
  std::uint32_t sm_el = els.add(2, sm.b);
  Out si;
  Out m;
  m.exguid(kElements, sm_el);
  m.u8(0);
  leaf(si, 0x11, m.b);
  for (const auto& cr : cells) {
    Out e;
    cell_id(e, cr.space);
    e.exguid(kElements, cr.manifest);
    e.u8(0);
    leaf(si, 0x0E, e.b);
  }
  for (const auto& [rev, el] : revisions) {
    Out e;
    e.exguid(kRevisions, rev);
    e.exguid(kElements, el);
    e.u8(0);
    leaf(si, 0x0D, e.b);
  }
  std::uint32_t si_el = els.add(1, si.b);

  Out file;
  // The file type is the section one even for a table of contents; in this format just the schema
  // GUIDs tell the two apart.
  file.guid(or_::guids::file_type_section());
  file.guid(kFileGuid);
  file.guid(kFileGuid);
  file.guid(or_::guids::format_packaging());
  // Brings the header to 68 bytes, the least that open_store accepts.
  file.u32(0);
  Out fields;
  fields.exguid(kElements, si_el);
  fields.guid(f.toc ? or_::guids::schema_toc() : or_::guids::schema_section());
  start(file, 0x7A, true, fields.b.size());
  file.raw(fields.b);
  // The length of 1 covers the zero byte written next. The elements come after it as children, and
  // the two ends must close in reverse order.
  start(file, 0x15, true, 1);
  file.u8(0);
  file.raw(els.body.b);
  end(file, 0x15);
  end(file, 0x7A);
  file.b.resize(file.b.size() + 64, 0);  // zeros after the end, as OneNote writes
  return file.b;
}

// ---- revision store

namespace {

// All ones stands for an offset that points nowhere.
constexpr std::uint64_t kNil = ~0ULL;

// A node of a file node list. stp and cb, the offset and size of what it refers to, are written
// only when base is not 0.
struct Node {
  std::uint32_t id;
  unsigned base = 0;  // 0 none, 1 data, 2 list
  std::uint64_t stp = kNil, cb = 0;
  Bytes body;
};

// The growing file together with the node count of each list, which the transaction log needs at
// the end.
struct Store {
  Out file;
  std::map<std::uint32_t, std::uint32_t> counts;  // list id -> nodes
  std::uint32_t next_list = 0x10;
  bool fragment_cycle = false;

  // Returns the offset and the size without padding. 13 bytes placed at 1024 return {1024, 13},
  // and the next chunk starts at 1040.
  std::pair<std::uint64_t, std::uint64_t> chunk(const Bytes& b) {
    std::uint64_t at = file.b.size();
    file.raw(b);
    while (file.b.size() % 8) file.u8(0);
    return {at, b.size()};
  }

  // Writes a list as a single fragment: a 16-byte header, the nodes, a reference to the next
  // fragment and a closing marker. The nodes must be complete, as nothing can be added afterwards.
  std::pair<std::uint64_t, std::uint64_t> list(const std::vector<Node>& nodes) {
    std::uint32_t id = next_list++;
    Out o;
    o.u64(0xA4567AB1F5F7F4C4ULL);
    o.u32(id);
    o.u32(0);
    for (const auto& n : nodes) {
      // The size counts the node's own 4-byte header and the 12 bytes of offset and size. A
      // reference node with a 20-byte body therefore has size 36.
      std::uint32_t size = 4 + (n.base ? 12 : 0) + static_cast<std::uint32_t>(n.body.size());
      o.u32(n.id | size << 10 | n.base << 27 | 0x80000000u);
      if (n.base) {
        o.u64(n.stp);
        o.u32(n.cb);
      }
      o.raw(n.body);
    }
    std::uint64_t at = file.b.size();
    // The 20 bytes are the 12-byte next reference and the 8-byte marker still to be written. The
    // total is needed now because a looping fragment states its own size.
    std::uint64_t size = o.b.size() + 20;
    // The fragment names itself as its successor. The count of 1000000 below keeps the number of
    // nodes from ending the list before the loop is followed.
    if (fragment_cycle) {
      o.u64(at);
      o.u32(size);
    } else {
      o.u64(kNil);
      o.u32(0);
    }
    o.u64(0x8BC215C38233BA4BULL);
    counts[id] = fragment_cycle ? 1000000 : static_cast<std::uint32_t>(nodes.size());
    return chunk(o.b);
  }
};

// The fixed 20-byte form of an extended GUID, with n always in 32 bits after the GUID, unlike
// Out::exguid.
Bytes eg(const Guid& g, std::uint32_t n) {
  Out o;
  o.guid(g);
  o.u32(n);
  return o.b;
}

Node node(std::uint32_t id, Bytes body = {}) { return Node{id, 0, kNil, 0, std::move(body)}; }
Node ref_node(std::uint32_t id, std::pair<std::uint64_t, std::uint64_t> at, unsigned base, Bytes body = {}) {
  return Node{id, base, at.first, at.second, std::move(body)};
}

// The length counts UTF-16 units, not bytes: "ab" is written as 2 and then four bytes.
Bytes storage_string(const std::u16string& s) {
  Out o;
  o.u32(s.size());
  utf16le(o.b, s);
  return o.b;
}

// The text serves twice, parsed into the GUID of the stored file and as part of the object's
// reference string, so the two always agree.
std::string guid_text(std::uint32_t n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{%08X-0000-0000-0000-000000000001}", n);
  return buf;
}

}  // namespace

Bytes write_revision_store(const Fixture& f) {
  Store s;
  // Room for the header, which is filled in at the end once the offsets of the log and root list
  // are known. Reserving it first also makes every position in the buffer a true file offset.
  s.file.b.resize(1024, 0);
  std::vector<Node> root_nodes;
  std::vector<Node> file_nodes;
  std::uint32_t file_n = 1;
  std::uint32_t max_n = 0;
  for (const auto& sp : f.spaces) {
    // The highest number in any space decides how many blocks each id table declares, so
    // references to other spaces resolve too. A maximum of 300 declares blocks 0 and 1.
    max_n = std::max(max_n, sp.n);
    for (const auto& ob : sp.objects) max_n = std::max(max_n, ob.n);
  }
  for (const auto& sp : f.spaces) {
    std::vector<Node> group{node(0x0B4, eg(kObjects, 0)), node(0x022)};
    for (std::uint32_t k = 0; k <= max_n >> 8; ++k) {
      Out t0; t0.u32(kObjIndex + k); t0.guid(obj_guid(k << 8)); group.push_back(node(0x024, t0.b));
      Out t1; t1.u32(kSpaceIndex + k); t1.guid(space_guid(k << 8)); group.push_back(node(0x024, t1.b));
    }
    group.push_back(node(0x028));
    for (const auto& ob : sp.objects) {
      if (ob.file) {
        std::uint32_t fn = file_n++;
        std::string gt = guid_text(fn);
        // With the damage on, the file data and its list entry are left out while the object below
        // still refers to them.
        if (!f.damage.missing_blobs) {
          Out d;
          d.guid(Guid::parse("{BDE316E7-2665-4511-A4C4-8D4D0B7A9EAC}"));
          d.u64(ob.file->size());
          d.u32(0);
          d.u64(0);
          d.raw(*ob.file);
          // Pads the content to a multiple of 8 before the closing GUID. The size written above
          // stays the unpadded one.
          for (std::size_t k = ob.file->size(); k % 8; ++k) d.u8(0);
          d.guid(Guid::parse("{71FBA722-0F79-4A0B-BB13-899256426B24}"));
          auto at = s.chunk(d.b);
          Out body;
          body.guid(Guid::parse(gt.c_str()));
          file_nodes.push_back(ref_node(0x094, at, 1, body.b));
        }
        Out b;
        b.u32((ob.n & 0xFF) | (kObjIndex + (ob.n >> 8)) << 8);
        b.u32(ob.jcid);
        b.u8(0);
        std::u16string ref = u"<ifndf>";
        for (char c : gt) ref.push_back(static_cast<char16_t>(c));
        b.raw(storage_string(ref));
        std::u16string ext;
        for (char c : ob.extension) ext.push_back(static_cast<char16_t>(c));
        b.raw(storage_string(ext));
        group.push_back(node(0x072, b.b));
        // A file object has no property record in this group; its type, reference and extension
        // are all in the node.
        continue;
      }
      auto at = s.chunk(record(ob.props, f.damage.extra_object_ids));
      Out b;
      b.u32((ob.n & 0xFF) | (kObjIndex + (ob.n >> 8)) << 8);
      b.u32(ob.jcid | (f.damage.encrypted ? 0x00010000u : 0));
      b.u8(3);
      b.u8(1);
      group.push_back(ref_node(0x0A4, at, 1, b.b));
    }
    group.push_back(node(0x0B8));
    auto group_at = s.list(group);

    // In the table of contents style the id table, objects and roots stand directly in the
    // revision's node list instead of in a separate group.
    std::vector<Node> toc_nodes;
    if (f.toc_style_revisions) {
      Out reserved;
      reserved.u8(0);
      toc_nodes.push_back(node(0x021, reserved.b));
      for (std::uint32_t k = 0; k <= max_n >> 8; ++k) {
        Out t0; t0.u32(kObjIndex + k); t0.guid(obj_guid(k << 8)); toc_nodes.push_back(node(0x024, t0.b));
        Out t1; t1.u32(kSpaceIndex + k); t1.guid(space_guid(k << 8)); toc_nodes.push_back(node(0x024, t1.b));
      }
      toc_nodes.push_back(node(0x028));
      for (const auto& ob : sp.objects) {
        auto at = s.chunk(record(ob.props, f.damage.extra_object_ids));
        Out b;
        b.u32((ob.n & 0xFF) | (kObjIndex + (ob.n >> 8)) << 8);
        b.u32((ob.jcid & 0x3FF) | 1u << 16);  // class index; references to objects
        b.u16(0);
        b.u8(1);
        toc_nodes.push_back(ref_node(0x02D, at, 1, b.b));
        // A later revision of the same object's data.
        Out r;
        r.u32((ob.n & 0xFF) | (kObjIndex + (ob.n >> 8)) << 8);
        r.u8(1);
        // Points at the same stored record as the declaration, so the object's content does not
        // change.
        toc_nodes.push_back(ref_node(0x041, at, 1, r.b));
      }
      for (const auto& [role, obj] : sp.roots) {
        Out b;
        b.u32((obj & 0xFF) | (kObjIndex + (obj >> 8)) << 8);
        b.u32(role);
        toc_nodes.push_back(node(0x059, b.b));
      }
    }
    std::vector<Node> revs{};
    Out st;
    st.raw(eg(space_guid(sp.n), sp.n & 0xFF));
    st.u32(0);
    revs.push_back(node(0x014, st.b));
    Out r;
    // Revision number 1 can be used for every space, as each has its own revision list. With the
    // cycle damage the revision builds on itself.
    r.raw(eg(kRevisions, 1));
    r.raw(f.damage.revision_cycle ? eg(kRevisions, 1) : eg(Guid{}, 0));
    if (f.toc_style_revisions) r.u64(0);
    r.u32(1);
    r.u16(0);
    revs.push_back(node(f.toc_style_revisions ? 0x01B : 0x01E, r.b));
    if (f.damage.encrypted) revs.push_back(ref_node(0x07C, group_at, 1));
    if (f.toc_style_revisions) {
      revs.insert(revs.end(), toc_nodes.begin(), toc_nodes.end());
    } else {
      revs.push_back(ref_node(0x0B0, group_at, 2, eg(kObjects, 0)));
    }
    for (const auto& [role, obj] : sp.roots) {
      // In this style the roots were already added through toc_nodes, with compact ids instead of
      // full ones.
      if (f.toc_style_revisions) break;
      Out b;
      b.raw(eg(obj_guid(obj), obj & 0xFF));
      b.u32(role);
      revs.push_back(node(0x05A, b.b));
    }
    revs.push_back(node(0x01C));
    // Only the revision list of the root space loops. The flag is cleared right after, because
    // list() would otherwise apply it to the lists that follow.
    s.fragment_cycle = f.damage.fragment_cycle && sp.n == f.root_space;
    auto revs_at = s.list(revs);
    s.fragment_cycle = false;
    std::vector<Node> manifest{node(0x00C, eg(space_guid(sp.n), sp.n & 0xFF))};
    // With this damage the root space is still declared, but its manifest leads to no revision.
    if (!(f.damage.root_without_revision && sp.n == f.root_space)) manifest.push_back(ref_node(0x010, revs_at, 2));
    auto manifest_at = s.list(manifest);
    root_nodes.push_back(ref_node(0x008, manifest_at, 2, eg(space_guid(sp.n), sp.n & 0xFF)));
  }
  root_nodes.push_back(node(0x004, eg(space_guid(f.root_space), f.root_space & 0xFF)));
  if (!file_nodes.empty()) root_nodes.push_back(ref_node(0x090, s.list(file_nodes), 2));
  auto root_at = s.list(root_nodes);
  Out log;
  // The log gives the node count of every list, so it can be built only after the root list, the
  // last one, is written. The pair 1 and 0 closes the entries, and the nil reference says that no
  // further log fragment follows.
  for (const auto& [id, count] : s.counts) {
    log.u32(id);
    log.u32(count);
  }
  log.u32(1);
  log.u32(0);
  std::uint64_t log_cb = log.b.size() + 12;
  log.u64(kNil);
  log.u32(0);
  auto log_at = s.chunk(log.b);
  (void)log_cb;

  Out h;
  h.guid(f.toc ? or_::guids::file_type_toc() : or_::guids::file_type_section());
  h.guid(kFileGuid);
  h.guid(Guid{});
  h.guid(or_::guids::format_revision_store());
  for (int i = 0; i < 4; ++i) h.u32(f.toc ? 0x1B : 0x2A);
  Bytes& b = s.file.b;
  std::memcpy(b.data(), h.b.data(), h.b.size());
  // Overwrites bytes inside the reserved header, so the file does not grow and the offsets already
  // stored stay valid.
  auto put = [&](std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(88, 0xFFFFFFFFu, 4);  // legacy transaction log: nil
  put(96, 1, 4);
  put(112, 0xFFFFFFFFu, 4);  // legacy root list: nil
  // Offset and size of the log and then of the root list: the two places from which everything
  // else is reached.
  put(160, log_at.first, 8);
  put(168, log_at.second, 4);
  put(172, root_at.first, 8);
  put(180, root_at.second, 4);
  return b;
}

// ---- properties

Props& Props::flag(std::uint32_t id, bool v) {
  Value x;
  x.id = id;
  x.flag = v;
  values.push_back(std::move(x));
  return *this;
}

// The type bits of the id set the width: 1, 2 or 4 bytes for types 3, 4 and 5, otherwise 8. With
// type 4 the value 300 becomes 2C 01; higher bits of a larger value are lost.
Props& Props::uint(std::uint32_t id, std::uint64_t v) {
  Value x;
  x.id = id;
  unsigned type = (id >> 26) & 0x1F;
  int n = type == 3 ? 1 : type == 4 ? 2 : type == 5 ? 4 : 8;
  for (int i = 0; i < n; ++i) x.data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  values.push_back(std::move(x));
  return *this;
}

// Passes on the bit pattern, so the id needs type 5 for exactly four bytes to be written.
Props& Props::f32(std::uint32_t id, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return uint(id, bits);
}

Props& Props::bytes(std::uint32_t id, Bytes v) {
  Value x;
  x.id = id;
  x.data = std::move(v);
  values.push_back(std::move(x));
  return *this;
}

Props& Props::text(std::uint32_t id, const std::string& utf8) { return utf16(id, from_utf8(utf8)); }

Props& Props::utf16(std::uint32_t id, const std::u16string& units, bool nul) {
  Bytes b;
  utf16le(b, units);
  if (nul) b.insert(b.end(), {0, 0});
  return bytes(id, std::move(b));
}

// Replaces the type bits with 0x08, so an id declared as an array can carry a single reference.
// refs() keeps the id unchanged, and that id must already have an array type for encode_set to
// write a count.
Props& Props::ref(std::uint32_t id, ObjRef r) {
  Value x;
  x.id = (id & ~(0x1Fu << 26)) | (0x08u << 26);
  x.objects = {r.n};
  values.push_back(std::move(x));
  return *this;
}

Props& Props::refs(std::uint32_t id, std::vector<ObjRef> r) {
  Value x;
  x.id = id;
  for (auto o : r) x.objects.push_back(o.n);
  values.push_back(std::move(x));
  return *this;
}

Props& Props::space_refs(std::uint32_t id, std::vector<SpaceRef> r) {
  Value x;
  x.id = id;
  for (auto o : r) x.spaces.push_back(o.n);
  values.push_back(std::move(x));
  return *this;
}

Props& Props::context_refs(std::uint32_t id, std::vector<SpaceRef> r) {
  Value x;
  x.id = id;
  for (auto o : r) x.contexts.push_back(o.n);
  values.push_back(std::move(x));
  return *this;
}

Props& Props::sets(std::uint32_t id, std::vector<Props> s) {
  Value x;
  x.id = id;
  x.sets = std::move(s);
  values.push_back(std::move(x));
  return *this;
}

// Forces type 0x11 and stores exactly one set, as encode_set expects.
Props& Props::set(std::uint32_t id, Props s) {
  Value x;
  x.id = (id & ~(0x1Fu << 26)) | (0x11u << 26);
  x.sets.push_back(std::move(s));
  values.push_back(std::move(x));
  return *this;
}

// ---- sections

namespace j = onenote_reader::jcid;
namespace p = onenote_reader::prop;

// Numbers are given in the order of the calls. Children have to be added first, because a parent
// is built from the numbers they returned.
std::uint32_t PageBuilder::add(std::uint32_t jcid, Props props) {
  Object o;
  o.n = next_++;
  o.jcid = jcid;
  o.props = std::move(props);
  objects_.push_back(std::move(o));
  return objects_.back().n;
}

// The extension is kept twice: write_packaged stores it through the property, while the revision
// store's group takes it from the field.
std::uint32_t PageBuilder::file_data(std::uint32_t jcid, Bytes bytes, std::string extension) {
  Object o;
  o.n = next_++;
  o.jcid = jcid;
  o.file = std::move(bytes);
  o.extension = extension;
  o.props.text(p::kFileExtension, extension);
  objects_.push_back(std::move(o));
  return objects_.back().n;
}

// Joins the runs into one text, adds a style object for each, and adds the text node last so that
// it can refer to them.
std::uint32_t PageBuilder::paragraph(const std::vector<Run>& runs, Props paragraph_style, Props extra) {
  std::u16string text;
  Bytes index;
  std::vector<ObjRef> styles;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    text += runs[i].text;
    // Stores where each run except the last ends, in UTF-16 units. Runs of 5, 3 and 2 units give 5
    // and 8; the end of the last is the end of the text.
    if (i + 1 < runs.size()) {
      auto end = static_cast<std::uint32_t>(text.size());
      for (int k = 0; k < 4; ++k) index.push_back(static_cast<std::uint8_t>(end >> (8 * k)));
    }
    styles.push_back({add(j::kParagraphStyle, runs[i].style)});
  }
  Props props = std::move(extra);
  props.utf16(p::kRichEditTextUnicode, text);
  if (runs.size() > 1) props.bytes(p::kTextRunIndex, index);
  if (!styles.empty()) props.refs(p::kTextRunFormatting, styles);
  if (!paragraph_style.values.empty()) props.ref(p::kParagraphStyle, {add(j::kParagraphStyle, paragraph_style)});
  return add(j::kRichTextNode, std::move(props));
}

std::uint32_t PageBuilder::text(const std::string& utf8) {
  return paragraph({Run{from_utf8(utf8), Props{}}});
}

// Empty lists are left out entirely, so an element without children has no child property instead
// of an empty one.
std::uint32_t PageBuilder::element(std::vector<std::uint32_t> contents, std::vector<std::uint32_t> children,
                                   std::optional<std::uint32_t> list) {
  Props props;
  std::vector<ObjRef> c, k;
  for (auto x : contents) c.push_back({x});
  for (auto x : children) k.push_back({x});
  if (!c.empty()) props.refs(p::kContentChildNodes, c);
  if (!k.empty()) props.refs(p::kElementChildNodes, k);
  if (list) props.refs(p::kListNodes, {{*list}});
  return add(j::kOutlineElementNode, std::move(props));
}

std::uint32_t PageBuilder::outline(std::vector<std::uint32_t> items, Props layout) {
  std::vector<ObjRef> k;
  for (auto x : items) k.push_back({x});
  Props props = std::move(layout);
  props.refs(p::kElementChildNodes, k);
  return add(j::kOutlineNode, std::move(props));
}

// Works from the inside out: cells, then their row, then the table, since each level needs the
// numbers of the one below. Anything else a table should carry, such as layout, has to come in
// through extra.
std::uint32_t PageBuilder::table(const std::vector<std::vector<std::vector<std::uint32_t>>>& rows, Props extra) {
  std::vector<ObjRef> row_refs;
  for (const auto& row : rows) {
    std::vector<ObjRef> cell_refs;
    for (const auto& cell : row) {
      std::vector<ObjRef> els;
      for (auto e : cell) els.push_back({e});
      Props cp;
      cp.refs(p::kElementChildNodes, els);
      cell_refs.push_back({add(j::kTableCellNode, std::move(cp))});
    }
    Props rp;
    rp.refs(p::kElementChildNodes, cell_refs);
    row_refs.push_back({add(j::kTableRowNode, std::move(rp))});
  }
  Props props = std::move(extra);
  props.refs(p::kElementChildNodes, row_refs);
  return add(j::kTableNode, std::move(props));
}

std::uint32_t PageBuilder::picture(Bytes bytes, std::string extension, Props extra) {
  std::uint32_t data = file_data(j::kPictureContainer, std::move(bytes), std::move(extension));
  Props props = std::move(extra);
  props.ref(p::kPictureContainer, {data});
  return add(j::kImageNode, std::move(props));
}

std::uint32_t PageBuilder::attachment(const std::string& name, Bytes bytes, Props extra) {
  std::uint32_t data = file_data(j::kEmbeddedFileContainer, std::move(bytes), "");
  Props props = std::move(extra);
  props.ref(p::kEmbeddedFileContainer, {data});
  props.text(p::kEmbeddedFileName, name);
  return add(j::kEmbeddedFileNode, std::move(props));
}

// Writes the number of values, two per point, then all x steps and then all y steps, each relative
// to the previous point and the first to 0. Points (10,20) and (7,100) give 4, 10, -3, 20, 80,
// stored as 08 14 07 28 A0 01.
Bytes ink_path(const std::vector<std::pair<std::int32_t, std::int32_t>>& points) {
  Bytes out;
  auto put = [&](std::int64_t v) {
    // The sign goes into bit 0 and the magnitude above it, so -3 becomes 7 and 3 becomes 6.
    std::uint64_t u = v < 0 ? (static_cast<std::uint64_t>(-v) << 1) | 1 : static_cast<std::uint64_t>(v) << 1;
    // Seven bits at a time, lowest first, with the top bit set while more follow. The loop runs at
    // least once, so 0 still takes a byte.
    do {
      std::uint8_t b = u & 0x7F;
      u >>= 7;
      if (u) b |= 0x80;
      out.push_back(b);
    } while (u);
  };
  put(static_cast<std::int64_t>(points.size() * 2));
  std::int64_t prev = 0;
  for (const auto& pt : points) { put(pt.first - prev); prev = pt.first; }
  prev = 0;
  for (const auto& pt : points) { put(pt.second - prev); prev = pt.second; }
  return out;
}

std::uint32_t PageBuilder::ink(const std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>>& strokes,
                               Props extra) {
  Props sp;
  sp.f32(p::kInkPenWidth, 35.0f).f32(p::kInkPenHeight, 35.0f);
  sp.bytes(p::kInkDimensions, Bytes(64, 0));
  // One properties object is shared by all strokes of the drawing.
  std::uint32_t props_obj = add(j::kStrokeProperties, std::move(sp));
  std::vector<ObjRef> stroke_refs;
  for (const auto& s : strokes) {
    Props st;
    st.bytes(p::kInkPath, ink_path(s));
    st.ref(p::kInkStrokeProperties, {props_obj});
    stroke_refs.push_back({add(j::kInkStroke, std::move(st))});
  }
  Props data;
  data.refs(p::kInkStrokes, stroke_refs);
  std::uint32_t data_obj = add(j::kInkData, std::move(data));
  Props props = std::move(extra);
  props.ref(p::kInkData, {data_obj});
  return add(j::kInkContainer, std::move(props));
}

std::uint32_t PageBuilder::tag_definition(const std::string& label, std::uint16_t shape) {
  Props props;
  props.text(p::kNoteTagLabel, label).uint(p::kNoteTagShape, shape);
  return add(j::kNoteTagDefinition, std::move(props));
}

// Returns a bare property set, not an object, so that it can be nested in the properties of the
// tagged node. The definition must have been added on the same page, as the reference is a number
// within it.
Props PageBuilder::tag_state(std::uint32_t definition, std::uint16_t status) {
  Props s;
  s.ref(p::kNoteTagDefinitionOid, {definition}).uint(p::kActionItemStatus, status);
  return s;
}

PageBuilder& SectionBuilder::page(const std::string& title) {
  pages_.emplace_back();
  pages_.back().title = title;
  return pages_.back();
}

// Turns each page into a space of its own, numbered from 2, and lists them in root space 1. In
// every space role 1 leads to the content and role 2 to the metadata.
Fixture SectionBuilder::fixture() const {
  Fixture f;
  f.root_space = 1;
  Space root;
  root.n = 1;
  std::vector<SpaceRef> page_spaces;
  std::uint32_t space_n = 2;
  for (const auto& pb_const : pages_) {
    // The title and page nodes are added to a copy, so the builder stays unchanged and a second
    // call gives the same result.
    PageBuilder pb = pb_const;
    Space sp;
    sp.n = space_n++;
    page_spaces.push_back({sp.n});
    std::vector<ObjRef> placed;
    for (auto x : pb.placed_) placed.push_back({x});
    Props page;
    if (!placed.empty()) page.refs(p::kElementChildNodes, placed);
    if (pb.modified_time32) page.uint(p::kLastModifiedTime, *pb.modified_time32);
    if (!pb.title.empty()) {
      std::uint32_t t = pb.text(pb.title);
      std::uint32_t el = pb.element({t});
      std::uint32_t ol = pb.outline({el});
      // OneNote keeps the page's date and time stamp in the title node too.
      std::uint32_t date = pb.element({pb.paragraph({{u"Tuesday, 27. October 2020", {}}}, {}, Props().flag(p::kIsTitleDate))});
      std::uint32_t time = pb.element({pb.paragraph({{u"11:47", {}}}, {}, Props().flag(p::kIsTitleTime))});
      std::uint32_t stamp = pb.outline({date, time}, Props().flag(p::kIsTitleDate));
      Props tp;
      tp.refs(p::kElementChildNodes, {{ol}, {stamp}});
      std::uint32_t title = pb.add(j::kTitleNode, std::move(tp));
      page.refs(p::kStructureElementChildNodes, {{title}});
    }
    std::uint32_t page_node = pb.add(j::kPageNode, std::move(page));
    Props manifest;
    manifest.refs(p::kContentChildNodes, {{page_node}});
    std::uint32_t man = pb.add(j::kPageManifestNode, std::move(manifest));
    Props meta;
    meta.uint(p::kPageLevel, pb.level);
    if (pb.created_filetime) meta.uint(p::kTopologyCreationTimeStamp, *pb.created_filetime);
    std::uint32_t md = pb.add(j::kPageMetaData, std::move(meta));
    sp.objects = pb.objects_;
    sp.roots = {{1, man}, {2, md}};
    f.spaces.push_back(std::move(sp));
  }
  std::vector<SpaceRef> listed = page_spaces;
  // A nil reference in front shows whether a reader skips it and still pairs the later ids with
  // the right pages.
  if (nil_references) listed.insert(listed.begin(), SpaceRef{kNilRef});
  Props series;
  series.space_refs(p::kChildGraphSpaceElementNodes, listed);
  root.objects.push_back(Object{2, j::kPageSeriesNode, series, std::nullopt, ""});
  Props section;
  if (nil_references) {
    section.refs(p::kElementChildNodes, {{kNilRef}, {2}});
    // A context list under an id the reader does not use: it is read and
    // left alone.
    constexpr std::uint32_t kContextList = 0x0Du << 26 | 0x3FFF;
    std::vector<SpaceRef> contexts{{kNilRef}};
    if (!page_spaces.empty()) contexts.push_back(page_spaces[0]);
    section.context_refs(kContextList, contexts);
  } else {
    section.refs(p::kElementChildNodes, {{2}});
  }
  // The root objects have fixed numbers: 1 for the section, 2 for the page series and 3 for the
  // metadata. References go by number, so their order in the list is free.
  root.objects.push_back(Object{1, j::kSectionNode, section, std::nullopt, ""});
  Props meta;
  meta.uint(p::kNotebookColor, color.value_or(0xFFFFFFFFu));
  root.objects.push_back(Object{3, j::kSectionMetaData, meta, std::nullopt, ""});
  root.roots = {{1, 1}, {2, 3}};
  // Built last because it needs the page spaces' numbers, but placed first in the file.
  f.spaces.insert(f.spaces.begin(), std::move(root));
  return f;
}

Fixture toc_fixture(const std::vector<std::string>& names, std::optional<std::uint32_t> color,
                    const std::vector<std::uint32_t>& entry_colors) {
  Fixture f;
  f.toc = true;
  Space sp;
  sp.n = 1;
  std::vector<ObjRef> entries;
  std::uint32_t n = 2;
  // Stored in reverse, so that the ordering ids decide.
  for (std::size_t i = names.size(); i-- > 0;) {
    Props e;
    e.text(p::kFolderChildFilename, names[i]).uint(p::kNotebookElementOrderingId, i);
    // entry_colors may be shorter than names; the remaining entries then have no color property.
    if (i < entry_colors.size()) e.uint(p::kNotebookColor, entry_colors[i]);
    sp.objects.push_back(Object{n, j::kToc, e, std::nullopt, ""});
    entries.push_back({n++});
  }
  Props root;
  root.refs(p::kTocChildren, entries);
  if (color) root.uint(p::kNotebookColor, *color);
  // Number 1 was kept free for the root, since the entries start at 2.
  sp.objects.push_back(Object{1, j::kToc, root, std::nullopt, ""});
  sp.roots = {{1, 1}};
  f.spaces.push_back(std::move(sp));
  return f;
}

}  // namespace onenote_fixture
