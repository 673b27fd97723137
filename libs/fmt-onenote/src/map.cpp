/*
 * Translates raw OneNote values into the model's own: styled text into runs, ink points into
 * scaled strokes, and style ids, tag shapes and list formats into named kinds. The functions share
 * no state and report nothing; input they don't recognise ends in a fallback value or an empty
 * optional. For ink, the minimum corner found by ink_extent can be handed to ink_strokes, which
 * subtracts it from the points.
 */
#include "fmt_onenote/map.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "unicode/unicode.h"

namespace fmt_onenote::map {

using model::Color;
using model::NoteTagKind;
using model::NoteTagKindName;

// Style i ends at indices[i] and the next one starts there; the last style runs to the end of the
// text. Indices and link ranges count UTF-16 units while the text is UTF-8, so the offsets go
// through a lookup table before cutting.
std::vector<model::Run> build_runs(std::string_view text, const std::vector<std::uint32_t>& indices,
                                   const std::vector<RunStyle>& styles, const RunStyle& paragraph,
                                   const std::vector<LinkRange>& links) {
  // Byte position of the character holding each UTF-16 offset; [n] is the end.
  std::vector<std::size_t> at;
  at.reserve(text.size() + 1);
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t c = unicode::next_scalar(text, pos);
    at.push_back(start);
    // A character beyond the BMP takes two UTF-16 units, so it gets two entries with the same byte
    // position. For "aé😀b" the table is 0, 1, 3, 3, 7 and then the end, 8; a cut at offset 3,
    // inside the pair, moves back to byte 3.
    if (c >= 0x10000) at.push_back(start);
  }
  const std::size_t n = at.size();
  at.push_back(text.size());
  auto byte_of = [&](std::size_t off) { return off >= n ? text.size() : at[off]; };

  struct Span {
    std::size_t start, end;
    const RunStyle* style;
  };
  std::vector<Span> spans;
  if (styles.empty()) {
    spans.push_back({0, n, &paragraph});
  } else {
    std::size_t start = 0;
    for (std::size_t i = 0; i < styles.size(); ++i) {
      std::size_t end = n;
      // A missing or too large index is clamped to the end of the text.
      if (i + 1 < styles.size()) end = std::min<std::size_t>(i < indices.size() ? indices[i] : n, n);
      // Spans must never run backwards: with indices 3 and 1 the second span becomes 3 to 3, and
      // the third starts at 3 again.
      end = std::max(end, start);
      spans.push_back({start, end, &styles[i]});
      start = end;
    }
  }
  std::vector<model::Run> out;
  for (const auto& s : spans) {
    if (s.start == s.end || s.style->hidden) continue;
    std::size_t b0 = byte_of(s.start), b1 = byte_of(s.end);
    // A span lying wholly inside one surrogate pair has equal byte positions and yields nothing;
    // the character goes to the span that follows.
    if (b1 <= b0) continue;
    model::Run run;
    run.text = std::string(text.substr(b0, b1 - b0));
    // Only the span's start decides its link, and the first matching range wins. A range that
    // begins later in the span neither splits nor links it.
    for (const auto& l : links)
      if (l.start <= s.start && s.start < l.end) {
        run.link = l.href;
        break;
      }
    const RunStyle& st = *s.style;
    // Font, size and colours fall back to the paragraph's style when the run leaves them unset.
    // The flags below have no unset state here, so they come from the run's style alone.
    run.font = st.font ? st.font : paragraph.font;
    auto half = st.size ? st.size : paragraph.size;
    // Sizes arrive in half units: 22 becomes 11.
    if (half) run.size = static_cast<float>(*half) * 0.5f;
    run.color = st.color ? st.color : paragraph.color;
    run.highlight = st.highlight ? st.highlight : paragraph.highlight;
    run.bold = st.bold;
    run.italic = st.italic;
    run.underline = st.underline;
    run.strikethrough = st.strikethrough;
    run.superscript = st.superscript;
    run.subscript = st.subscript;
    // The comparison is with the last run kept, so two equal runs also merge when a hidden span
    // lay between them.
    if (!out.empty() && out.back().same_format(run)) out.back().text += run.text;
    else out.push_back(std::move(run));
  }
  return out;
}

// A known extension wins without a look at the bytes; an unknown or absent one falls through to
// the signature checks.
std::string image_mime(std::optional<std::string_view> extension, const std::vector<std::uint8_t>& b) {
  if (extension) {
    std::string e(*extension);
    // Leading dots go, so ".PNG" and "..jpe" both match. A name of nothing but dots becomes empty
    // and matches no entry.
    e.erase(0, e.find_first_not_of('.'));
    for (char& c : e)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static const std::pair<const char*, const char*> table[] = {
        {"png", "image/png"},  {"jpg", "image/jpeg"},   {"jpe", "image/jpeg"},   {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},  {"bmp", "image/bmp"},    {"tif", "image/tiff"},   {"tiff", "image/tiff"},
        {"svg", "image/svg+xml"}, {"emf", "image/emf"}, {"wmf", "image/wmf"},    {"webp", "image/webp"},
    };
    for (const auto& [ext, mime] : table)
      if (e == ext) return mime;
  }
  const std::size_t n = b.size();
  auto starts = [&](std::size_t at, const char* sig, std::size_t len) {
    return n >= at + len && std::memcmp(b.data() + at, sig, len) == 0;
  };
  if (n > 7 && starts(0, "\x89PNG\r\n\x1A\n", 8)) return "image/png";
  // Two bytes are enough for "BM", so that case is settled before the longer signatures are tried.
  if (n < 3) return n == 2 && starts(0, "BM", 2) ? "image/bmp" : "application/octet-stream";
  if (starts(0, "\xFF\xD8\xFF", 3)) return "image/jpeg";
  if (n >= 6 && (starts(0, "GIF87a", 6) || starts(0, "GIF89a", 6))) return "image/gif";
  if (starts(0, "BM", 2)) return "image/bmp";
  if (n <= 3) return "application/octet-stream";
  if (starts(0, "II*\0", 4) || starts(0, "MM\0*", 4)) return "image/tiff";
  if (n > 11 && starts(0, "RIFF", 4) && starts(8, "WEBP", 4)) return "image/webp";
  // The last signature byte is at offset 43, hence at least 44 bytes; the leading 1, 0, 0, 0 is
  // required too.
  if (n > 43 && !starts(0, "RIFF", 4) && b[0] == 1 && b[1] == 0 && b[2] == 0 && b[3] == 0 && starts(40, " EMF", 4))
    return "image/emf";
  if (starts(0, "\xD7\xCD\xC6\x9A", 4)) return "image/wmf";
  return "application/octet-stream";
}

// Returns nothing when no stroke has a finite point, so callers must handle an absent extent.
std::optional<Extent> ink_extent(const std::vector<RawStroke>& strokes) {
  std::optional<Extent> e;
  for (const auto& s : strokes)
    for (const auto& [x, y] : s.points) {
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      // The first finite point seeds all four bounds, which keeps zero from leaking into the box.
      if (!e) e = Extent{x, y, x, y};
      e->min_x = std::min(e->min_x, x);
      e->min_y = std::min(e->min_y, y);
      e->max_x = std::max(e->max_x, x);
      e->max_y = std::max(e->max_y, y);
    }
  return e;
}

// Moves the points so that the given corner becomes the origin, then scales 2540 input units to 72
// output units. Strokes without points are left out, so output positions need not match input
// positions.
std::vector<model::InkStroke> ink_strokes(const std::vector<RawStroke>& strokes, float min_x, float min_y) {
  std::vector<model::InkStroke> out;
  for (const auto& s : strokes) {
    if (s.points.empty()) continue;
    model::InkStroke st;
    st.points.reserve(s.points.size());
    for (const auto& [x, y] : s.points)
      st.points.push_back({(x - min_x) * 72.0f / 2540.0f, (y - min_y) * 72.0f / 2540.0f, std::nullopt});
    // Thin strokes are raised to 0.25: a width of 1 would scale to about 0.03.
    st.width = std::max(s.width * 72.0f / 2540.0f, 0.25f);
    st.highlighter = (s.transparency && *s.transparency != 0) || (s.pen_tip && *s.pen_tip == 1);
    if (s.color) {
      // The lowest byte is the first component: 0x00336699 becomes 0x99, 0x66, 0x33. The top byte
      // is ignored.
      st.color = Color{static_cast<std::uint8_t>(*s.color & 0xFF), static_cast<std::uint8_t>((*s.color >> 8) & 0xFF),
                       static_cast<std::uint8_t>((*s.color >> 16) & 0xFF)};
    }
    out.push_back(std::move(st));
  }
  return out;
}

std::optional<std::string> style_name(const std::optional<std::string>& style_id) {
  if (!style_id) return std::nullopt;
  std::string id(unicode::trim(*style_id));
  for (char& c : id)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Keeps the digit and replaces the letter, so " H6 " gives "heading6", while "h7" is not
  // recognised.
  if (id.size() == 2 && id[0] == 'h' && id[1] >= '1' && id[1] <= '6') return "heading" + id.substr(1);
  if (id == "pagetitle") return "title";
  if (id == "code") return "code";
  if (id == "blockquote") return "quote";
  if (id == "cite") return "citation";
  return std::nullopt;
}

// A check box shape need not map to the to-do kind: 12 passes here, but tag_kind has no case for
// it.
bool is_check_box(std::uint16_t s) {
  return (s >= 1 && s <= 12) || s == 28 || s == 30 || s == 32 || s == 48 || s == 50 || s == 52 || s == 69 ||
         s == 71 || s == 73 || (s >= 94 && s <= 99);
}

// The label decides first and the shape only if the label is unknown: "To-Do" with shape 50 is a
// to-do, and so is "Books" with shape 1. Only the Custom kind carries text, trimmed but in its
// original case.
NoteTagKind tag_kind(std::string_view label, std::uint16_t shape) {
  std::string trimmed(unicode::trim(label));
  std::string lower = unicode::to_lower(trimmed);
  // Entries must be lower case, because they are compared with the lowered label.
  static const std::pair<const char*, NoteTagKindName> labels[] = {
      {"todo", NoteTagKindName::todo},           {"to do", NoteTagKindName::todo},
      {"to-do", NoteTagKindName::todo},          {"important", NoteTagKindName::important},
      {"question", NoteTagKindName::question},   {"idea", NoteTagKindName::idea},
      {"critical", NoteTagKindName::critical},   {"contact", NoteTagKindName::contact},
      {"address", NoteTagKindName::address},     {"phone", NoteTagKindName::phone},
      {"phone number", NoteTagKindName::phone},  {"remember for later", NoteTagKindName::remember},
      {"definition", NoteTagKindName::definition}, {"highlight", NoteTagKindName::highlight},
  };
  for (const auto& [l, k] : labels)
    if (lower == l) return {k, {}};
  switch (shape) {
    case 1: case 2: case 3: return {NoteTagKindName::todo, {}};
    case 13: return {NoteTagKindName::important, {}};
    case 15: return {NoteTagKindName::question, {}};
    case 17: return {NoteTagKindName::critical, {}};
    case 18: case 118: return {NoteTagKindName::contact, {}};
    case 21: return {NoteTagKindName::idea, {}};
    case 23: return {NoteTagKindName::address, {}};
    case 109: case 110: return {NoteTagKindName::phone, {}};
    default: return {NoteTagKindName::Custom, trimmed};
  }
}

model::ListInfo list_info(const std::u32string& format, std::optional<std::int32_t> restart) {
  model::ListInfo out;
  out.restart = restart;
  if (!format.empty() && format[0] == 0xFFFD) {
    out.ordered = true;
    // The character after the U+FFFD marker is itself the number format if it is below 5; a larger
    // or missing one gives 5.
    out.number_format = format.size() > 1 && format[1] < 5 ? static_cast<std::uint8_t>(format[1]) : 5;
    return out;
  }
  out.ordered = false;
  out.number_format = 255;
  std::string bullet;
  for (char32_t c : format)
    if (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)) unicode::append_utf8(bullet, c);
  out.bullet = bullet.empty() ? std::string("\xE2\x80\xA2") : bullet;
  return out;
}

}  // namespace fmt_onenote::map
