/*
 * Builds drawings of the various kinds, maps preset dash names to line styles, and walks or
 * destroys trees of nested drawings. The factories share one base that sets identity, size and a
 * thin line, then add what their kind needs. Groups and canvases own their members by value in
 * children, which is what makes a drawing a tree.
 */
#include "model_text/drawing.h"

namespace model_text::drawing {

// Several names share one style, so the original name can't be recovered: "sysDashDotDot" and
// "dashDot" both give DashDot. Any name not listed, including an empty one, falls back to Dash.
LineDash from_prst(std::string_view name) {
  if (name == "solid") return LineDash::Solid;
  if (name == "dot" || name == "sysDot") return LineDash::Dot;
  if (name == "sysDash") return LineDash::SysDash;
  if (name == "dashDot" || name == "sysDashDot" || name == "sysDashDotDot") return LineDash::DashDot;
  if (name == "lgDash") return LineDash::LongDash;
  if (name == "lgDashDot" || name == "lgDashDotDot") return LineDash::LongDashDot;
  return LineDash::Dash;
}

namespace {

Drawing plain(block::NodeId id, DrawingKind kind, Emu width, Emu height) {
  Drawing d;
  d.id = id;
  d.kind = kind;
  d.width = width;
  d.height = height;
  // A point is 12700 EMU, so this default is 0.75 pt; shape() raises it to 1 pt.
  d.line.width = Emu(9525);
  return d;
}

}  // namespace

Drawing Drawing::shape(block::NodeId id, std::string geometry, Emu width, Emu height) {
  using core_model::color::ThemeColorSlot;
  Drawing d = plain(id, DrawingKind::Shape, width, height);
  d.geometry = std::move(geometry);
  d.fill.solid = Color::themed(ThemeColorSlot::Accent1, 0);
  d.line.color = Color::themed(ThemeColorSlot::Accent1, -0.5);
  d.line.width = Emu(12700);
  d.style_color = Color::themed(ThemeColorSlot::Lt1, 0);
  return d;
}

Drawing Drawing::group(block::NodeId id, Emu width, Emu height, std::vector<Drawing> children) {
  Drawing d = plain(id, DrawingKind::Group, width, height);
  d.children = std::move(children);
  return d;
}

Drawing Drawing::canvas(block::NodeId id, Emu width, Emu height, std::vector<Drawing> children) {
  Drawing d = plain(id, DrawingKind::Canvas, width, height);
  d.children = std::move(children);
  return d;
}

Drawing Drawing::picture_of(block::NodeId id, MediaId media, Emu width, Emu height) {
  Drawing d = plain(id, DrawingKind::Picture, width, height);
  d.picture = DrawingPicture{PictureFormat{}, media};
  return d;
}

// Flattens the tree into a list so that deep groups don't recurse on the stack. Each drawing taken
// from the list gives up its children before it is destroyed, so its destructor returns at the
// first line.
Drawing::~Drawing() {
  if (children.empty()) return;
  std::vector<Drawing> pending = std::move(children);
  children.clear();
  while (!pending.empty()) {
    Drawing d = std::move(pending.back());
    pending.pop_back();
    for (auto& c : d.children) pending.push_back(std::move(c));
    d.children.clear();
  }
}

namespace {

void walk_at(Drawing& d, const std::function<void(Drawing&)>& visit, int depth) {
  // Parents are visited before members, and the loop reads children only afterwards, so it follows
  // the list as the visitor leaves it. A drawing at depth kMaxNesting is still visited, but its
  // members are not.
  visit(d);
  if (depth >= kMaxNesting) return;
  for (auto& child : d.children) walk_at(child, visit, depth + 1);
}

}  // namespace

void Drawing::walk_mut(const std::function<void(Drawing&)>& visit) { walk_at(*this, visit, 0); }

}  // namespace model_text::drawing
