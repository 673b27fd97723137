#pragma once
// The styles part into the model's style sheet (only what the part holds).
#include <string_view>

#include "base/result.h"
#include "fmt_docx/error.h"
#include "fmt_ooxml/xml.h"
#include "model_text/style.h"

namespace fmt_docx::styles {

base::Result<model_text::style::StyleSheet, Error> read_styles(
    std::string_view bytes, std::string_view part, Warnings& warnings,
    const fmt_ooxml::xml::ParseLimits& limits = {});

}  // namespace fmt_docx::styles
