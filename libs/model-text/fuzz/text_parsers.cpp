// Feeds outside text to every parser of the word model: colours, field
// instructions, hyperlink fields, table-of-contents switches and link targets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core_model/color.h"
#include "model_text/block.h"
#include "model_text/inline.h"
#include "model_text/link.h"
#include "model_text/style.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)core_model::color::Rgb::from_hex(text);
  if (auto kind = model_text::inline_::FieldKind::parse(text)) (void)kind->instruction();
  if (auto link = model_text::link::Hyperlink::parse_field(text))
    (void)model_text::link::Hyperlink::parse_field(link->field_instruction());
  (void)model_text::block::TocSwitches::parse(text).instruction();
  (void)model_text::link::LinkTarget::from_url(text).href();
  (void)model_text::link::decode(text);
  (void)model_text::style::title_case(text);
  return 0;
}
