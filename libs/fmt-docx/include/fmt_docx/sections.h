#pragma once
// One w:sectPr into a section; header and footer references are returned for
// the reader entry to resolve.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fmt_docx/error.h"
#include "fmt_ooxml/xml.h"
#include "model_text/section.h"

namespace fmt_docx::sections {

using model_text::section::HeaderSlot;
using model_text::section::Section;

struct HeaderReference {
  bool footer = false;
  HeaderSlot slot = HeaderSlot::Default;
  std::string id;
  bool operator==(const HeaderReference&) const = default;
};

model_text::page::PageSetup default_page();
std::pair<Section, std::vector<HeaderReference>> read_sect_pr(const fmt_ooxml::xml::El& sect_pr,
                                                              std::uint32_t index,
                                                              Warnings& warnings);

}  // namespace fmt_docx::sections
