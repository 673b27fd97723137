#pragma once
// The Word reader's one error type and its warning collector. Warnings are
// merged by their filled text, so a repeated drop reads as one line with a count.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/hash_map.h"
#include "fmt_ooxml/error.h"

namespace fmt_docx {

class Error {
 public:
  enum class Kind { Ooxml, Xml, MissingPart, Malformed, Invalid, Io };

  static Error ooxml(fmt_ooxml::Error e) { return Error(Kind::Ooxml, std::move(e), {}, {}); }
  static Error xml(std::string part, std::string message) {
    return Error(Kind::Xml, std::nullopt, std::move(part), std::move(message));
  }
  static Error missing_part(std::string text) {
    return Error(Kind::MissingPart, std::nullopt, std::move(text), {});
  }
  static Error malformed(std::string part, std::string message) {
    return Error(Kind::Malformed, std::nullopt, std::move(part), std::move(message));
  }
  static Error invalid(std::string message) {
    return Error(Kind::Invalid, std::nullopt, std::move(message), {});
  }
  static Error io(std::string message) { return Error(Kind::Io, std::nullopt, std::move(message), {}); }
  // A package-layer error met while parsing a part: its Xml and Malformed
  // become ours, anything else is wrapped.
  static Error from_package(fmt_ooxml::Error e);

  Kind kind() const { return kind_; }
  const std::optional<fmt_ooxml::Error>& ooxml_error() const { return ooxml_; }
  // Xml/Malformed: the part. MissingPart/Invalid/Io: the text.
  const std::string& subject() const { return first_; }
  const std::string& detail() const { return second_; }

  std::string to_string() const;
  bool operator==(const Error& o) const {
    return kind_ == o.kind_ && ooxml_ == o.ooxml_ && first_ == o.first_ && second_ == o.second_;
  }

 private:
  Error(Kind k, std::optional<fmt_ooxml::Error> e, std::string a, std::string b)
      : kind_(k), ooxml_(std::move(e)), first_(std::move(a)), second_(std::move(b)) {}
  Kind kind_;
  std::optional<fmt_ooxml::Error> ooxml_;
  std::string first_;
  std::string second_;
};

struct ReaderWarning {
  std::string code;
  std::string text;
  std::map<std::string, std::string> params;
  std::uint64_t count = 1;

  bool operator==(const ReaderWarning&) const = default;
  std::string line() const;
};

using WarnParam = std::pair<std::string_view, std::string>;

class Warnings {
 public:
  // A filled text stops at this many bytes (at a character boundary, then
  // "…"), so values holding later placeholders cannot multiply one another.
  static constexpr std::size_t kMaxText = 65536;

  void warn(std::string_view code, std::string_view tmpl, std::vector<WarnParam> params = {});
  const std::vector<ReaderWarning>& list() const { return list_; }
  std::vector<ReaderWarning> into_warnings() && { return std::move(list_); }

 private:
  std::vector<ReaderWarning> list_;
  base::HashMap<std::string, std::size_t> index_;
};

}  // namespace fmt_docx
