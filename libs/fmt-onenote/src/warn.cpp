/*
 * Collects import warnings, filling parameters into a template and counting repeats instead of
 * listing them again. Two warnings are the same when their finished texts are equal, and the first
 * one's code and parameters are kept.
 */
#include "fmt_onenote/warn.h"

#include "base/utf8.h"

namespace fmt_onenote::warn {

namespace {

// Replaces every "{name}" in `text`; the result stops at the text cap.
void fill(std::string& text, const std::string& name, const std::string& value) {
  const std::string key = "{" + name + "}";
  std::string out;
  std::size_t pos = 0;
  bool cut = false;
  for (;;) {
    std::size_t hit = text.find(key, pos);
    std::string_view piece = std::string_view(text).substr(pos, hit == std::string::npos ? std::string::npos : hit - pos);
    // Copies at most one byte beyond the cap; that extra byte is how an overlong result is
    // detected.
    out.append(piece.substr(0, std::min(piece.size(), kMaxWarningText + 1 - std::min(out.size(), kMaxWarningText + 1))));
    if (out.size() > kMaxWarningText) { cut = true; break; }
    if (hit == std::string::npos) break;
    out.append(std::string_view(value).substr(0, kMaxWarningText + 1 - out.size()));
    if (out.size() > kMaxWarningText) { cut = true; break; }
    pos = hit + key.size();
  }
  if (cut) {
    // Steps back over continuation bytes so that the cut never splits a UTF-8 character, then adds
    // an ellipsis. The result can thus exceed the cap by the ellipsis's three bytes.
    std::size_t end = kMaxWarningText;
    while (end > 0 && base::is_utf8_continuation(static_cast<unsigned char>(out[end]))) --end;
    out.resize(end);
    out += "\xE2\x80\xA6";
  }
  text = std::move(out);
}

}  // namespace

void Warnings::warn(std::string_view code, std::string_view templ,
                    const std::vector<std::pair<std::string, std::string>>& params) {
  std::string text(templ);
  std::map<std::string, std::string> map;
  for (const auto& [name, value] : params) {
    fill(text, name, value);
    map[name] = value;
  }
  auto it = index_.find(text);
  if (it != index_.end()) {
    list_[it->second].count += 1;
    return;
  }
  // The list size is the position the new entry is about to get, so this must come before the
  // push. The text is copied here and moved only afterwards.
  index_.insert({text, list_.size()});
  list_.push_back(ImportWarning{std::string(code), std::move(text), std::move(map), 1});
}

}  // namespace fmt_onenote::warn
