#pragma once
// What every conversion returns and what every export is given.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "notes_convert/tags.h"
#include "notes_convert/warn.h"

namespace notes_convert {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// One picture or file: id is the SHA-256 of the bytes in lower-case hex.
struct Blob {
  std::string id;
  std::string mime;
  Bytes bytes;
};

template <class T>
struct Converted {
  T value;
  std::vector<Blob> blobs;
  std::vector<warn::ConvertWarning> warnings;
};

class ConvertError {
 public:
  enum class Kind { OneNote, Docx, NotUtf8, Message };

  static ConvertError onenote(std::string reader_text) { return {Kind::OneNote, std::move(reader_text)}; }
  static ConvertError docx(std::string reader_text) { return {Kind::Docx, std::move(reader_text)}; }
  static ConvertError not_utf8() { return {Kind::NotUtf8, {}}; }
  static ConvertError message(std::string text) { return {Kind::Message, std::move(text)}; }

  Kind kind() const { return kind_; }
  std::string to_string() const;
  bool operator==(const ConvertError&) const = default;

 private:
  ConvertError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

// One page handed to an exporter; `doc` is its editor JSON "doc" node.
struct ExportPage {
  std::string title;
  json doc;
  std::uint8_t level = 0;
};

// The pages of a section export, asked for once each in order, so that a
// source can make each page only when it is written and drop it after.
class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual std::size_t size() const = 0;
  // The page at `i`, valid until the next call; `i` never goes back.
  virtual const ExportPage& page(std::size_t i) = 0;
};

// Pages that are all already there.
class PageList final : public PageSource {
 public:
  explicit PageList(const std::vector<ExportPage>& pages) : pages_(pages) {}
  std::size_t size() const override { return pages_.size(); }
  const ExportPage& page(std::size_t i) override { return pages_[i]; }

 private:
  const std::vector<ExportPage>& pages_;
};

// The bytes of a blob by its id; the pointer stays valid for the export.
class BlobSource {
 public:
  virtual ~BlobSource() = default;
  virtual const Bytes* blob(std::string_view id) const = 0;
};

// The tag definitions and the page lookup (title to id for imports, id to
// title for exports) of one conversion.
using ExportContext = tags::TagCatalog;

// The largest HTML or single-page Markdown export.
inline constexpr std::uint64_t kMaxExportBytes = 512ull << 20;
inline constexpr std::string_view kExportTooLarge = "the export is larger than 512 MiB";

}  // namespace notes_convert
