/*
 * Reads package bytes in one call into a document, a context and the warnings gathered on the way,
 * or stops with an Error. The context travels beside the document because the model has no place
 * for its contents; a caller that wants them kept must hand both to write_with_context. Limits
 * bound the work at three levels: opening the package, parsing XML and building document items.
 */
#pragma once
// A WordprocessingML package (.docx or .dotx) into the word-processing
// document, with the side data a later write puts back and the warnings for
// what the model cannot hold.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core_model/theme.h"
#include "fmt_docx/error.h"
#include "fmt_docx/numbering.h"
#include "fmt_ooxml/package.h"
#include "fmt_ooxml/xml.h"
#include "model_text/document.h"

namespace fmt_docx::read {

inline constexpr std::string_view kTemplateContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";

struct DocxContext {
  std::vector<numbering::NumInstance> num_instances;
  std::optional<std::vector<std::uint8_t>> theme_xml;
  std::optional<core_model::theme::Theme> theme;
  std::optional<std::vector<std::uint8_t>> settings_xml;
  std::optional<std::pair<std::int32_t, std::int32_t>> footnote_separators;
  std::optional<std::pair<std::int32_t, std::int32_t>> endnote_separators;
  // The trailing underscore is there because "template" is a keyword.
  bool template_ = false;
};

struct ReadLimits {
  fmt_ooxml::OpenLimits open;
  fmt_ooxml::xml::ParseLimits xml;
  std::uint64_t max_items = 8'000'000;
};

struct ReadResult {
  model_text::document::Document document;
  DocxContext context;
  std::vector<std::string> lines;
  std::vector<ReaderWarning> warnings;
};

base::Result<ReadResult, Error> read_with_context(std::span<const std::uint8_t> bytes,
                                                  const ReadLimits& limits);
// Uses the default limits; callers with input of unknown size can pass tighter ones, as the fuzz
// target does with 200'000 items.
inline base::Result<ReadResult, Error> read_with_context(std::span<const std::uint8_t> bytes) {
  return read_with_context(bytes, ReadLimits{});
}

}  // namespace fmt_docx::read
