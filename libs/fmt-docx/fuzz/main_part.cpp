// The input becomes the main part of a fixed package and, after separator
// bytes, its styles and numbering parts; the package is written and read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fmt_docx/read.h"
#include "fmt_ooxml/package.h"

namespace {

// Six bytes that a corpus entry can contain to reach the optional parts.
constexpr std::string_view kSeparator = "\n@@@@\n";
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fmt_ooxml::PartName;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  // At most two cuts, giving three pieces; a third separator stays inside the last piece as data.
  while (pieces.size() < 2) {
    std::size_t at = in.find(kSeparator);
    if (at == std::string_view::npos) break;
    pieces.push_back(in.substr(0, at));
    in.remove_prefix(at + kSeparator.size());
  }
  // Pushed even when empty, so pieces[0] exists for any input.
  pieces.push_back(in);
  fmt_ooxml::Package pkg;
  auto main = *PartName::new_("/word/document.xml");
  pkg.insert_part(main, "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
                  pieces[0]);
  pkg.package_relationships_mut().add_with_mode(std::string(kRel) + "officeDocument", "word/document.xml", false);
  fmt_ooxml::Relationships rels;
  const char* names[] = {"styles", "numbering"};
  // Piece 1 becomes styles.xml and piece 2 numbering.xml. With no separator neither the part nor
  // its relationship is added, so the reader also meets packages without them.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::string target = std::string(names[i - 1]) + ".xml";
    rels.add_with_mode(std::string(kRel) + names[i - 1], target, false);
    pkg.insert_part(*main.resolve(target), "application/xml", pieces[i]);
  }
  // A fixed picture and an external link give relationship references in the fuzzed XML something
  // to resolve to.
  rels.add_with_mode(std::string(kRel) + "image", "media/a.png", false);
  rels.add_with_mode(std::string(kRel) + "hyperlink", "http://x.example/", true);
  pkg.insert_part(*PartName::new_("/word/media/a.png"), "image/png", std::string_view("png"));
  pkg.set_relationships(main, std::move(rels));
  auto bytes = pkg.write();
  // An input that cannot be packaged ends here, as there is nothing to read.
  if (!bytes) return 0;
  fmt_docx::read::ReadLimits limits;
  // Lowered limits bound the work and memory one input can cost.
  limits.max_items = 200'000;
  limits.xml.max_items = 1'000'000;
  auto r = fmt_docx::read::read_with_context(*bytes, limits);
  // Formatting the error puts the message code under test as well.
  if (!r) (void)r.error().to_string();
  return 0;
}
