#include "onenote_reader/reader.h"

#include <algorithm>
#include <new>
#include <map>
#include <set>

#include "onenote_reader/cabinet.h"
#include "object_model.h"
#include "onenote_reader/store.h"

namespace onenote_reader {

namespace {

bool ends_with_ci(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char a = s[s.size() - tail.size() + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != tail[i]) return false;
  }
  return true;
}

std::string strip_one(std::string_view name) {
  if (ends_with_ci(name, ".one")) name.remove_suffix(4);
  return std::string(name);
}

base::Result<Section, Error> section_from(std::span<const std::uint8_t> bytes, std::string name, Budget& budget) {
  BASE_TRY(store, open_store(bytes, budget));
  return detail::read_section_store(*store, std::move(name), budget);
}

class PackageReader {
 public:
  PackageReader(CabinetFiles& files, Budget& budget, std::vector<Report>& reports)
      : files_(files), budget_(budget), reports_(reports) {}

  base::Result<Toc, Error> toc(const std::vector<std::uint8_t>& bytes) {
    BASE_TRY(store, open_store(bytes, budget_));
    return detail::read_toc_store(*store);
  }

  // The entries of the folder at `prefix` ("" or "a/b/").
  base::Result<std::vector<NotebookEntry>, Error> folder(const std::string& prefix, const Toc* listing,
                                                         std::size_t depth) {
    std::vector<NotebookEntry> out;
    std::set<std::string> listed_folders;
    if (listing) {
      for (const auto& e : listing->entries) {
        if (e.file_name == "OneNote_RecycleBin") continue;
        if (e.file_name.find('/') != std::string::npos || e.file_name.find('\\') != std::string::npos) continue;
        if (ends_with_ci(e.file_name, ".one")) {
          std::string path = prefix + e.file_name;
          if (!files_.count(path)) {
            reports_.push_back({"a section listed in the notebook is missing from the package", std::nullopt});
            continue;
          }
          BASE_TRY_VOID(section(path, e.file_name, out, e.color));
        } else {
          if (!listed_folders.insert(e.file_name).second) continue;
          if (!has_folder(prefix + e.file_name + "/")) {
            reports_.push_back({"a section group listed in the notebook is missing from the package", std::nullopt});
            continue;
          }
          BASE_TRY_VOID(group(prefix, e.file_name, out, depth));
        }
      }
    }
    // What the folder holds but its listing does not name follows, by name.
    std::map<std::string, bool> unlisted;  // name -> is a folder
    for (const auto& [name, bytes] : files_) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      std::string rest = name.substr(prefix.size());
      auto slash = rest.find('/');
      if (slash == std::string::npos) {
        if (ends_with_ci(rest, ".one") && !read_.count(name)) unlisted.emplace(rest, false);
      } else {
        std::string dir = rest.substr(0, slash);
        if (!dir.empty() && dir != "OneNote_RecycleBin" && !listed_folders.count(dir)) unlisted.emplace(dir, true);
      }
    }
    for (const auto& [name, is_folder] : unlisted) {
      if (is_folder) BASE_TRY_VOID(group(prefix, name, out, depth));
      else BASE_TRY_VOID(section(prefix + name, name, out));
    }
    return out;
  }

 private:
  bool has_folder(const std::string& prefix) const {
    auto it = files_.lower_bound(prefix);
    return it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
  }

  // `listed_color` is the colour the table of contents gives the section,
  // used when the section file has none of its own.
  base::Result<bool, Error> section(const std::string& path, const std::string& file_name,
                                    std::vector<NotebookEntry>& out,
                                    std::optional<std::uint32_t> listed_color = std::nullopt) {
    if (!read_.insert(path).second) return true;
    auto it = files_.find(path);
    auto s = section_from(it->second, strip_one(file_name), budget_);
    if (!s) {
      const auto kind = s.error().kind;
      if (kind == ErrorKind::Encrypted || kind == ErrorKind::TooLarge || kind == ErrorKind::Internal)
        return base::Err(std::move(s).error());
      reports_.push_back({"a section of the package could not be read and was left out: " + s.error().message,
                          std::nullopt});
      return true;
    }
    NotebookEntry e;
    e.section = std::move(*s);
    if (!e.section.color) e.section.color = listed_color;
    out.push_back(std::move(e));
    return true;
  }

  base::Result<bool, Error> group(const std::string& prefix, const std::string& name,
                                  std::vector<NotebookEntry>& out, std::size_t depth) {
    if (depth + 1 > kMaxGroupDepth) {
      reports_.push_back({"section groups nested deeper than 64 levels were left out", std::nullopt});
      return true;
    }
    std::string inner = prefix + name + "/";
    std::optional<Toc> listing;
    for (auto it = files_.lower_bound(inner); it != files_.end() && it->first.compare(0, inner.size(), inner) == 0; ++it) {
      std::string rest = it->first.substr(inner.size());
      if (rest.find('/') == std::string::npos && ends_with_ci(rest, ".onetoc2")) {
        read_.insert(it->first);
        auto t = toc(it->second);
        if (t) {
          listing = std::move(*t);
        } else {
          if (t.error().kind == ErrorKind::TooLarge || t.error().kind == ErrorKind::Internal)
            return base::Err(std::move(t).error());
          reports_.push_back({"the table of contents of a section group could not be read", std::nullopt});
        }
        break;
      }
    }
    BASE_TRY(entries, folder(inner, listing ? &*listing : nullptr, depth + 1));
    NotebookEntry e;
    e.group = true;
    e.name = name;
    e.entries = std::move(entries);
    out.push_back(std::move(e));
    return true;
  }

  CabinetFiles& files_;
  Budget& budget_;
  std::vector<Report>& reports_;
  std::set<std::string> read_;
};

base::Result<Notebook, Error> notebook_from(FileSource& source, std::string_view path, const ReadLimits& limits) {
  auto bytes = source.read(path);
  if (!bytes) return base::Err(Error::malformed_package("the package file is missing"));
  BASE_TRY(files, extract_cabinet(*bytes, limits));
  bytes.reset();
  const std::vector<std::uint8_t>* root_toc = nullptr;
  for (const auto& [name, data] : files)
    if (name.find('/') == std::string::npos && ends_with_ci(name, ".onetoc2")) {
      root_toc = &data;
      break;
    }
  if (!root_toc) return base::Err(Error::malformed_package("no table of contents at its top"));
  Budget budget{limits};
  Notebook nb;
  PackageReader reader(files, budget, nb.reports);
  auto toc = reader.toc(*root_toc);
  if (!toc) {
    if (toc.error().kind == ErrorKind::Malformed)
      return base::Err(Error::malformed_package("its table of contents cannot be read"));
    return base::Err(std::move(toc).error());
  }
  nb.color = toc->color;
  BASE_TRY(entries, reader.folder("", &*toc, 0));
  nb.entries = std::move(entries);
  return nb;
}

}  // namespace

base::Result<Section, Error> read_section(std::span<const std::uint8_t> bytes, std::string_view file_name,
                                          const ReadLimits& limits) {
  try {
    Budget budget{limits};
    return section_from(bytes, strip_one(file_name), budget);
  } catch (const std::bad_alloc&) {
    return base::Err(Error::internal());
  }
}

base::Result<Notebook, Error> read_notebook(FileSource& source, std::string_view path, const ReadLimits& limits) {
  try {
    return notebook_from(source, path, limits);
  } catch (const std::bad_alloc&) {
    return base::Err(Error::internal());
  }
}

}  // namespace onenote_reader
