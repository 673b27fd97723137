/*
 * Writes notes as Markdown: a single page as one string, a section as a zip archive in memory.
 * Both go through page_md, which puts the title above the lines a Writer makes from the page's
 * content. A section shares one Writer across its pages, and the files it has gathered are added
 * after the last page is written. The two escape functions divide the work: one handles characters
 * that matter anywhere in a line, the other those that matter at its start.
 */
#include <algorithm>
#include <memory>

#include <zip.h>

#include "notes_convert/markdown.h"
#include "unicode/unicode.h"

namespace notes_convert::markdown {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// A line break in a title would end the "# " heading early, so "a\nb" becomes "a b". Each control
// character gives its own space.
std::string one_line(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    char32_t c = unicode::next_scalar(s, pos);
    if (is_control(c)) {
      out += ' ';
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

// The bytes of the data URIs a single-page export embeds, one per image.
std::uint64_t embedded_size(const json& doc, const BlobSource& blobs) {
  // The walk stops once the total passes the limit, so a larger result means "too much" and is not
  // the full size. A blob that cannot be found counts as nothing.
  std::uint64_t total = 0;
  std::vector<const json*> stack{&doc};
  while (!stack.empty() && total <= kMaxExportBytes) {
    const json* n = stack.back();
    stack.pop_back();
    if (pm::type_of(*n) == "image") {
      if (auto id = pm::attr_str(*n, "blob")) {
        if (const Bytes* b = blobs.blob(*id)) total += pm::data_uri_size("application/octet-stream", b->size());
      }
    }
    if (const json* c = pm::content_of(*n)) {
      for (const auto& k : *c) stack.push_back(&k);
    }
  }
  return total;
}

// Copies the message before zip_error_fini, which may free the memory it lies in.
std::string zip_message(zip_error_t* e) {
  std::string m = zip_error_strerror(e);
  zip_error_fini(e);
  return m;
}

}  // namespace

// A blank title gives no heading. Lines are joined by breaks and the text ends in one more, so a
// page without title or content is a single "\n".
std::string page_md(Writer& w, const ExportPage& page) {
  std::vector<std::string> lines;
  std::string title(pm::trim_ws(page.title));
  if (!title.empty()) {
    lines.push_back("# " + escape(one_line(title)));
    lines.emplace_back();
  }
  if (const json* c = pm::content_of(page.doc)) {
    for (auto& l : w.blocks(*c)) lines.push_back(std::move(l));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  out += '\n';
  return out;
}

base::Result<std::string, ConvertError> export_page(const ExportPage& page, const BlobSource& blobs,
                                                    const ExportContext& ctx) {
  // Checked before writing so that an oversized page is refused without building its text. This
  // counts images alone, hence the second check on the finished string.
  if (embedded_size(page.doc, blobs) > kMaxExportBytes) {
    return base::Err(ConvertError::message(std::string(kExportTooLarge)));
  }
  Writer w(blobs, ctx, false);
  std::string out = page_md(w, page);
  if (out.size() > kMaxExportBytes) return base::Err(ConvertError::message(std::string(kExportTooLarge)));
  return out;
}

base::Result<Bytes, ConvertError> export_section(const std::vector<ExportPage>& pages,
                                                 const BlobSource& blobs, const ExportContext& ctx) {
  PageList list(pages);
  return export_section(list, blobs, ctx);
}

base::Result<Bytes, ConvertError> export_section(PageSource& pages, const BlobSource& blobs,
                                                 const ExportContext& ctx) {
  Writer w(blobs, ctx, true);
  const std::size_t count = pages.size();
  // At least two digits, and as many as the count needs: 5 pages give "01", 120 give "001". No
  // page number is longer than the count, so the subtraction below cannot wrap. The numbers also
  // keep pages with equal titles apart.
  std::size_t width = std::max<std::size_t>(2, std::to_string(count).size());
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const ExportPage& page = pages.page(i);
    std::string num = std::to_string(i + 1);
    num.insert(0, width - num.size(), '0');
    entries.emplace_back(num + " " + safe_file_name(page.title) + ".md", page_md(w, page));
  }

  if (entries.empty()) {
    // libzip writes nothing for an archive without entries: the end record
    // alone is the empty archive.
    Bytes empty(22, 0);
    empty[0] = 'P';
    empty[1] = 'K';
    empty[2] = 5;
    empty[3] = 6;
    return empty;
  }
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &zerr);
  if (!out) return base::Err(ConvertError::message(zip_message(&zerr)));
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &zerr);
  if (!za) {
    // A failed open does not take over the source, so it is freed here.
    zip_source_free(out);
    return base::Err(ConvertError::message(zip_message(&zerr)));
  }
  zip_error_fini(&zerr);
  // The archive owns one reference and zip_close gives it up. This second one keeps the buffer
  // readable afterwards and must be freed on each way out below.
  zip_source_keep(out);
  // For failures while za still exists, a failed zip_close included. The message is a copy made
  // before zip_discard frees the archive it came from.
  auto fail = [&](std::string m) {
    zip_discard(za);
    zip_source_free(out);
    return base::Err(ConvertError::message(std::move(m)));
  };
  // libzip does not copy the data here but reads it in zip_close, so entries and the writer's
  // files must stay unchanged until then. Once zip_file_add succeeds the archive owns s; before
  // that it is ours to free.
  auto add = [&](const std::string& name, const void* data, std::size_t len) -> bool {
    zip_source_t* s = zip_source_buffer(za, data, len, 0);
    if (!s) return false;
    zip_int64_t idx = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(s);
      return false;
    }
    auto u = static_cast<zip_uint64_t>(idx);
    // 1980-01-01 00:00:00 and no permissions: equal sections, equal bytes.
    constexpr zip_uint16_t kDosDate = 0x0021;
    return zip_set_file_compression(za, u, ZIP_CM_DEFLATE, 0) == 0 &&
           zip_file_set_dostime(za, u, 0, kDosDate, 0) == 0 &&
           zip_file_set_external_attributes(za, u, 0, ZIP_OPSYS_DOS, 0) == 0;
  };
  for (const auto& [name, text] : entries) {
    if (!add(name, text.data(), text.size())) return fail(zip_strerror(za));
  }
  for (const auto& [path, bytes] : w.files()) {
    if (!add(path, bytes.data(), bytes.size())) return fail(zip_strerror(za));
  }
  if (zip_close(za) != 0) return fail(zip_strerror(za));

  // From here on za is gone, so only our reference to the buffer is left to free.
  auto release = [&](std::string m) {
    zip_source_free(out);
    return base::Err(ConvertError::message(std::move(m)));
  };
  if (zip_source_open(out) != 0) return release(zip_error_strerror(zip_source_error(out)));
  Bytes bytes;
  // The size is found by seeking to the end; the second seek goes back so that the read starts at
  // the first byte.
  if (zip_source_seek(out, 0, SEEK_END) != 0) {
    zip_source_close(out);
    return release(zip_error_strerror(zip_source_error(out)));
  }
  zip_int64_t size = zip_source_tell(out);
  if (size < 0 || zip_source_seek(out, 0, SEEK_SET) != 0) {
    zip_source_close(out);
    return release(zip_error_strerror(zip_source_error(out)));
  }
  bytes.resize(static_cast<std::size_t>(size));
  zip_int64_t got = size == 0 ? 0 : zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  // Catches a read error as well, since that gives a negative count.
  if (got != size) return release("short read of the written archive");
  zip_source_free(out);
  return bytes;
}

// Makes a file name without path separators: "../x" becomes ".._x" and then "_x". A name with
// nothing left, such as "..", gives "Untitled". The cut at 100 counts whole characters, so no
// UTF-8 sequence is split. Different texts can give the same name.
std::string safe_file_name(std::string_view text) {
  std::string s;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = unicode::next_scalar(text, pos);
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        s += '_';
        continue;
      default:
        break;
    }
    if (is_control(c)) {
      s += '_';
    } else {
      s.append(text.substr(start, pos - start));
    }
  }
  std::string_view v = pm::trim_ws(s);
  while (!v.empty() && v.front() == '.') v.remove_prefix(1);
  while (!v.empty() && v.back() == '.') v.remove_suffix(1);
  if (v.empty()) return "Untitled";
  std::size_t p = 0, n = 0;
  while (p < v.size() && n < 100) {
    unicode::next_scalar(v, p);
    ++n;
  }
  return std::string(v.substr(0, p));
}

// Going byte by byte is enough, as the bytes of a longer UTF-8 sequence never equal an ASCII
// character. "a_b" becomes "a\_b".
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': case '`': case '*': case '_': case '[': case ']': case '<': case '>': case '~': case '|':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

// Stops a line of text from being read as a heading, list item, quote or rule: "  - x" becomes "
// \- x" with its indent kept, while "-5" stays as it is. "===" counts because it would turn the
// line above into a heading.
std::string escape_line_start(std::string_view line) {
  std::size_t pos = 0, indent = 0;
  while (pos < line.size()) {
    std::size_t next = pos;
    if (!unicode::is_white_space(unicode::next_scalar(line, next))) break;
    pos = next;
    indent = pos;
  }
  std::string_view ind = line.substr(0, indent), rest = line.substr(indent);
  auto starts = [&](std::string_view p) { return rest.substr(0, p.size()) == p; };
  if (starts("#") || rest == "-" || rest == ">" ||
      (rest.size() >= 2 && (starts("- ") || starts("+ ") || starts(">"))) ||
      (rest.size() >= 3 && (starts("---") || starts("===")))) {
    return std::string(ind) + "\\" + std::string(rest);
  }
  std::size_t d = 0;
  while (d < rest.size() && rest[d] >= '0' && rest[d] <= '9') ++d;
  // The backslash goes after the digits, since Markdown can escape punctuation but not a digit:
  // "12. x" becomes "12\. x". Without the space, as in "1.5", the line is left alone.
  if (d > 0 && rest.size() - d >= 2 && (rest.substr(d, 2) == ". " || rest.substr(d, 2) == ") ")) {
    return std::string(ind) + std::string(rest.substr(0, d)) + "\\" + std::string(rest.substr(d));
  }
  return std::string(line);
}

}  // namespace notes_convert::markdown
