// The Word bridges, each beside the reader or writer it sits on, in the
// same run.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "generated_docx.h"
#include "fmt_docx/read.h"
#include "fmt_docx/write.h"
#include "notes_convert/docx.h"

namespace notes_convert_bench {
// Defined in convert_bench.cpp, which has to be linked into the same binary for these to resolve.
std::size_t heap_now();
std::size_t heap_peak();
void heap_reset_peak();
}  // namespace notes_convert_bench

namespace {

using namespace notes_convert;
namespace nb = notes_convert_bench;
namespace md = model_text::document;
namespace mb = model_text::block;

// The Word reader's generated 100-page package: 20 pictures of 200 KiB.
const std::vector<std::uint8_t>& package() {
  static const std::vector<std::uint8_t> p = fmt_docx::bench::build_generated(3000, 200 * 1024);
  return p;
}

void BM_DocxReadBaseline(benchmark::State& st) {
  for (auto _ : st) {
    auto r = fmt_docx::read::read_with_context(package());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DocxReadBaseline)->Unit(benchmark::kMillisecond);

void BM_DocxImport(benchmark::State& st) {
  tags::TagCatalog catalog;
  const std::size_t base = nb::heap_now();
  // Reset once and not per iteration, so peak_MB is the highest use over the whole loop.
  nb::heap_reset_peak();
  // The import releases the document it read, as the read does; the blocks
  // it hands over are released outside the timed part.
  std::optional<decltype(docx::import(package(), catalog))> r;
  for (auto _ : st) {
    r = docx::import(package(), catalog);
    benchmark::DoNotOptimize(r);
    st.PauseTiming();
    r.reset();
    st.ResumeTiming();
  }
  st.counters["package_MB"] = double(package().size()) / (1 << 20);
  st.counters["peak_MB"] = double(nb::heap_peak() - base) / (1 << 20);
}
BENCHMARK(BM_DocxImport)->Unit(benchmark::kMillisecond);

// The walk alone over the read document (the import's share beyond the read).
void BM_DocxImportWalk(benchmark::State& st) {
  // Read once, outside the loop. The walker keeps a reference to this document, so it must outlive
  // every walker built below.
  auto r = fmt_docx::read::read_with_context(package());
  tags::TagCatalog catalog;
  // Being optional lets the walker be built inside the timed part and destroyed while the clock is
  // stopped.
  std::optional<docx::Imp> imp;
  pm::Nodes blocks;
  for (auto _ : st) {
    imp.emplace(r->document, catalog);
    blocks = imp->blocks(r->document.body);
    benchmark::DoNotOptimize(blocks);
    st.PauseTiming();
    blocks.clear();
    imp.reset();
    st.ResumeTiming();
  }
}
BENCHMARK(BM_DocxImportWalk)->Unit(benchmark::kMillisecond);

// Owns the pictures and finds them by id through an index, so an export's lookups do not scan the
// list.
class Blobs : public BlobSource {
 public:
  explicit Blobs(std::vector<Blob> list) : list_(std::move(list)) {
    for (std::size_t i = 0; i < list_.size(); ++i) index_.emplace(list_[i].id, i);
  }
  // The pointer leads into list_, so it is valid only while this object lives and its list is
  // unchanged.
  const Bytes* blob(std::string_view id) const override {
    auto it = index_.find(std::string(id));
    return it == index_.end() ? nullptr : &list_[it->second].bytes;
  }

 private:
  std::vector<Blob> list_;
  // Holds positions and not pointers, so the index stays right when the object is moved into
  // ExportInput.
  base::HashMap<std::string, std::size_t> index_;
};

// The imported package's blocks as 100 pages, with its pictures.
struct ExportInput {
  std::vector<ExportPage> pages;
  Blobs blobs;
};

// Imports the package once and splits its blocks over the pages in their order, for both the
// export and the write baseline.
const ExportInput& export_input() {
  static const ExportInput in = [] {
    tags::TagCatalog catalog;
    auto r = docx::import(package(), catalog).value();
    std::vector<ExportPage> pages(100);
    // Rounds up so that no block is left over. With 3050 blocks, per is 31: 98 pages are full, the
    // 99th gets 12 and the last is empty.
    const std::size_t per = (r.value.size() + 99) / 100;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      pages[i].title = "Page " + std::to_string(i + 1);
      json content = json::array();
      for (std::size_t k = i * per; k < std::min(r.value.size(), (i + 1) * per); ++k) content.push_back(r.value[k]);
      pages[i].doc = json{{"type", "doc"}, {"content", std::move(content)}};
    }
    // The pictures move along with the pages, whose blocks refer to them by id.
    return ExportInput{std::move(pages), Blobs(std::move(r.blobs))};
  }();
  return in;
}

// Times building the document and writing it together; BM_DocxWriteBaseline times the writing
// alone.
void BM_DocxExport(benchmark::State& st) {
  const auto& in = export_input();
  ExportContext ctx;
  std::size_t size = 0;
  for (auto _ : st) size = docx::export_(in.pages, in.blobs, ctx).value().size();
  st.counters["output_MB"] = double(size) / (1 << 20);
}
BENCHMARK(BM_DocxExport)->Unit(benchmark::kMillisecond);

void BM_DocxWriteBaseline(benchmark::State& st) {
  const auto& in = export_input();
  ExportContext ctx;
  // Built before the loop, so the conversion from editor JSON stays out of the baseline.
  const md::Document doc = docx::document(in.pages, in.blobs, ctx);
  for (auto _ : st) {
    auto bytes = fmt_docx::write::write(doc);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_DocxWriteBaseline)->Unit(benchmark::kMillisecond);

// 100,000 paragraphs naming `styles` paragraph styles, each based on the
// one before within its group of ten.
md::Document many_paragraphs(int styles) {
  md::Document d = md::Document::new_();
  for (int i = 0; i < styles; ++i) {
    auto s = model_text::style::Style::new_("Custom" + std::to_string(i), "Custom " + std::to_string(i),
                                            model_text::style::StyleKind::Paragraph);
    // Every tenth style starts a new chain: style 13 is based on 12, 12 on 11 and 11 on 10, which
    // has no base. No chain is longer than ten styles.
    if (i % 10) s.based_on = "Custom" + std::to_string(i - 1);
    d.styles.styles.push_back(std::move(s));
  }
  // Drops whatever a new document starts with, so the body holds exactly the paragraphs added
  // below.
  d.body.clear();
  for (int i = 0; i < 100000; ++i) {
    mb::Paragraph p;
    // Goes round the styles in turn, so `styles` must not be zero. With 10,000 styles each is
    // named by 10 paragraphs; with 10 styles, by 10,000.
    p.properties.style = "Custom" + std::to_string(i % styles);
    model_text::inline_::Run r;
    r.text = "paragraph text " + std::to_string(i);
    p.content.emplace_back(std::move(r));
    d.body.emplace_back(std::move(p));
  }
  return d;
}

void walk_styles(benchmark::State& st, int styles) {
  const md::Document d = many_paragraphs(styles);
  tags::TagCatalog catalog;
  pm::Nodes blocks;
  for (auto _ : st) {
    // Built anew in each iteration, so setting up the style lookups is timed along with the walk.
    docx::Imp imp(d, catalog);
    blocks = imp.blocks(d.body);
    benchmark::DoNotOptimize(blocks);
    st.PauseTiming();
    blocks.clear();
    st.ResumeTiming();
  }
}
// This and the next case walk the same number of paragraphs, so a difference in time comes from
// the number of styles.
void BM_DocxWalkManyStyles(benchmark::State& st) { walk_styles(st, 10000); }
void BM_DocxWalkFewStyles(benchmark::State& st) { walk_styles(st, 10); }
// At least two seconds of measuring for each case, to steady the comparison between them.
BENCHMARK(BM_DocxWalkManyStyles)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DocxWalkFewStyles)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
