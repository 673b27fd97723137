// The revision store: file node lists of object spaces, revisions and object
// groups, committed lengths from the transaction log.
#include <algorithm>
#include <optional>

#include "base/hash_map.h"
#include "layouts.h"
#include "unicode/unicode.h"

namespace onenote_reader::detail {

namespace {

struct ChunkRef {
  std::uint64_t stp = 0;
  std::uint64_t cb = 0;
  bool nil = false;
};

struct FileNode {
  std::uint32_t id = 0;
  ChunkRef ref;
  std::span<const std::uint8_t> body;  // after the reference
};

struct Revision {
  ExGuid rid;
  ExGuid dependent;
  base::HashMap<ExGuid, Object> objects;
  std::vector<std::pair<std::uint32_t, ExGuid>> roots;
  base::HashMap<std::uint32_t, Guid> table;
};

constexpr std::uint64_t kFragmentMagic = 0xA4567AB1F5F7F4C4ULL;
constexpr std::uint64_t kFragmentFooter = 0x8BC215C38233BA4BULL;

class RevisionStore : public Store {
 public:
  RevisionStore(std::span<const std::uint8_t> bytes, Budget& budget) : bytes_(bytes), budget_(budget) {}

  std::uint64_t last_chunk_end() const { return last_end_; }
  bool root_has_revision() const { return root_has_revision_; }

  base::Result<bool, Error> load() {
    Cursor h(bytes_);
    Guid type = h.guid();
    kind_ = type == guids::file_type_toc() ? FileKind::TableOfContents : FileKind::Section;
    h = Cursor(bytes_);
    h.skip(96);
    std::uint32_t transactions = h.u32();
    h = Cursor(bytes_);
    h.skip(160);
    ChunkRef log = fcr64x32(h);
    ChunkRef root = fcr64x32(h);
    if (!h.ok()) return base::Err(Error::malformed("short header"));
    BASE_TRY_VOID(read_log(log, transactions));
    BASE_TRY(nodes, read_list(root));
    std::optional<ExGuid> root_space;
    for (const auto& n : nodes) {
      Cursor c(n.body);
      if (n.id == 0x004) {
        root_space = c.ex_guid();
      } else if (n.id == 0x008) {
        ExGuid gosid = c.ex_guid();
        if (c.ok()) manifests_.insert({gosid, n.ref});
      } else if (n.id == 0x090) {
        BASE_TRY_VOID(read_file_data_list(n.ref));
      }
      if (!c.ok()) return base::Err(Error::malformed("short root list node"));
    }
    if (!root_space) return base::Err(Error::malformed("no root object space"));
    root_ = CellId{ExGuid{}, *root_space};
    BASE_TRY(rs, space(root_));
    root_has_revision_ = rs && !rs->roots.empty();
    return true;
  }

  base::Result<const ObjectSpace*, Error> space(const CellId& id) override {
    auto hit = spaces_.find(id.space);
    if (hit != spaces_.end()) return hit->second.get();
    auto m = manifests_.find(id.space);
    if (m == manifests_.end()) return static_cast<const ObjectSpace*>(nullptr);
    BASE_TRY(made, build_space(m->second));
    const ObjectSpace* out = made.get();
    spaces_.insert({id.space, std::move(made)});
    return out;
  }

 private:
  ChunkRef checked(std::uint64_t stp, std::uint64_t cb, bool nil, Cursor& c) {
    ChunkRef r{stp, cb, nil};
    if (!nil && (stp > bytes_.size() || cb > bytes_.size() - stp)) c.fail();
    if (!nil && stp + cb > last_end_) last_end_ = stp + cb;
    return r;
  }

  ChunkRef fcr64x32(Cursor& c) {
    std::uint64_t stp = c.u64();
    std::uint64_t cb = c.u32();
    return checked(stp, cb, stp == ~0ULL && cb == 0, c);
  }

  ChunkRef node_ref(Cursor& c, unsigned stp_format, unsigned cb_format) {
    std::uint64_t stp = 0, cb = 0;
    bool all_ones = false;
    switch (stp_format) {
      case 0: stp = c.u64(); all_ones = stp == ~0ULL; break;
      case 1: stp = c.u32(); all_ones = stp == 0xFFFFFFFFu; break;
      case 2: stp = c.u16(); all_ones = stp == 0xFFFF; stp *= 8; break;
      default: stp = c.u32(); all_ones = stp == 0xFFFFFFFFu; stp *= 8; break;
    }
    switch (cb_format) {
      case 0: cb = c.u32(); break;
      case 1: cb = c.u64(); break;
      case 2: cb = std::uint64_t{c.u8()} * 8; break;
      default: cb = std::uint64_t{c.u16()} * 8; break;
    }
    return checked(stp, cb, all_ones && cb == 0, c);
  }

  std::span<const std::uint8_t> chunk(const ChunkRef& r) const {
    return bytes_.subspan(static_cast<std::size_t>(r.stp), static_cast<std::size_t>(r.cb));
  }

  base::Result<bool, Error> read_log(ChunkRef ref, std::uint32_t transactions) {
    base::HashMap<std::uint32_t, std::uint32_t> pending;
    base::HashSet<std::uint64_t> seen;
    std::uint32_t done = 0;
    while (!ref.nil && done < transactions) {
      if (!seen.insert(ref.stp).second) return base::Err(Error::malformed("transaction log cycle"));
      if (ref.cb < 12) return base::Err(Error::malformed("short transaction log"));
      Cursor c(chunk(ref));
      std::uint64_t entries = (ref.cb - 12) / 8;
      for (std::uint64_t i = 0; i < entries && done < transactions; ++i) {
        std::uint32_t src = c.u32();
        std::uint32_t value = c.u32();
        if (src == 1) {
          for (const auto& [list, count] : pending) committed_[list] = count;
          pending.clear();
          ++done;
        } else {
          pending[src] = value;
        }
      }
      Cursor n(chunk(ref).subspan(static_cast<std::size_t>(ref.cb - 12)));
      ref = fcr64x32(n);
      if (!n.ok()) return base::Err(Error::malformed("transaction log past the file"));
    }
    return true;
  }

  base::Result<std::vector<FileNode>, Error> read_list(ChunkRef ref) {
    std::vector<FileNode> out;
    if (ref.nil) return out;
    base::HashSet<std::uint64_t> seen;
    std::optional<std::uint32_t> list_id;
    std::optional<std::uint32_t> limit;
    std::uint32_t sequence = 0;
    for (;;) {
      if (!seen.insert(ref.stp).second) return base::Err(Error::malformed("file node list cycle"));
      if (ref.cb < 36) return base::Err(Error::malformed("short file node list"));
      auto frag = chunk(ref);
      Cursor h(frag);
      std::uint64_t magic = h.u64();
      std::uint32_t id = h.u32();
      std::uint32_t seq = h.u32();
      Cursor tail(frag.subspan(frag.size() - 20));
      ChunkRef next = fcr64x32(tail);
      std::uint64_t footer = tail.u64();
      if (!tail.ok()) return base::Err(Error::malformed("file node list past the file"));
      if (magic != kFragmentMagic || footer != kFragmentFooter)
        return base::Err(Error::malformed("bad file node list fragment"));
      if (list_id && *list_id != id) return base::Err(Error::malformed("file node list id changes"));
      if (seq != sequence++) return base::Err(Error::malformed("file node list out of sequence"));
      if (!list_id) {
        list_id = id;
        auto c = committed_.find(id);
        if (c != committed_.end()) limit = c->second;
      }
      Cursor nodes(frag.subspan(16, frag.size() - 36));
      bool terminated = false;
      while (nodes.remaining() >= 4 && (!limit || out.size() < *limit)) {
        std::uint32_t header = nodes.u32();
        FileNode node;
        node.id = header & 0x3FF;
        std::uint32_t size = (header >> 10) & 0x1FFF;
        if (node.id == 0x0FF) {
          terminated = true;
          break;
        }
        if (header == 0 || size < 4) break;  // padding
        auto body = nodes.bytes(size - 4);
        if (!nodes.ok()) return base::Err(Error::malformed("file node past its fragment"));
        Cursor b(body);
        unsigned base_type = (header >> 27) & 0xF;
        if (base_type == 1 || base_type == 2) node.ref = node_ref(b, (header >> 23) & 3, (header >> 25) & 3);
        else node.ref.nil = true;
        if (!b.ok()) return base::Err(Error::malformed("file node reference past the file"));
        node.body = b.rest();
        if (!budget_.take_objects(1)) return base::Err(Error::too_large());
        out.push_back(node);
      }
      if (limit && out.size() >= *limit) return out;
      if (next.nil) {
        if (terminated) return base::Err(Error::malformed("file node list ends early"));
        return out;
      }
      ref = next;
    }
  }

  base::Result<bool, Error> read_file_data_list(ChunkRef ref) {
    BASE_TRY(nodes, read_list(ref));
    const Guid header = Guid::parse("{BDE316E7-2665-4511-A4C4-8D4D0B7A9EAC}");
    const Guid footer = Guid::parse("{71FBA722-0F79-4A0B-BB13-899256426B24}");
    for (const auto& n : nodes) {
      if (n.id != 0x094) continue;
      Cursor c(n.body);
      Guid reference = c.guid();
      if (!c.ok() || n.ref.nil) return base::Err(Error::malformed("short file data reference"));
      FileData fd;
      fd.state = DataState::Unreadable;
      Cursor d(chunk(n.ref));
      Guid h = d.guid();
      std::uint64_t length = d.u64();
      d.skip(12);
      if (d.ok() && h == header && length <= d.remaining()) {
        auto data = d.bytes(length);
        d.skip((8 - length % 8) % 8);
        if (d.guid() == footer && d.ok()) {
          fd.bytes = data;
          fd.state = DataState::Present;
        }
      }
      file_data_.insert({reference, fd});
    }
    return true;
  }

  static std::optional<ExGuid> resolve(const base::HashMap<std::uint32_t, Guid>& table, CompactId id) {
    if (id.is_nil()) return ExGuid{};
    auto it = table.find(id.guid_index);
    if (it == table.end()) return std::nullopt;
    return ExGuid{it->second, id.n};
  }

  // A global id table from its start node to its end node.
  base::Result<std::size_t, Error> read_table(const std::vector<FileNode>& nodes, std::size_t i,
                                              base::HashMap<std::uint32_t, Guid>& table,
                                              const base::HashMap<std::uint32_t, Guid>* dependency) {
    table.clear();
    for (++i; i < nodes.size() && nodes[i].id != 0x028; ++i) {
      Cursor c(nodes[i].body);
      if (nodes[i].id == 0x024) {
        std::uint32_t index = c.u32();
        Guid g = c.guid();
        if (c.ok()) table[index] = g;
      } else if (nodes[i].id == 0x025 || nodes[i].id == 0x026) {
        std::uint32_t from = c.u32();
        std::uint32_t count = 1;
        if (nodes[i].id == 0x026) count = c.u32();
        std::uint32_t to = c.u32();
        if (!c.ok() || !dependency) return base::Err(Error::malformed("global id copy without a dependency"));
        for (std::uint32_t k = 0; k < count; ++k) {
          auto it = dependency->find(from + k);
          if (it == dependency->end()) return base::Err(Error::malformed("global id copy out of range"));
          table[to + k] = it->second;
        }
      }
      if (!c.ok()) return base::Err(Error::malformed("short global id entry"));
    }
    return i;
  }

  std::string storage_string(Cursor& c) {
    std::uint32_t cch = c.u32();
    auto b = c.bytes(std::uint64_t{cch} * 2);
    return unicode::decode_utf16le(b);
  }

  // One object declaration or revision; false when the node is none.
  base::Result<bool, Error> read_object(const FileNode& n, const base::HashMap<std::uint32_t, Guid>& table,
                                        base::HashMap<ExGuid, Object>& objects,
                                        const std::vector<const Revision*>& older) {
    Cursor c(n.body);
    std::optional<ExGuid> oid;
    std::uint32_t jcid = 0;
    bool from_record = true;
    switch (n.id) {
      case 0x0A4: case 0x0A5: case 0x0C4: case 0x0C5:
        oid = resolve(table, c.compact_id());
        jcid = c.u32();
        break;
      case 0x02D: case 0x02E: {
        oid = resolve(table, c.compact_id());
        std::uint32_t low = c.u32();
        c.u16();
        jcid = (low & 0x3FF) | 0x00020000u;
        if ((low >> 10) & 0xF) return base::Err(Error::encrypted());
        break;
      }
      case 0x041: case 0x042: {
        oid = resolve(table, c.compact_id());
        if (!oid) break;
        auto known = objects.find(*oid);
        if (known != objects.end()) jcid = known->second.jcid;
        for (const Revision* r : older) {
          if (jcid) break;
          auto it = r->objects.find(*oid);
          if (it != r->objects.end()) jcid = it->second.jcid;
        }
        if (!jcid) return true;  // a revision of an object never declared
        break;
      }
      case 0x072: case 0x073: {
        from_record = false;
        oid = resolve(table, c.compact_id());
        jcid = c.u32();
        if (n.id == 0x072) c.u8(); else c.u32();
        std::string reference = storage_string(c);
        std::string extension = storage_string(c);
        if (!c.ok()) return base::Err(Error::malformed("short file data declaration"));
        Object obj;
        obj.jcid = jcid;
        obj.file.extension = extension;
        obj.file.state = DataState::Missing;
        const std::string_view inside = "<ifndf>";
        if (reference.compare(0, inside.size(), inside) == 0) {
          auto it = file_data_.find(Guid::parse(reference.c_str() + inside.size()));
          if (it != file_data_.end()) obj.file = FileData{it->second.state, it->second.bytes, extension};
        }
        if (oid) objects[*oid] = std::move(obj);
        break;
      }
      default:
        return false;
    }
    if (!c.ok()) return base::Err(Error::malformed("short object declaration"));
    if (!oid) return base::Err(Error::malformed("object id outside the global id table"));
    if (jcid & 0x00010000u) return base::Err(Error::encrypted());
    if (!from_record) return true;
    if (n.ref.nil) return base::Err(Error::malformed("object without data"));
    Cursor rec(chunk(n.ref));
    BASE_TRY(raw, read_streams(rec));
    StreamIds ids;
    for (const auto& id : raw.objects) {
      auto e = resolve(table, id);
      if (!e) return base::Err(Error::malformed("object reference outside the global id table"));
      ids.objects.push_back(*e);
    }
    for (const auto& id : raw.spaces) {
      auto e = resolve(table, id);
      if (!e) return base::Err(Error::malformed("space reference outside the global id table"));
      ids.spaces.push_back(CellId{ExGuid{}, *e});
    }
    for (const auto& id : raw.contexts) {
      auto e = resolve(table, id);
      if (!e) return base::Err(Error::malformed("context outside the global id table"));
      ids.contexts.push_back(*e);
    }
    BASE_TRY(props, read_property_set(rec, ids));
    Object obj;
    obj.jcid = jcid;
    obj.props = std::move(props);
    objects[*oid] = std::move(obj);
    return true;
  }

  base::Result<bool, Error> read_group(ChunkRef ref, Revision& rev, const std::vector<const Revision*>& older) {
    BASE_TRY(nodes, read_list(ref));
    base::HashMap<std::uint32_t, Guid> table;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].id == 0x022 || nodes[i].id == 0x021) {
        BASE_TRY(end, read_table(nodes, i, table, nullptr));
        i = end;
        continue;
      }
      BASE_TRY_VOID(read_object(nodes[i], table, rev.objects, older));
    }
    return true;
  }

  base::Result<std::unique_ptr<ObjectSpace>, Error> build_space(ChunkRef manifest_ref) {
    BASE_TRY(manifest, read_list(manifest_ref));
    std::optional<ChunkRef> revisions_ref;
    for (const auto& n : manifest)
      if (n.id == 0x010) revisions_ref = n.ref;
    auto space = std::make_unique<ObjectSpace>();
    if (!revisions_ref) return space;
    BASE_TRY(nodes, read_list(*revisions_ref));
    std::vector<std::unique_ptr<Revision>> revs;
    base::HashMap<ExGuid, Revision*> by_id;
    // (context, role) -> revision; the last assignment wins.
    std::optional<ExGuid> chosen;
    Revision* cur = nullptr;
    bool first_in_revision = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const FileNode& n = nodes[i];
      Cursor c(n.body);
      if (n.id == 0x01B || n.id == 0x01E || n.id == 0x01F) {
        auto rev = std::make_unique<Revision>();
        rev->rid = c.ex_guid();
        rev->dependent = c.ex_guid();
        if (n.id == 0x01B) c.u64();
        std::uint32_t role = c.u32();
        std::uint16_t odcs = c.u16();
        ExGuid context;
        if (n.id == 0x01F) context = c.ex_guid();
        if (!c.ok()) return base::Err(Error::malformed("short revision start"));
        if (odcs != 0) return base::Err(Error::encrypted());
        if (role == 1 && context.is_nil()) chosen = rev->rid;
        cur = rev.get();
        by_id[rev->rid] = rev.get();
        revs.push_back(std::move(rev));
        first_in_revision = true;
        continue;
      }
      if (n.id == 0x05C || n.id == 0x05D) {
        ExGuid rid = c.ex_guid();
        std::uint32_t role = c.u32();
        ExGuid context;
        if (n.id == 0x05D) context = c.ex_guid();
        if (!c.ok()) return base::Err(Error::malformed("short revision role"));
        if (role == 1 && context.is_nil()) chosen = rid;
        continue;
      }
      if (n.id == 0x07C) return base::Err(Error::encrypted());
      if (!cur) continue;
      if (n.id == 0x01C) {
        cur = nullptr;
        continue;
      }
      (void)first_in_revision;
      std::vector<const Revision*> older;
      const Revision* dep = nullptr;
      if (!cur->dependent.is_nil()) {
        auto d = by_id.find(cur->dependent);
        if (d != by_id.end()) dep = d->second;
      }
      if (dep) older.push_back(dep);
      if (n.id == 0x0B0) {
        if (n.ref.nil) return base::Err(Error::malformed("object group without a list"));
        BASE_TRY_VOID(read_group(n.ref, *cur, older));
      } else if (n.id == 0x022 || n.id == 0x021) {
        BASE_TRY(end, read_table(nodes, i, cur->table, dep ? &dep->table : nullptr));
        i = end;
      } else if (n.id == 0x05A) {
        ExGuid root = c.ex_guid();
        std::uint32_t role = c.u32();
        if (!c.ok()) return base::Err(Error::malformed("short root reference"));
        cur->roots.push_back({role, root});
      } else if (n.id == 0x059) {
        CompactId root = c.compact_id();
        std::uint32_t role = c.u32();
        auto e = resolve(cur->table, root);
        if (!c.ok() || !e) return base::Err(Error::malformed("bad root reference"));
        cur->roots.push_back({role, *e});
      } else {
        BASE_TRY_VOID(read_object(n, cur->table, cur->objects, older));
      }
    }
    if (!chosen) return space;
    auto it = by_id.find(*chosen);
    if (it == by_id.end()) return space;
    base::HashSet<ExGuid> seen;
    for (Revision* r = it->second; r;) {
      if (!seen.insert(r->rid).second) return base::Err(Error::malformed("revision dependency cycle"));
      for (auto& [role, oid] : r->roots) {
        bool have = false;
        for (const auto& e : space->roots) have = have || e.first == role;
        if (!have) space->roots.push_back({role, oid});
      }
      for (auto& [oid, obj] : r->objects)
        if (space->objects.find(oid) == space->objects.end()) space->objects.insert({oid, obj});
      if (r->dependent.is_nil()) break;
      auto d = by_id.find(r->dependent);
      if (d == by_id.end()) return base::Err(Error::malformed("missing dependency revision"));
      r = d->second;
    }
    return space;
  }

  std::span<const std::uint8_t> bytes_;
  Budget& budget_;
  std::uint64_t last_end_ = 1024;
  bool root_has_revision_ = false;
  base::HashMap<std::uint32_t, std::uint32_t> committed_;
  base::HashMap<ExGuid, ChunkRef> manifests_;
  base::HashMap<Guid, FileData> file_data_;
  base::HashMap<ExGuid, std::unique_ptr<ObjectSpace>> spaces_;
};

}  // namespace

base::Result<std::unique_ptr<Store>, Error> open_revision_store(std::span<const std::uint8_t> bytes,
                                                                Budget& budget) {
  if (bytes.size() < 1024) return base::Err(Error::malformed("short header"));
  auto store = std::make_unique<RevisionStore>(bytes, budget);
  BASE_TRY_VOID(store->load());
  if (store->root_has_revision()) return std::unique_ptr<Store>(std::move(store));
  // A table of contents may hold its content only in a packaged copy written
  // after the revision store's last chunk.
  const Guid packaging = guids::format_packaging();
  for (std::uint64_t p = store->last_chunk_end(); p + 68 <= bytes.size(); ++p) {
    if (std::equal(packaging.bytes.begin(), packaging.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p + 48)))
      return open_packaging(bytes.subspan(static_cast<std::size_t>(p)), budget);
  }
  return std::unique_ptr<Store>(std::move(store));
}

}  // namespace onenote_reader::detail
