/*
 * Opens a notebook package or a single section from memory and returns the converted model
 * together with its warnings. Both entry points first look at the leading bytes, so that a wrong
 * kind of file gets a precise error before the parser runs. The reader then parses, the convert
 * functions fill the model and collect warnings, and classify turns parser messages into error
 * kinds. Running out of memory while parsing or converting is returned as an unreadable file;
 * other exceptions pass through.
 */
#include "fmt_onenote/read.h"

#include <cstring>
#include <new>

#include "fmt_onenote/convert.h"
#include "fmt_onenote/package.h"
#include "onenote_reader/reader.h"
#include "onenote_reader/store.h"

namespace fmt_onenote {

namespace {

namespace guids = onenote_reader::guids;
using onenote_reader::Guid;

bool is_cabinet(std::span<const std::uint8_t> b) { return b.size() >= 4 && std::memcmp(b.data(), "MSCF", 4) == 0; }

// The caller must make sure that 16 bytes are available from this offset; nothing is checked here.
Guid guid_at(std::span<const std::uint8_t> b, std::size_t at) {
  Guid g;
  std::memcpy(g.bytes.data(), b.data() + at, 16);
  return g;
}

struct Header {
  bool section = false;  // else a table of contents
  Guid format;
  std::uint32_t last_writer = 0;
};

// Returns nothing unless the data starts with the section or table of contents type.
std::optional<Header> header(std::span<const std::uint8_t> b) {
  // The last field read below ends at byte 67, so 68 bytes are the minimum for every access here.
  if (b.size() < 68) return std::nullopt;
  Guid type = guid_at(b, 0);
  if (!(type == guids::file_type_section() || type == guids::file_type_toc())) return std::nullopt;
  Header h;
  h.section = type == guids::file_type_section();
  h.format = guid_at(b, 48);
  // Assembles a little-endian number. The top byte is widened to unsigned first, since shifting it
  // as an int could reach the sign bit.
  h.last_writer = static_cast<std::uint32_t>(b[64] | (b[65] << 8) | (b[66] << 16)) | (std::uint32_t{b[67]} << 24);
  return h;
}

// Cuts at either kind of slash, so Windows paths work on every platform.
std::string_view base_name(std::string_view name) {
  auto cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

// Depends on the wording of the reader's messages: if that changes, these cases fall through to
// the generic error. The header is consulted only when the message settles nothing.
OneNoteError classify(std::string_view message, std::span<const std::uint8_t> bytes) {
  if (contains(message, "encrypted")) return OneNoteError::encrypted();
  if (message.size() >= 18 && message.substr(0, 18) == "Not a section file") return OneNoteError::notebook_not_section(".onetoc2");
  if (!is_cabinet(bytes)) {
    auto h = header(bytes);
    if (h && h->section && h->format == guids::format_revision_store() && h->last_writer < 0x2A)
      return OneNoteError::onenote_2007();
  }
  return OneNoteError::unreadable(std::string(message));
}

base::Result<Read<model::OneNotebook>, OneNoteError> read_package(std::span<const std::uint8_t> bytes,
                                                                  std::string_view file_name,
                                                                  const onenote_reader::ReadLimits& limits) {
  // Every path through this block returns an error, so the code after it deals with cabinets only.
  // The branches just choose the most helpful message.
  if (!is_cabinet(bytes)) {
    auto h = header(bytes);
    if (!h) return base::Err(OneNoteError::wrong_file("package (.onepkg)"));
    if (h->format == guids::format_packaging()) return base::Err(OneNoteError::section_not_package());
    if (!(h->format == guids::format_revision_store())) return base::Err(OneNoteError::onenote_2007());
    if (h->section) return base::Err(OneNoteError::section_not_package());
    return base::Err(OneNoteError::wrong_file("package (.onepkg)"));
  }
  // Declared outside the try block because the conversion below still needs it.
  onenote_reader::Notebook nb;
  try {
    package::OneFile file(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    auto r = onenote_reader::read_notebook(file, package::kPackagePath, limits);
    if (!r) {
      const std::string& m = r.error().message;
      // These two messages mean that the package opened but held no usable notebook, so they are
      // kept apart from general read errors.
      if (contains(m, "Malformed OneNote package") || contains(m, "Not a table of contents"))
        return base::Err(OneNoteError::no_readable_notebook(m));
      return base::Err(classify(m, bytes));
    }
    nb = std::move(*r);
  } catch (const std::bad_alloc&) {
    return base::Err(OneNoteError::unreadable("the parser failed on this file"));
  }
  warn::Warnings w;
  Read<model::OneNotebook> out;
  try {
    // The reader's own reports go in first and therefore come before the conversion warnings in
    // the list.
    convert::report(nb.reports, w);
    out.value.items = convert::entries(nb.entries, w);
  } catch (const std::bad_alloc&) {
    return base::Err(OneNoteError::unreadable("the parser failed on this file"));
  }
  std::string_view name = base_name(file_name);
  // Only the last extension is removed: "dir/a.b.onepkg" gives "a.b".
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  out.value.name = std::string(name);
  if (nb.color) {
    std::uint32_t c = *nb.color;
    out.value.color = model::Color{static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
                                   static_cast<std::uint8_t>((c >> 16) & 0xFF)};
  }
  out.warnings = w.take();
  return out;
}

base::Result<Read<model::OneSection>, OneNoteError> read_section(std::span<const std::uint8_t> bytes,
                                                                 std::string_view file_name,
                                                                 const onenote_reader::ReadLimits& limits) {
  if (bytes.size() < 4) return base::Err(OneNoteError::wrong_file("section (.one)"));
  if (is_cabinet(bytes)) return base::Err(OneNoteError::notebook_not_section(".onepkg"));
  auto h = header(bytes);
  if (!h) return base::Err(OneNoteError::wrong_file("section (.one)"));
  // A packaged file is accepted whatever its type field says; the table of contents check below
  // applies to the revision store format only.
  const bool packaged = h->format == guids::format_packaging();
  if (!packaged && !(h->format == guids::format_revision_store())) return base::Err(OneNoteError::onenote_2007());
  if (!packaged && !h->section) return base::Err(OneNoteError::notebook_not_section(".onetoc2"));
  try {
    auto r = onenote_reader::read_section(bytes, base_name(file_name), limits);
    // The bytes go along with the message so that a failed parse can still be recognised as an old
    // format from its header.
    if (!r) return base::Err(classify(r.error().message, bytes));
    warn::Warnings w;
    Read<model::OneSection> out;
    out.value = convert::section(*r, w);
    out.warnings = w.take();
    return out;
  } catch (const std::bad_alloc&) {
    return base::Err(OneNoteError::unreadable("the parser failed on this file"));
  }
}

}  // namespace fmt_onenote
