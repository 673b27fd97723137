/*
 * Validates, compares and resolves the absolute, slash-separated names of parts in a package. Text
 * becomes a PartName through new_, and resolve_from first flattens a relative target into an
 * absolute path and then hands it to that same check. Deriving the name of a relationships part
 * skips the check, because it extends a name that has already passed. Equality, ordering and
 * hashing all fold ASCII case, and they have to agree for names to work as keys.
 */
#include "fmt_ooxml/part_name.h"

#include <vector>

#include "base/hash_map.h"
#include "text.h"

namespace fmt_ooxml::part_name {

base::Result<PartName, Error> PartName::new_(std::string s) {
  // Moves s into the error, so a call to fail has to be the last use of s on its path.
  auto fail = [&](const char* reason) {
    return base::Err(Error::invalid_part_name(std::move(s), reason));
  };
  if (s.empty() || s[0] != '/') return fail("must start with '/'");
  // A NUL would cut the name short in the ZIP layer and in C strings.
  if (s.find('\0') != std::string::npos) return fail("contains a NUL character");
  if (s == "/") return fail("must not be the root");
  if (s.back() == '/') return fail("must not end with '/'");
  // Walks the segments after the leading slash: "/a//b" gives "a", then an empty segment, and
  // fails there.
  std::string_view rest = std::string_view(s).substr(1);
  for (;;) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg.empty()) return fail("empty segment");
    if (seg == "." || seg == "..") return fail("'.' or '..' segment");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return PartName(std::move(s));
}

// Searches only the last segment, so "/a.b/c" has no extension, while "/a/b." has an empty one.
// The view points into name_ and must not outlive this object.
std::optional<std::string_view> PartName::extension() const {
  std::string_view last = std::string_view(name_).substr(name_.rfind('/') + 1);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return last.substr(dot + 1);
}

// "/a/b.xml" becomes "/a/_rels/b.xml.rels"; rels_source goes the other way.
PartName PartName::rels_part_name() const {
  auto slash = name_.rfind('/');
  return PartName(name_.substr(0, slash + 1) + "_rels/" + name_.substr(slash + 1) + ".rels");
}

std::optional<RelsSource> PartName::rels_source() const {
  auto slash = name_.rfind('/');
  std::string_view folder = std::string_view(name_).substr(0, slash + 1);
  std::string_view last = std::string_view(name_).substr(slash + 1);
  if (!text::ascii_iends_with(last, ".rels") || !text::ascii_iends_with(folder, "_rels/")) {
    return std::nullopt;
  }
  // The package's own relationships belong to no part, so only the flag is set. This must precede
  // the size test below, which would refuse the same ".rels".
  if (text::ascii_iequals(name_, "/_rels/.rels")) return RelsSource{true, std::nullopt};
  if (last.size() == 5) return std::nullopt;  // ".rels" below some other folder
  // Cuts the 6 bytes of "_rels/" and the 5 of ".rels": "/a/_rels/b.xml.rels" gives "/a/b.xml".
  std::string source(folder.substr(0, folder.size() - 6));
  source.append(last.substr(0, last.size() - 5));
  // What remains can still be no valid name: "/a/_rels/..rels" leaves "/a/.", which new_ refuses.
  auto name = PartName::new_(std::move(source));
  if (!name) return std::nullopt;
  return RelsSource{false, std::move(*name)};
}

base::Result<PartName, Error> PartName::resolve(std::string_view target) const {
  return resolve_from(std::string_view(name_).substr(0, name_.rfind('/') + 1), target);
}

bool PartName::operator==(const PartName& o) const { return text::ascii_iequals(name_, o.name_); }

bool PartName::operator<(const PartName& o) const {
  std::size_t n = std::min(name_.size(), o.name_.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes above 0x7F sort after ASCII whether or not char is signed.
    auto a = static_cast<unsigned char>(text::ascii_lower(name_[i]));
    auto b = static_cast<unsigned char>(text::ascii_lower(o.name_[i]));
    if (a != b) return a < b;
  }
  return name_.size() < o.name_.size();
}

// Hashes the folded bytes, so names that operator== treats as equal get equal hashes.
std::uint64_t PartName::hash_value() const {
  std::string folded;
  folded.reserve(name_.size() + 1);
  for (char c : name_) folded.push_back(text::ascii_lower(c));
  folded.push_back('\xFF');
  return base::hash_bytes(folded.data(), folded.size());
}

// From the folder "/a/b/", the target "../c/d.png" keeps a and b, drops b again and yields
// "/a/c/d.png". A target starting with '/' ignores the folder.
base::Result<PartName, Error> resolve_from(std::string_view base_folder, std::string_view target) {
  std::string path;
  if (!target.empty() && target[0] == '/') {
    path.assign(target);
  } else {
    path.assign(base_folder);
    path.append(target);
  }
  // The kept views point into path, which must stay unchanged until they are joined.
  std::vector<std::string_view> kept;
  std::string_view rest = path;
  for (;;) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg == "..") {
      if (kept.empty()) {
        return base::Err(
            Error::invalid_part_name(std::string(target), "target escapes the package root"));
      }
      kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // The loop drops empty segments, so without this test "a/" would pass as "/a".
  if (!path.empty() && path.back() == '/') {
    return base::Err(Error::invalid_part_name(std::string(target), "must not end with '/'"));
  }
  std::string joined;
  for (auto seg : kept) {
    joined.push_back('/');
    joined.append(seg);
  }
  // When nothing is kept, as for "a/..", new_ gets "/" and reports the root as the reason.
  if (joined.empty()) joined.push_back('/');
  return PartName::new_(std::move(joined));
}

}  // namespace fmt_ooxml::part_name
