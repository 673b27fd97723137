/*
 * Loads a zip archive into a package of parts and relationships, edits it in memory and writes it
 * back. Opening reads the entries under size limits first, then names, types and sorts them,
 * because the content types entry may come anywhere in the archive. Parts live in parts_ in order,
 * with index_ mapping each name to its position; relationship parts are kept parsed and apart from
 * them. Writing regenerates the content types from the parts and the kept defaults, so overrides
 * from the opened file are not stored.
 */
#include "fmt_ooxml/package.h"

#include <zip.h>

#include <algorithm>
#include <deque>
#include <memory>

#include <fmt/format.h>

#include "text.h"

namespace fmt_ooxml::package {
namespace {

// Copies the message before zip_error_fini, which frees the memory it may live in. The error is
// used up afterwards.
std::string zip_message(zip_error_t* e) {
  std::string m = zip_error_strerror(e);
  zip_error_fini(e);
  return m;
}

// zip_discard releases the archive without writing changes, which is what a read-only use and
// early returns need.
struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Reads one entry in chunks, never trusting the sizes the directory claims.
base::Result<Bytes, Error> read_entry(zip_file_t* f, std::string_view name,
                                      const OpenLimits& limits, std::uint64_t& total) {
  Bytes data;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(f, chunk, sizeof chunk);
    if (n < 0) return base::Err(Error::io(zip_file_strerror(f)));
    if (n == 0) break;
    auto un = static_cast<std::uint64_t>(n);
    // Checked before the chunk is appended, so data never grows past the limit. An entry of
    // exactly max_part_size bytes passes; one byte more fails.
    if (data.size() + un > limits.max_part_size) {
      return base::Err(Error::limit(
          fmt::format("entry {} inflates to more than {} bytes", name, limits.max_part_size)));
    }
    // total belongs to the caller and runs across entries, so many small entries are bounded as
    // well as one large one.
    if (total + un > limits.max_total_size) {
      return base::Err(Error::limit(
          fmt::format("entries inflate to more than {} bytes in all", limits.max_total_size)));
    }
    total += un;
    data.insert(data.end(), chunk, chunk + n);
  }
  // Gives back memory when more than a quarter of the size is unused: 100 bytes in a capacity of
  // 128 are trimmed, in 120 they stay.
  if (data.capacity() > data.size() + data.size() / 4) data.shrink_to_fit();
  return data;
}

// ContentTypes::get over hash indexes: a crafted file may hold as many
// overrides and defaults as parts, and a linear search per part would be
// quadratic.
class TypeIndex {
 public:
  // Stores positions, not entries, so get must be passed the same, unchanged ContentTypes that the
  // index was built from.
  explicit TypeIndex(const ContentTypes& types) {
    for (std::size_t i = 0; i < types.overrides.size(); ++i) {
      overrides_.emplace(types.overrides[i].part_name, i);  // the first one wins
    }
    for (std::size_t i = 0; i < types.defaults.size(); ++i) {
      // Here too the first entry wins, now by lower-cased extension, which matches the
      // case-insensitive search in ContentTypes.
      defaults_.emplace(fold(types.defaults[i].extension), i);
    }
  }
  std::optional<std::string_view> get(const ContentTypes& types, const PartName& name) const {
    if (auto it = overrides_.find(name); it != overrides_.end()) {
      return std::string_view(types.overrides[it->second].content_type);
    }
    if (auto ext = name.extension()) {
      if (auto it = defaults_.find(fold(*ext)); it != defaults_.end()) {
        return std::string_view(types.defaults[it->second].content_type);
      }
    }
    return std::nullopt;
  }

 private:
  static std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = text::ascii_lower(c);
    return out;
  }
  base::HashMap<PartName, std::size_t> overrides_;
  base::HashMap<std::string, std::size_t> defaults_;
};

std::string_view as_text(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

base::Result<Package, Error> Package::open(std::span<const std::uint8_t> bytes,
                                           const OpenLimits& limits) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  // The zero argument leaves ownership of the buffer with the caller, so bytes must stay valid
  // until the archive is released.
  zip_source_t* src = zip_source_buffer_create(bytes.empty() ? nullptr : bytes.data(),
                                               bytes.size(), 0, &zerr);
  if (!src) return base::Err(Error::zip(zip_message(&zerr)));
  std::unique_ptr<zip_t, ArchiveCloser> za(zip_open_from_source(src, ZIP_RDONLY, &zerr));
  if (!za) {
    // A failed open does not take over the source, so it is freed here; after success the archive
    // owns it.
    zip_source_free(src);
    return base::Err(Error::zip(zip_message(&zerr)));
  }
  zip_error_fini(&zerr);

  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return base::Err(Error::zip(zip_strerror(za.get())));
  // Tested before the loop, so an archive with too many entries fails before one is inflated.
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    return base::Err(Error::limit(
        fmt::format("archive has more than {} entries", limits.max_entries)));
  }

  std::optional<ContentTypes> types;
  std::vector<std::pair<std::string, Bytes>> kept;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(za.get(), index, 0));
    if (!f) return base::Err(Error::zip(zip_strerror(za.get())));
    const char* raw_name = zip_get_name(za.get(), index, ZIP_FL_ENC_GUESS);
    if (!raw_name) return base::Err(Error::zip(zip_strerror(za.get())));
    std::string name(raw_name);
    // A trailing slash marks a directory, which carries no data. It is skipped before reading and
    // does not count towards total.
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;
    auto data = read_entry(f.get(), name, limits, total);
    if (!data) return base::Err(std::move(data).error());
    // Leading slashes are dropped from part names below, so "/[Content_Types].xml"
    // is this part too; kept as a part, it would collide with the one we write.
    std::string_view bare = std::string_view(name).substr(std::min(name.find_first_not_of('/'), name.size()));
    if (text::ascii_iequals(bare, content_types::kContentTypesPart)) {
      auto parsed = ContentTypes::parse(as_text(*data));
      if (!parsed) return base::Err(std::move(parsed).error());
      types = std::move(*parsed);
    } else {
      kept.emplace_back(std::move(name), std::move(*data));
    }
  }
  // The kept entries hold their own copies of the data, so the archive is no longer needed.
  za.reset();
  if (!types) return base::Err(Error::missing_content_types());

  Package pkg;
  pkg.defaults_ = types->defaults;
  base::HashSet<PartName> seen;
  const TypeIndex type_index(*types);
  for (auto& [entry, data] : kept) {
    // Builds a name with exactly one leading slash: both a/b.xml and //a/b.xml become /a/b.xml,
    // and then collide in the duplicate check.
    std::size_t slashes = entry.find_first_not_of('/');
    if (slashes == std::string::npos) slashes = entry.size();
    std::string text;
    text.reserve(entry.size() - slashes + 1);
    text.push_back('/');
    text.append(entry, slashes, std::string::npos);
    auto name = PartName::new_(std::move(text));
    if (!name) return base::Err(std::move(name).error());
    if (!seen.insert(*name).second) return base::Err(Error::duplicate_part(name->as_str()));
    // Relationship parts leave the loop here, before the type lookup, so they need no content type
    // and never enter parts_.
    if (auto source = name->rels_source()) {
      auto rels = Relationships::parse(name->as_str(), as_text(data));
      if (!rels) return base::Err(std::move(rels).error());
      if (source->is_package) {
        pkg.package_rels_ = std::move(*rels);
      } else {
        // The source part need not exist; write still emits such relationships after the parts.
        pkg.part_rels_.insert_or_assign(std::move(*source->part), std::move(*rels));
      }
      continue;
    }
    auto type = type_index.get(*types, *name);
    if (!type) return base::Err(Error::missing_content_type(name->as_str()));
    // Must come before the next line: the name is still intact here, and the current size is the
    // position the part is about to get.
    pkg.index_.emplace(*name, pkg.parts_.size());
    pkg.parts_.emplace_back(std::move(*name), Part{std::string(*type), std::move(data)});
  }
  return pkg;
}

// Emits the content types, the package relationships, each part followed by its own relationships,
// and last the relationships whose source is not a part.
base::Result<Bytes, Error> Package::write() const {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &zerr);
  if (!out) return base::Err(Error::zip(zip_message(&zerr)));
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &zerr);
  if (!za) {
    zip_source_free(out);
    return base::Err(Error::zip(zip_message(&zerr)));
  }
  zip_error_fini(&zerr);
  // Keep the output buffer alive past zip_close, which releases the archive.
  zip_source_keep(out);
  // Releases both references to the output: the archive's through zip_discard, then the one kept
  // above. The error is built before this runs, so its text does not depend on the archive.
  auto fail = [&](Error e) {
    zip_discard(za);
    zip_source_free(out);
    return base::Err(std::move(e));
  };

  // Generated texts must outlive zip_close, which reads every source.
  std::deque<std::string> texts;
  // The data is borrowed, not copied, and is read during zip_close. Once zip_file_add succeeds the
  // archive owns the source; before that a failure has to free it here.
  auto add = [&](const std::string& name, const void* data, std::size_t len) -> bool {
    zip_source_t* s = zip_source_buffer(za, data, len, 0);
    if (!s) return false;
    zip_int64_t idx = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(s);
      return false;
    }
    auto u = static_cast<zip_uint64_t>(idx);
    // 1980-01-01 00:00:00, regular file 0644: equal packages give equal bytes.
    constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
    // The Unix mode goes into the upper 16 bits of the external attributes, hence the shift.
    return zip_set_file_compression(za, u, ZIP_CM_DEFLATE, 6) == 0 &&
           zip_file_set_dostime(za, u, 0, kDosDate, 0) == 0 &&
           zip_file_set_external_attributes(za, u, 0, ZIP_OPSYS_UNIX, 0100644u << 16) == 0;
  };
  auto add_text = [&](const std::string& name, std::string text) {
    texts.push_back(std::move(text));
    return add(name, texts.back().data(), texts.back().size());
  };
  auto zip_failure = [&] { return fail(Error::zip(zip_strerror(za))); };

  if (!add_text(std::string(content_types::kContentTypesPart), content_types().to_xml())) {
    return zip_failure();
  }
  if (package_rels_ && !add_text("_rels/.rels", package_rels_->to_xml())) return zip_failure();
  for (const auto& [name, part] : parts_) {
    if (!add(name.zip_entry_name(), part.data.data(), part.data.size())) return zip_failure();
    auto rels = part_rels_.find(name);
    if (rels != part_rels_.end() &&
        !add_text(name.rels_part_name().zip_entry_name(), rels->second.to_xml())) {
      return zip_failure();
    }
  }
  for (const auto& [source, rels] : part_rels_) {
    // These were already written next to their part; a second entry of the same name must not be
    // added.
    if (index_.count(source)) continue;
    if (!add_text(source.rels_part_name().zip_entry_name(), rels.to_xml())) return zip_failure();
  }
  // A failed zip_close leaves the archive open, so zip_failure may still read its error and
  // discard it. After success the archive is gone and just the kept source remains to be freed.
  if (zip_close(za) != 0) return zip_failure();

  // Copy the finished archive out of the buffer source.
  auto release = [&](Error e) {
    zip_source_free(out);
    return base::Err(std::move(e));
  };
  if (zip_source_open(out) != 0) return release(Error::zip(zip_error_strerror(zip_source_error(out))));
  Bytes bytes;
  // Seeking to the end and asking for the position gives the archive size.
  if (zip_source_seek(out, 0, SEEK_END) != 0) {
    zip_source_close(out);
    return release(Error::io(zip_error_strerror(zip_source_error(out))));
  }
  zip_int64_t size = zip_source_tell(out);
  if (size < 0 || zip_source_seek(out, 0, SEEK_SET) != 0) {
    zip_source_close(out);
    return release(Error::io(zip_error_strerror(zip_source_error(out))));
  }
  bytes.resize(static_cast<std::size_t>(size));
  zip_int64_t got = size == 0 ? 0 : zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  // Also covers a read error, since -1 never equals the size.
  if (got != size) return release(Error::io("short read of the written archive"));
  zip_source_free(out);
  return bytes;
}

// The pointer leads into parts_, so look the part up again after an insertion.
const Part* Package::part(const PartName& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &parts_[it->second].second;
}

// Replacing keeps the part's position, and so its place in the written archive, and returns the
// old part. A new name is appended and returns nothing. Relationships are not touched in either
// case.
std::optional<Part> Package::insert_part(PartName name, std::string content_type, Bytes data) {
  auto it = index_.find(name);
  if (it != index_.end()) {
    Part& p = parts_[it->second].second;
    Part old = std::move(p);
    p = Part{std::move(content_type), std::move(data)};
    return old;
  }
  // The name is copied into the index before the next line moves it away.
  index_.emplace(name, parts_.size());
  parts_.emplace_back(std::move(name), Part{std::move(content_type), std::move(data)});
  return std::nullopt;
}

const Relationships* Package::relationships(const PartName& source) const {
  auto it = part_rels_.find(source);
  return it == part_rels_.end() ? nullptr : &it->second;
}

// Returns the relationships it replaces, if there were some. The source is not checked against the
// parts.
std::optional<Relationships> Package::set_relationships(PartName source, Relationships rels) {
  auto it = part_rels_.find(source);
  if (it != part_rels_.end()) {
    Relationships old = std::move(it->second);
    it->second = std::move(rels);
    return old;
  }
  part_rels_.emplace(std::move(source), std::move(rels));
  return std::nullopt;
}

// Creates an empty set on first use; from then on write emits the package relationships part, even
// if nothing is added.
Relationships& Package::package_relationships_mut() {
  if (!package_rels_) package_rels_.emplace();
  return *package_rels_;
}

// Returns the resolved target of the chosen relationship without checking that such a part exists.
std::optional<PartName> Package::main_document_part() const {
  if (!package_rels_) return std::nullopt;
  const Relationship* pick = nullptr;
  // The type is the outer loop, so a transitional relationship wins even when a strict one comes
  // earlier in the list; within one type the first internal one is taken.
  for (std::string_view type : {kOfficeDocumentTransitional, kOfficeDocumentStrict}) {
    for (const auto& r : *package_rels_) {
      if (!r.external && r.rel_type == type) {
        pick = &r;
        break;
      }
    }
    if (pick) break;
  }
  if (!pick) return std::nullopt;
  auto name = part_name::resolve_from("/", pick->target);
  if (!name) return std::nullopt;
  return std::move(*name);
}

// Lists the entries of parts_ alone; relationship parts are covered by the rels default that
// regenerate ensures.
ContentTypes Package::content_types() const {
  std::vector<content_types::PartContentType> parts;
  parts.reserve(parts_.size());
  for (const auto& [name, part] : parts_) parts.push_back({name, part.content_type});
  return ContentTypes::regenerate(defaults_, parts);
}

}  // namespace fmt_ooxml::package
