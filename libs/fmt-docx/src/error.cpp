/*
 * Turns package-layer errors into this library's own, renders errors as text, and gathers reader
 * warnings. A warning starts as a template, has its parameters filled in under a length cap, and
 * is then looked up by its finished text, so a repeat raises a counter instead of growing the
 * list. ReaderWarning::line() shows that counter from the second occurrence on.
 */
#include "fmt_docx/error.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace fmt_docx {

Error Error::from_package(fmt_ooxml::Error e) {
  switch (e.kind()) {
    case fmt_ooxml::ErrorKind::Xml: return xml(e.subject(), e.detail());
    case fmt_ooxml::ErrorKind::Malformed: return malformed(e.subject(), e.detail());
    default: return ooxml(std::move(e));
  }
}

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::Ooxml: return ooxml_ ? ooxml_->to_string() : std::string();
    case Kind::Xml: return fmt::format("xml error in {}: {}", first_, second_);
    case Kind::MissingPart: return "missing part: " + first_;
    case Kind::Malformed: return fmt::format("malformed {}: {}", first_, second_);
    case Kind::Invalid: return "invalid document: " + first_;
    case Kind::Io: return "i/o error: " + first_;
  }
  return {};
}

std::string ReaderWarning::line() const {
  if (count < 2) return text;
  return fmt::format("{} ({}x)", text, count);
}

namespace {

// Appends `piece` while `out` stays within the cap; true once it is full.
bool append_capped(std::string& out, std::string_view piece) {
  constexpr std::size_t kMax = Warnings::kMaxText;
  if (out.size() + piece.size() <= kMax) {
    out.append(piece);
    return false;
  }
  // Needs out.size() <= kMax, or the subtraction wraps. Backing up over continuation bytes keeps a
  // UTF-8 character from being split; the ellipsis is added on top of the cap.
  std::size_t room = kMax - out.size();
  while (room > 0 && base::is_utf8_continuation(static_cast<unsigned char>(piece[room]))) --room;
  out.append(piece.substr(0, room));
  out.append("\xE2\x80\xA6");  // …
  return true;
}

std::string capped(std::string_view s) {
  std::string out;
  append_capped(out, s);
  return out;
}

}  // namespace

void Warnings::warn(std::string_view code, std::string_view tmpl, std::vector<WarnParam> params) {
  std::string text(tmpl);
  std::map<std::string, std::string> named;
  bool cut = false;
  for (auto& [name, raw] : params) {
    std::string value = capped(raw);
    // After a cut, later parameters are still recorded in `named` but no longer substituted.
    if (cut) {
      named[std::string(name)] = std::move(value);
      continue;
    }
    std::string key = "{" + std::string(name) + "}";
    std::string out;
    std::size_t at = 0;
    bool full = false;
    while (!full) {
      std::size_t hit = text.find(key, at);
      if (hit == std::string::npos) {
        full = append_capped(out, std::string_view(text).substr(at));
        break;
      }
      full = append_capped(out, std::string_view(text).substr(at, hit - at)) ||
             append_capped(out, value);
      // `at` moves through the old text, not `out`, so a value that contains its own placeholder
      // is not expanded again.
      at = hit + key.size();
    }
    text = std::move(out);
    cut = full;
    named[std::string(name)] = std::move(value);
  }
  // The finished text alone is the key: a repeat keeps the code and parameters of the first
  // occurrence.
  if (auto it = index_.find(text); it != index_.end()) {
    ++list_[it->second].count;
    return;
  }
  index_.emplace(text, list_.size());
  list_.push_back(ReaderWarning{std::string(code), std::move(text), std::move(named), 1});
}

}  // namespace fmt_docx
