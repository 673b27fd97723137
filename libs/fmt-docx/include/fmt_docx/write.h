#pragma once
// The word-processing document into the bytes of a WordprocessingML package.
// A document that came from the reader keeps its theme, settings part and
// separator notes through the context it came with.
#include <array>
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "fmt_docx/error.h"
#include "fmt_docx/read.h"
#include "model_text/document.h"

namespace fmt_docx::write {

base::Result<std::vector<std::uint8_t>, Error> write_with_context(
    const model_text::document::Document& document, const read::DocxContext& context);
base::Result<std::vector<std::uint8_t>, Error> write(const model_text::document::Document& document);

// The settings part: a kept one edited for the three settings the model
// holds, or a generated one; and the two document-property parts.
std::vector<std::uint8_t> with_settings(const std::vector<std::uint8_t>& kept,
                                        const model_text::document::DocumentSettings& settings);
std::vector<std::uint8_t> default_settings_xml(bool even_odd_headers, bool has_footnotes,
                                               bool has_endnotes,
                                               const std::array<std::int32_t, 4>& separator_ids,
                                               const model_text::document::DocumentSettings& settings);
std::vector<std::uint8_t> core_xml(const model_text::properties::CoreProperties& core);
std::vector<std::uint8_t> app_xml(const model_text::document::Document& document);

}  // namespace fmt_docx::write
