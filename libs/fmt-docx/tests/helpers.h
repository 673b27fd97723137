#pragma once
// Minimal packages around XML snippets, for the table tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fmt_docx/read.h"

namespace fmt_docx::test {
using read::ReadResult;
}

namespace fmt_docx::test {

inline constexpr const char* kW =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:wpg=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";

// One part related to the main part; relationships get rId1, rId2, ... in order.
struct Related {
  std::string type;  // final segment: "styles", "header", "image", "hyperlink", ...
  std::string target;
  std::string content_type;
  std::string data;  // empty with `no_part` for a relationship without a part
  bool external = false;
  bool no_part = false;
};

struct Spec {
  std::string body;  // inner XML of w:body
  std::vector<Related> related;
  std::string main_type =
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
  std::vector<std::pair<std::string, std::string>> extra_parts;  // name, content type (xml data "<x/>")
  bool raw_document = false;  // `body` is the whole main part
};

std::vector<std::uint8_t> make_docx(const Spec& spec);
// The document part text around a body.
std::string doc_xml(const std::string& body);
std::string wrap(const char* root, const std::string& inner);

}  // namespace fmt_docx::test

namespace fmt_docx::test {
// A short text form of blocks, for expectations: one line per block.
std::string describe(const std::vector<model_text::block::Block>& blocks);
std::string describe_inlines(const std::vector<model_text::inline_::Inline>& content);
// Reads a package made from `spec`; fails the test on an error.
ReadResult read_ok(const Spec& spec);
std::string joined(const std::vector<std::string>& lines);
}  // namespace fmt_docx::test
