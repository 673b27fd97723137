#pragma once
// Reader objects to the OneNote model; never fails, every loss is a warning.
#include <optional>
#include <vector>

#include "fmt_onenote/map.h"
#include "fmt_onenote/model.h"
#include "fmt_onenote/warn.h"
#include "onenote_reader/objects.h"

namespace fmt_onenote::convert {

namespace rd = onenote_reader;

// Text box items deeper than this are dropped.
inline constexpr std::size_t kMaxOutlineDepth = 64;
// Ink groups deeper than this contribute nothing.
inline constexpr std::size_t kMaxInkDepth = 64;

struct Ctx {
  warn::Warnings& warnings;
  std::vector<model::PageItem> drawings;
};

model::OneSection section(const rd::Section& s, warn::Warnings& w);
std::vector<model::NotebookItem> entries(const std::vector<rd::NotebookEntry>& e, warn::Warnings& w);
model::OnePage page(const rd::Page& p, warn::Warnings& w);
void items(const std::vector<rd::OutlineItem>& items, std::size_t depth, std::vector<model::Block>& out, Ctx& ctx);
void element(const rd::OutlineElement& el, std::size_t depth, std::vector<model::Block>& out, Ctx& ctx);
map::RunStyle style(const rd::Styling& s);
void report(const std::vector<rd::Report>& reports, warn::Warnings& w);
std::optional<model::ImageData> image_data(const rd::Picture& p, warn::Warnings& w);
std::optional<std::vector<std::uint8_t>> file_data(const rd::AttachedFile& f, warn::Warnings& w);
std::optional<model::PageItem> ink_item(const rd::Ink& ink, bool with_frame);
void collect_strokes(const rd::Ink& ink, std::size_t depth, std::vector<map::RawStroke>& out);
model::Tag tag(const rd::NoteTag& t);

}  // namespace fmt_onenote::convert
