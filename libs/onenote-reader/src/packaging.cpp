// The alternative packaging: a data element package of binary cell storage
// whose cells are the object spaces.
#include <optional>

#include "base/hash_map.h"
#include "layouts.h"
#include "stream_object.h"

namespace onenote_reader::detail {

namespace {

// The body is a view into the file's bytes and is parsed only when something asks for the element,
// so those bytes must outlive the store.
struct Element {
  std::uint64_t type = 0;
  std::span<const std::uint8_t> body;
};

enum : std::uint64_t {
  kStorageIndex = 1,
  kStorageManifest = 2,
  kCellManifest = 3,
  kRevisionManifest = 4,
  kObjectGroup = 5,
  kBlob = 0x0A,
};

// One declared part of an object. It is matched by position with an entry of the group's data
// list, and an object usually needs several parts to be complete.
struct Declaration {
  ExGuid object;
  std::optional<ExGuid> blob;
  std::uint64_t partition = 0;
};

// Gathers the parts of one object: partition 4 gives its class, 1 its property record with the
// referenced ids, and 2 its blob. Without a class the object is not added to the space.
struct Pieces {
  std::optional<std::uint32_t> jcid;
  std::span<const std::uint8_t> record;
  std::vector<ExGuid> objects;
  std::vector<CellId> cells;
  bool has_record = false;
  std::optional<ExGuid> blob;
};

// load() must succeed before space() is used, since it fills the maps by which cells, revisions
// and elements are found. Object spaces are then built on first request and kept.
class PackagedStore : public Store {
 public:
  PackagedStore(Budget& budget) : budget_(budget) {}

  base::Result<bool, Error> load(std::span<const std::uint8_t> bytes) {
    Cursor cur(bytes);
    cur.skip(68);
    BASE_TRY(packaging, next_object(cur));
    if (packaging.type != 0x7A || !packaging.compound)
      return base::Err(Error::malformed("no packaging start"));
    Cursor f(packaging.fields);
    ExGuid storage_index = f.compact_ex_guid();
    Guid schema = f.guid();
    if (!f.ok()) return base::Err(Error::malformed("short packaging start"));
    if (schema == guids::schema_toc()) kind_ = FileKind::TableOfContents;
    else if (schema == guids::schema_section()) kind_ = FileKind::Section;
    else return base::Err(Error::malformed("unknown cell schema"));

    BASE_TRY(top, objects_in(packaging.children, 1));
    for (const auto& pkg : top) {
      if (pkg.type != 0x15) continue;
      BASE_TRY(elements, objects_in(pkg.children, 2));
      // Charged per package before its elements enter the map, so a huge element count is refused
      // early.
      if (!budget_.take_objects(elements.size())) return base::Err(Error::too_large());
      for (const auto& el : elements) {
        if (el.type != 0x01) continue;
        Cursor ef(el.fields);
        ExGuid id = ef.compact_ex_guid();
        skip_serial_number(ef);
        std::uint64_t type = ef.compact_u64();
        if (!ef.ok()) return base::Err(Error::malformed("short data element"));
        elements_.insert({id, Element{type, el.children}});
      }
    }
    // Must follow the loop: the index is itself a data element, and it refers to others by id
    // wherever they lie in the file.
    BASE_TRY_VOID(read_storage_index(storage_index));
    return true;
  }

  // A null pointer means that the cell is not in the file, which callers treat differently from an
  // error. That answer is cached too, while a failed build is not. The returned pointer stays
  // valid as the map grows, because the map moves only the owning pointers.
  base::Result<const ObjectSpace*, Error> space(const CellId& id) override {
    auto hit = spaces_.find(id);
    if (hit != spaces_.end()) return hit->second.get();
    BASE_TRY(made, build_space(id));
    const ObjectSpace* out = made.get();
    spaces_.insert({id, std::move(made)});
    return out;
  }

 private:
  const Element* element(const ExGuid& id, std::uint64_t type) const {
    auto it = elements_.find(id);
    if (it == elements_.end() || it->second.type != type) return nullptr;
    return &it->second;
  }

  // Fills the maps from cell to cell manifest and from revision to revision manifest, then follows
  // the storage manifest to the root cell. The index, the manifest and the named root are all
  // required, because without them there is nowhere to start reading.
  base::Result<bool, Error> read_storage_index(const ExGuid& id) {
    const Element* index = element(id, kStorageIndex);
    if (!index) return base::Err(Error::malformed("no storage index"));
    BASE_TRY(entries, objects_in(index->body, 3));
    std::optional<ExGuid> manifest;
    for (const auto& e : entries) {
      Cursor c(e.fields);
      if (e.type == 0x11) {
        manifest = c.compact_ex_guid();
      } else if (e.type == 0x0E) {
        CellId cell = c.cell_id();
        ExGuid cell_manifest = c.compact_ex_guid();
        if (c.ok()) cells_.insert({cell, cell_manifest});
      } else if (e.type == 0x0D) {
        ExGuid rev = c.compact_ex_guid();
        ExGuid rev_manifest = c.compact_ex_guid();
        if (c.ok()) revisions_.insert({rev, rev_manifest});
      }
      if (!c.ok()) return base::Err(Error::malformed("short storage index entry"));
    }
    if (!manifest) return base::Err(Error::malformed("no storage manifest"));
    const Element* sm = element(*manifest, kStorageManifest);
    if (!sm) return base::Err(Error::malformed("no storage manifest"));
    BASE_TRY(roots, objects_in(sm->body, 3));
    const ExGuid root_name{Guid::parse("{84DEFAB9-AAA3-4A0D-A3A8-520C77AC7073}"), 2};
    bool found = false;
    for (const auto& r : roots) {
      if (r.type != 0x07) continue;
      Cursor c(r.fields);
      ExGuid name = c.compact_ex_guid();
      CellId cell = c.cell_id();
      if (!c.ok()) return base::Err(Error::malformed("short storage manifest root"));
      if (name == root_name) {
        root_ = cell;
        found = true;
      }
    }
    if (!found) return base::Err(Error::malformed("no root object space"));
    return true;
  }

  base::Result<std::unique_ptr<ObjectSpace>, Error> build_space(const CellId& id) {
    auto cell = cells_.find(id);
    // A reference without a context matches on the space alone and takes the first such cell the
    // map yields. A reference that gives a context must match exactly.
    if (cell == cells_.end() && id.context.is_nil()) {
      for (auto it = cells_.begin(); it != cells_.end(); ++it)
        if (it->first.space == id.space) {
          cell = it;
          break;
        }
    }
    if (cell == cells_.end()) return std::unique_ptr<ObjectSpace>();
    const Element* cm = element(cell->second, kCellManifest);
    if (!cm) return base::Err(Error::malformed("missing cell manifest"));
    BASE_TRY(cm_objs, objects_in(cm->body, 3));
    std::optional<ExGuid> revision;
    for (const auto& o : cm_objs)
      if (o.type == 0x0B) {
        Cursor c(o.fields);
        revision = c.compact_ex_guid();
        if (!c.ok()) return base::Err(Error::malformed("short cell manifest"));
      }
    auto space = std::make_unique<ObjectSpace>();
    // The cell exists but names no revision, so the result is an empty space rather than null.
    if (!revision) return space;
    base::HashSet<ExGuid> seen_revisions, seen_groups;
    // Walks from the newest revision to its bases. What is found first is kept, so newer roots and
    // objects hide older ones. A revision met twice is an error, as the walk would otherwise never
    // end.
    while (revision && !revision->is_nil()) {
      if (!seen_revisions.insert(*revision).second)
        return base::Err(Error::malformed("revision base cycle"));
      auto mapped = revisions_.find(*revision);
      if (mapped == revisions_.end()) return base::Err(Error::malformed("missing revision"));
      const Element* rm = element(mapped->second, kRevisionManifest);
      if (!rm) return base::Err(Error::malformed("missing revision manifest"));
      BASE_TRY(parts, objects_in(rm->body, 3));
      // Cleared before the parts are read, so the walk ends when this manifest names no base.
      revision.reset();
      const Guid root_guid = Guid::parse("{4A3717F8-1C14-49E7-9526-81D942DE1741}");
      for (const auto& p : parts) {
        Cursor c(p.fields);
        if (p.type == 0x1A) {
          // The first id is read only to move past it; the second names the base revision.
          c.compact_ex_guid();
          revision = c.compact_ex_guid();
        } else if (p.type == 0x0A) {
          ExGuid role = c.compact_ex_guid();
          ExGuid object = c.compact_ex_guid();
          // If a newer revision maps role 1 to A and its base maps it to B, A stays.
          bool have = false;
          for (const auto& r : space->roots) have = have || r.first == role.n;
          if (c.ok() && role.guid == root_guid && !have) space->roots.push_back({role.n, object});
        } else if (p.type == 0x19) {
          ExGuid group = c.compact_ex_guid();
          // A group listed by several revisions is read once, at its newest mention.
          if (c.ok() && seen_groups.insert(group).second) BASE_TRY_VOID(read_group(group, *space));
        }
        if (!c.ok()) return base::Err(Error::malformed("short revision manifest"));
      }
    }
    return space;
  }

  base::Result<bool, Error> read_group(const ExGuid& id, ObjectSpace& space) {
    const Element* g = element(id, kObjectGroup);
    if (!g) return base::Err(Error::malformed("missing object group"));
    BASE_TRY(parts, objects_in(g->body, 3));
    std::vector<Declaration> decls;
    std::vector<StreamObject> data;
    for (const auto& part : parts) {
      if (part.type == 0x1D) {
        BASE_TRY(ds, objects_in(part.children, 4));
        for (const auto& d : ds) {
          Cursor c(d.fields);
          Declaration decl;
          if (d.type == 0x18) {
            decl.object = c.compact_ex_guid();
            decl.partition = c.compact_u64();
          } else if (d.type == 0x05) {
            decl.object = c.compact_ex_guid();
            decl.blob = c.compact_ex_guid();
            decl.partition = c.compact_u64();
          } else {
            continue;
          }
          if (!c.ok()) return base::Err(Error::malformed("short object declaration"));
          decls.push_back(decl);
        }
      } else if (part.type == 0x1E) {
        BASE_TRY(ds, objects_in(part.children, 4));
        for (const auto& d : ds)
          if (d.type == 0x16 || d.type == 0x1C) data.push_back(d);
      }
    }
    // Data and declarations are paired only by position, so with unequal counts there is no
    // telling which data belongs to which object.
    if (data.size() != decls.size()) return base::Err(Error::malformed("object group data and declarations differ"));
    base::HashMap<ExGuid, Pieces> pieces;
    std::vector<ExGuid> order;
    for (std::size_t i = 0; i < decls.size(); ++i) {
      const auto& decl = decls[i];
      // Parts of the same object meet in one entry: declarations for partitions 4, 1 and 2 fill
      // its class, record and blob. The separate order list keeps objects in the sequence of their
      // first declaration, whatever the map's own order is.
      auto [it, fresh] = pieces.try_emplace(decl.object);
      if (fresh) order.push_back(decl.object);
      Pieces& p = it.value();
      Cursor c(data[i].fields);
      // Both arrays are read for every partition, even where they go unused, because the payload
      // or blob id comes after them in the same fields.
      BASE_TRY(objects, ex_guid_array(c));
      BASE_TRY(cells, cell_id_array(c));
      std::span<const std::uint8_t> payload;
      std::optional<ExGuid> blob = decl.blob;
      if (data[i].type == 0x16) payload = binary_item(c);
      else blob = c.compact_ex_guid();
      if (!c.ok()) return base::Err(Error::malformed("short object data"));
      if (decl.partition == 4) {
        if (payload.size() < 4) return base::Err(Error::malformed("short object class"));
        // Little-endian, so 0C 00 06 00 gives 0x0006000C. The top byte is made unsigned before its
        // shift, since moving it by 24 as an int could reach the sign bit.
        p.jcid = static_cast<std::uint32_t>(payload[0] | (payload[1] << 8) | (payload[2] << 16)) |
                 (static_cast<std::uint32_t>(payload[3]) << 24);
      } else if (decl.partition == 1) {
        p.record = payload;
        p.objects = std::move(objects);
        p.cells = std::move(cells);
        p.has_record = true;
      } else if (decl.partition == 2) {
        p.blob = blob;
      }
    }
    if (!budget_.take_objects(order.size())) return base::Err(Error::too_large());
    for (const auto& oid : order) {
      if (space.objects.find(oid) != space.objects.end()) continue;  // a newer revision has it
      Pieces& p = pieces.find(oid).value();
      if (!p.jcid) continue;
      // One object with this class bit set fails the whole space as encrypted instead of being
      // skipped.
      if (*p.jcid & 0x00010000u) return base::Err(Error::encrypted());
      StreamIds ids;
      ids.objects = std::move(p.objects);
      ids.spaces = std::move(p.cells);
      Object obj;
      if (p.has_record) {
        BASE_TRY(made, make_object(*p.jcid, p.record, std::move(ids)));
        obj = std::move(made);
      }
      // Set here as well because an object without a record does not pass through make_object.
      obj.jcid = *p.jcid;
      if (obj.is_file_data()) {
        obj.file.extension = obj.props.text(0x1C003424).value_or("");
        // The state moves forward with each step that succeeds: Missing until the blob element is
        // found, Unreadable until its bytes are extracted, then Present. A damaged blob therefore
        // costs only this object's data and not the space.
        obj.file.state = DataState::Missing;
        if (p.blob) {
          if (const Element* b = element(*p.blob, kBlob)) {
            auto blob_parts = objects_in(b->body, 3);
            obj.file.state = DataState::Unreadable;
            if (blob_parts) {
              for (const auto& bp : *blob_parts)
                if (bp.type == 0x02) {
                  Cursor c(bp.fields);
                  auto bytes = binary_item(c);
                  if (c.ok()) {
                    obj.file.bytes = bytes;
                    obj.file.state = DataState::Present;
                  }
                }
            }
          }
        }
      }
      space.objects.insert({oid, std::move(obj)});
    }
    return true;
  }

  Budget& budget_;
  base::HashMap<ExGuid, Element> elements_;
  base::HashMap<CellId, ExGuid> cells_;
  base::HashMap<ExGuid, ExGuid> revisions_;
  base::HashMap<CellId, std::unique_ptr<ObjectSpace>> spaces_;
};

}  // namespace

base::Result<Object, Error> make_object(std::uint32_t jcid, std::span<const std::uint8_t> record,
                                        StreamIds ids) {
  Cursor cur(record);
  BASE_TRY(raw, read_streams(cur));
  // The streams take the identifiers given in order, contexts after the
  // spaces in the cell list. A zero CompactID is a nil reference: it names
  // no object and takes no entry of the lists.
  StreamIds out;
  // The cell position is shared by the last two calls, so contexts go on where spaces stopped.
  // With list entries X, Y, Z, a space stream of id, nil, id takes X, nil, Y, and the first
  // context comes from Z. Running out of entries is an error, while unused ones are ignored.
  std::size_t next_object = 0, next_cell = 0;
  auto resolve = [](const std::vector<CompactId>& stream, const auto& list, std::size_t& next, auto& to,
                    auto pick) {
    to.reserve(stream.size());
    for (const CompactId& id : stream) {
      if (id.is_nil()) {
        to.emplace_back();
      } else if (next < list.size()) {
        to.push_back(pick(list[next++]));
      } else {
        return false;
      }
    }
    return true;
  };
  auto same = [](const auto& x) { return x; };
  if (!resolve(raw.objects, ids.objects, next_object, out.objects, same) ||
      !resolve(raw.spaces, ids.spaces, next_cell, out.spaces, same) ||
      !resolve(raw.contexts, ids.spaces, next_cell, out.contexts, [](const CellId& c) { return c.context; }))
    return base::Err(Error::malformed("object references past their lists"));
  Object obj;
  obj.jcid = jcid;
  // The cursor now stands just past the streams, where the property set begins, so the streams
  // must be read and resolved first.
  BASE_TRY(props, read_property_set(cur, out));
  obj.props = std::move(props);
  return obj;
}

// Loading only indexes the elements, so damage inside an object space shows up later, when that
// space is requested. The store keeps views of the bytes and a reference to the budget, and both
// must outlive it.
base::Result<std::unique_ptr<Store>, Error> open_packaging(std::span<const std::uint8_t> bytes,
                                                           Budget& budget) {
  auto store = std::make_unique<PackagedStore>(budget);
  BASE_TRY_VOID(store->load(bytes));
  return std::unique_ptr<Store>(std::move(store));
}

}  // namespace onenote_reader::detail
