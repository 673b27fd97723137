// The OneNote page conversion beside reading the section it comes from, and
// one wide page at two sizes.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "fmt_onenote/read.h"
#include "notes_convert/onenote.h"
#include "onenote_reader/one_ids.h"

namespace {

using namespace notes_convert;

// ---- OneNote.

using namespace onenote_fixture;
namespace op = onenote_reader::prop;

// As the OneNote reader's own benchmark builds it.
Fixture large_section(int pages) {
  SectionBuilder sb;
  // The namespace is spelled out because notes_convert has a Bytes too, and both namespaces are
  // opened above.
  onenote_fixture::Bytes picture(20000);
  // The cast keeps the low eight bits: index 9 gives 279, stored as 23.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 31);
  // These three bytes are how a JPEG begins, in keeping with the .jpg name given below.
  picture[0] = 0xFF;
  picture[1] = 0xD8;
  picture[2] = 0xFF;
  for (int n = 0; n < pages; ++n) {
    auto& pg = sb.page("Page " + std::to_string(n));
    Props bold;
    bold.flag(op::kBold).text(op::kFont, "Calibri").uint(op::kFontSize, 22);
    Props plain;
    plain.text(op::kFont, "Calibri").uint(op::kFontSize, 22);
    // Numbers of the elements made so far. Contents are built first, and the outline then takes
    // them by number in this order.
    std::vector<std::uint32_t> els;
    for (int k = 0; k < 20; ++k)
      els.push_back(pg.element({pg.paragraph({{u"Some bold words ", bold},
                                              {u"and a longer stretch of plain text that follows them.", plain}})}));
    std::vector<std::vector<std::vector<std::uint32_t>>> rows;
    // A table of three rows by three cells, each cell holding one element of text.
    for (int r = 0; r < 3; ++r) {
      rows.emplace_back();
      for (int c = 0; c < 3; ++c) rows.back().push_back({pg.element({pg.text("cell text")})});
    }
    els.push_back(pg.element({pg.table(rows)}));
    pg.place(pg.outline(els, Props().f32(op::kOffsetHoriz, 1).f32(op::kOffsetVert, 1)));
    pg.place(pg.picture(picture, ".jpg", Props().f32(op::kOffsetHoriz, 2).f32(op::kOffsetVert, 9)));
  }
  return sb.fixture();
}

const onenote_fixture::Bytes& section_bytes() {
  // Building and packaging the 300 pages happens once, on first use.
  static const onenote_fixture::Bytes b = write_packaged(large_section(300));
  return b;
}

void BM_OneNoteReadBaseline(benchmark::State& st) {
  std::optional<decltype(fmt_onenote::read_section(section_bytes(), "Large.one"))> r;
  for (auto _ : st) {
    r = fmt_onenote::read_section(section_bytes(), "Large.one");
    benchmark::DoNotOptimize(r);
    st.PauseTiming();
    // Releases the section while the clock is stopped, and leaves nothing for the next assignment
    // to free.
    r.reset();
    st.ResumeTiming();
  }
}
BENCHMARK(BM_OneNoteReadBaseline)->Unit(benchmark::kMillisecond);

void BM_OneNotePages(benchmark::State& st) {
  const auto section = fmt_onenote::read_section(section_bytes(), "Large.one").value().value;
  onenote::OneNoteContext ctx;
  for (auto _ : st) {
    st.PauseTiming();
    // The conversion takes each page by move, so every iteration needs a fresh copy, made outside
    // the timing.
    auto copy = section;
    st.ResumeTiming();
    // This pass over the text blocks is timed too. It has to come before the loop below, which
    // moves the pages away.
    onenote::custom_tags::Collector tags;
    for (const auto& p : copy.pages)
      for (const auto& item : p.items)
        if (const auto* text = std::get_if<fmt_onenote::model::PageItem::Text>(&item.value))
          for (const auto& b : text->blocks) onenote::custom_tags::walk(b, tags);
    std::vector<Converted<PageContent>> out;
    // Room for all pages at once, so growing the vector does not add to the time.
    out.reserve(copy.pages.size());
    for (auto& p : copy.pages) out.push_back(onenote::page(std::move(p), ctx));
    benchmark::DoNotOptimize(out);
    // The results and the section copy are released outside the timing.
    st.PauseTiming();
    out.clear();
    copy = {};
    st.ResumeTiming();
  }
}
BENCHMARK(BM_OneNotePages)->Unit(benchmark::kMillisecond);

void BM_OneNoteWidePage(benchmark::State& st) {
  namespace om = fmt_onenote::model;
  // Each step adds a text item and an ink item, so an argument of 10,000 gives a page of 20,000
  // items.
  const auto n = static_cast<std::size_t>(st.range(0));
  om::OnePage page;
  page.title = "Wide";
  for (std::size_t i = 0; i < n; ++i) {
    om::PageItem text;
    om::Block::Paragraph p;
    om::Run r;
    r.text = "box " + std::to_string(i);
    p.runs.push_back(std::move(r));
    om::PageItem::Text t;
    t.blocks.push_back(om::Block{std::move(p)});
    text.value = std::move(t);
    // Box 8 gets 880, 30 and 100. The second number cycles from 0 to 180 in steps of 30, so
    // neighbours differ in it.
    text.frame = om::ItemFrame{float(i) * 110.0f, float(i % 7) * 30.0f, 100.0f, std::nullopt};
    page.items.push_back(std::move(text));
    om::PageItem ink;
    om::InkStroke stroke;
    // One point has its third value and the other leaves it out, so both forms are converted.
    stroke.points = {{1, 1, 0.5f}, {2, 2, std::nullopt}};
    ink.value = om::PageItem::Ink{{stroke}};
    ink.frame = om::ItemFrame{float(i) * 110.0f, 200.0f, std::nullopt, std::nullopt};
    page.items.push_back(std::move(ink));
  }
  onenote::OneNoteContext ctx;
  std::optional<Converted<PageContent>> converted;
  for (auto _ : st) {
    st.PauseTiming();
    // The previous result is released here, while the clock is stopped, and not by the assignment
    // below.
    converted.reset();
    auto copy = page;
    st.ResumeTiming();
    converted = onenote::page(std::move(copy), ctx);
    benchmark::DoNotOptimize(converted);
  }
}
// Two sizes ten times apart show whether the time grows in step with the number of items.
BENCHMARK(BM_OneNoteWidePage)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
