#pragma once
// The page of a section; the document's default page setup has this type too.
#include <optional>
#include <string>

#include "core_model/units.h"

namespace model_text::page {

using core_model::units::Twips;

struct PageSetup {
  Twips width;
  Twips height;
  Twips top;
  Twips right;
  Twips bottom;
  Twips left;
  Twips header;
  Twips footer;
  bool landscape = false;
  // Plain text of the default header and footer: lines joined by "\n",
  // a page number written "{PAGE}".
  std::optional<std::string> header_text;
  std::optional<std::string> footer_text;

  bool operator==(const PageSetup&) const = default;
};

}  // namespace model_text::page
