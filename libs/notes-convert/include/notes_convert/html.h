#pragma once
// HTML in (files and pastes, parsed by the HTML5 rules into a small tree of
// our own) and out (one self-contained document per page or section).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "notes_convert/convert.h"
#include "notes_convert/pm.h"

namespace notes_convert::html {

struct QualName {
  std::string ns;  // "", "svg", "math", "xlink", "xml", "xmlns"
  std::string local;
  std::string prefix;
};

struct Attr {
  QualName name;
  std::string value;
};

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Node {
  enum class Kind { Document, Element, Text, Comment };

  Kind kind = Kind::Document;
  std::weak_ptr<Node> parent;
  std::vector<NodePtr> children;
  QualName name;             // elements
  std::vector<Attr> attrs;   // elements
  NodePtr template_contents; // template elements
  std::string text;          // text nodes

  Node() = default;
  explicit Node(Kind k) : kind(k) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Releases the subtree without recursing over its depth.
  ~Node();

  bool is_element(std::string_view local) const {
    return kind == Kind::Element && name.local == local;
  }
};

inline constexpr std::array<std::string_view, 31> DROPPED_ELEMENTS = {
    "script", "style", "head", "title", "meta", "link", "iframe", "frame",
    "frameset", "object", "embed", "applet", "noscript", "template", "svg", "math",
    "canvas", "video", "audio", "source", "track", "form", "button", "select",
    "textarea", "option", "dialog", "base", "noembed", "noframes", "portal"};
bool is_dropped(std::string_view local);

inline constexpr std::string_view kTooComplex =
    "the HTML is nested too deeply or too repetitive to import";

// Parse limits: depth and attributes per element, and element clones (each
// counting 1 plus its attributes) per document.
inline constexpr unsigned kMaxTreeDepth = 1000;
inline constexpr int kMaxAttributes = 1000;
inline constexpr long kMaxClones = 1000000;

// Beyond a bound the HTML is parsed once more in a simplified form
// (`simplify`), and `simplified` is set; the parse fails only when even its
// text alone cannot be parsed.
base::Result<NodePtr, ConvertError> parse(std::string_view html, bool* simplified = nullptr);

// The simplified form: tags opened beyond `max_depth` levels are removed
// (their text stays), tags with too many attributes lose them, formatting
// tags go when `drop_formatting`, and `text_only` keeps nothing but the text
// and line breaks. Dropped elements and their content stay dropped.
inline constexpr std::size_t kSimplifiedDepth = 500;
struct SimplifyOptions {
  std::size_t max_depth = kSimplifiedDepth;
  bool drop_formatting = false;
  bool text_only = false;
};
std::string simplify(std::string_view html, const SimplifyOptions& options);
NodePtr find(const NodePtr& node, std::string_view local);
std::optional<std::string> get_attr(const Node& node, std::string_view local);
std::string raw_text(const Node& node);
std::string text_of(const Node& node);
std::optional<std::string> title_of(std::string_view html);
pm::Nodes non_empty(pm::Nodes blocks);
bool safe_token(std::string_view text);
void detach(const NodePtr& node);

// Import: pasted HTML, and a file's bytes with the document title.
base::Result<Converted<pm::Nodes>, ConvertError> import(std::string_view html,
                                                         const ExportContext& ctx);
struct ImportedFile {
  Converted<pm::Nodes> converted;
  std::optional<std::string> title;
};
base::Result<ImportedFile, ConvertError> import_bytes(std::span<const std::uint8_t> bytes,
                                                      const ExportContext& ctx);

// The shortened form of a URL or name quoted in a warning.
std::string short_(std::string_view text);
std::optional<bool> find_checkbox(const Node& node);

// Export.
std::string esc(std::string_view text);
base::Result<std::string, ConvertError> export_page(const ExportPage& page, const BlobSource& blobs,
                                                    const ExportContext& ctx);
base::Result<std::string, ConvertError> export_section(std::string_view name,
                                                       const std::vector<ExportPage>& pages,
                                                       const BlobSource& blobs,
                                                       const ExportContext& ctx);
base::Result<std::string, ConvertError> export_section(std::string_view name, PageSource& pages,
                                                       const BlobSource& blobs,
                                                       const ExportContext& ctx);

}  // namespace notes_convert::html
