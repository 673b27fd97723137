// Each conversion beside its parser alone on the same bytes, with the peak
// heap of the imports as a multiple of their input.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

extern "C" {
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <nokogiri_gumbo.h>
}

#include "notes_convert/html.h"
#include "notes_convert/markdown.h"

// Heap in use: operator new here, malloc of the C parsers through the
// linker's --wrap.
namespace {
// Bytes in use and their high-water mark, shared by the allocation hooks, the import benchmarks
// and the heap functions. They are atomic so that allocations on several threads can update them
// without a lock.
std::atomic<std::size_t> g_now{0}, g_peak{0};
// Counts the block's usable size, which can be larger than the size asked for, so that shrank can
// later take off the same figure knowing only the pointer.
void grew(void* p) {
  if (!p) return;
  std::size_t n = g_now += malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  // A failed exchange loads the current peak into `peak`, so the loop ends once this total is
  // stored or another thread has stored one at least as large.
  while (n > peak && !g_peak.compare_exchange_weak(peak, n)) {
  }
}
// Must run before the block is released, because malloc_usable_size may only be asked about a live
// block.
void shrank(void* p) {
  if (p) g_now -= malloc_usable_size(p);
}
}  // namespace

extern "C" {
// With --wrap, calls to malloc go to __wrap_malloc, and __real_malloc names the allocator itself;
// the other three pairs work the same way.
void* __real_malloc(std::size_t);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
void __real_free(void*);
void* __wrap_malloc(std::size_t n) {
  void* p = __real_malloc(n);
  grew(p);
  return p;
}
void* __wrap_calloc(std::size_t a, std::size_t b) {
  void* p = __real_calloc(a, b);
  grew(p);
  return p;
}
void* __wrap_realloc(void* old, std::size_t n) {
  // Taken before the call, since the old pointer may no longer be valid after it.
  std::size_t before = old ? malloc_usable_size(old) : 0;
  void* p = __real_realloc(old, n);
  // A null result for a nonzero size means the old block is still allocated, so the count stays as
  // it was. Otherwise the old size is replaced by the new one: going from 24 usable bytes to 40
  // changes g_now by 16.
  if (p || n == 0) {
    g_now -= before;
    grew(p);
  }
  return p;
}
void __wrap_free(void* p) {
  shrank(p);
  __real_free(p);
}
}

// Calls the counting wrapper by name, so C++ allocations land in the same totals as those of the C
// parsers. A size of 0 becomes 1, because malloc(0) may return null and operator new must not.
void* operator new(std::size_t n) {
  void* p = __wrap_malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
// Both forms of delete go through the wrapper that takes the size off, matching the operator new
// above.
void operator delete(void* p) noexcept { __wrap_free(p); }
void operator delete(void* p, std::size_t) noexcept { __wrap_free(p); }

// For the cases in the other files of this binary.
namespace notes_convert_bench {
std::size_t heap_now() { return g_now.load(); }
std::size_t heap_peak() { return g_peak.load(); }
// Brings the peak down to the present use, so a later heap_peak shows only what was reached after
// this call.
void heap_reset_peak() { g_peak = g_now.load(); }
}  // namespace notes_convert_bench

namespace {

using namespace notes_convert;

// Binary mode keeps the bytes as they are on disk, with no newline translation.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

constexpr std::size_t kTarget = 1 << 20;

// The saved manual page with its body repeated to 1 MB.
const std::string& html_page() {
  // Built on the first call and kept. The benchmarks ask for the page before their loops, so
  // reading and repeating it is not timed.
  static const std::string page = [] {
    std::string src = read_file(std::string(VELKORA_SOURCE_DIR) + "/libs/notes-convert/tests/data/python-policy.html");
    auto b = src.find("<body");
    // Moves past the end of the opening tag, whose attributes stay in the part written once. For
    // "<body id=a>Hi</body>" b becomes 11 and e is 13, so the repeated text is "Hi".
    b = src.find('>', b) + 1;
    auto e = src.find("</body>");
    std::string body = src.substr(b, e - b);
    std::string out = src.substr(0, b);
    while (out.size() < kTarget) out += body;
    // The closing tags are added once, so the result is one long document and not many short ones.
    return out + "</body></html>";
  }();
  return page;
}

const std::string& md_page() {
  static const std::string page = [] {
    std::string path = std::string(VELKORA_SHARED_DATA) + "/traces/sequential/seph-blog1.json.gz";
    gzFile f = gzopen(path.c_str(), "rb");
    std::string text;
    char buf[65536];
    // gzread gives 0 at the end and -1 on an error, and both end the loop. If the file did not
    // open, the text stays empty and the JSON parse below throws.
    for (int n; f && (n = gzread(f, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    if (f) gzclose(f);
    std::string post = nlohmann::json::parse(text)["endContent"].get<std::string>();
    // The copies are joined by a blank line, which ends a paragraph in Markdown, so the last
    // paragraph of one copy does not run into the first of the next.
    std::string out;
    while (out.size() < kTarget) out += post + "\n\n";
    return out;
  }();
  return page;
}

void gumbo_once(const std::string& s) {
  GumboOptions o = kGumboDefaultOptions;
  o.max_tree_depth = 1000;
  o.max_attributes = 1000;
  // No parse errors are recorded, so the baseline does not pay for building an error list.
  o.max_errors = 0;
  GumboOutput* out = gumbo_parse_with_options(&o, s.data(), s.size());
  benchmark::DoNotOptimize(out->root);
  // Freeing the tree is part of the measured work, as this function is called inside the timed
  // loops.
  gumbo_destroy_output(out);
}

void cmark_once(const std::string& s) {
  // Has to come before the lookups below, which find only registered extensions. Calls after the
  // first do nothing.
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* p = cmark_parser_new(CMARK_OPT_DEFAULT);
  // The extensions are attached before any text is fed, so they take part in the whole parse.
  for (const char* e : {"table", "strikethrough", "tasklist"}) {
    cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(e));
  }
  cmark_parser_feed(p, s.data(), s.size());
  // The finished tree belongs to the caller, so it is freed separately from the parser.
  cmark_node* doc = cmark_parser_finish(p);
  benchmark::DoNotOptimize(doc);
  cmark_node_free(doc);
  cmark_parser_free(p);
}

// A view without a copy, valid only as long as the string; the callers here pass pages that live
// until the program ends.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void BM_HtmlImport(benchmark::State& st) {
  const auto& page = html_page();
  ExportContext ctx;
  for (auto _ : st) {
    std::size_t base = g_now.load();
    // The peak restarts at the heap in use before each import, so memory held from earlier does
    // not count. With a base of 10 MB, a peak of 16 MB and a 1 MB page, the counter is 6.
    g_peak = base;
    auto r = html::import_bytes(bytes(page), ctx);
    benchmark::DoNotOptimize(r);
    // Read while the result is still alive. The counter is assigned and not added to, so the last
    // iteration's value is the one reported.
    st.counters["peak_x_input"] = double(g_peak.load() - base) / double(page.size());
  }
  st.counters["input_bytes"] = double(page.size());
  st.SetBytesProcessed(std::int64_t(st.iterations() * page.size()));
}
BENCHMARK(BM_HtmlImport)->Unit(benchmark::kMillisecond);

// Uses the same page as BM_HtmlImport, so the times and throughput of the two can be compared
// directly.
void BM_HtmlGumboParseBaseline(benchmark::State& st) {
  const auto& page = html_page();
  for (auto _ : st) gumbo_once(page);
  st.SetBytesProcessed(std::int64_t(st.iterations() * page.size()));
}
BENCHMARK(BM_HtmlGumboParseBaseline)->Unit(benchmark::kMillisecond);

void BM_MarkdownImport(benchmark::State& st) {
  const auto& page = md_page();
  tags::TagCatalog cat;
  for (auto _ : st) {
    std::size_t base = g_now.load();
    g_peak = base;
    auto r = markdown::import_bytes(bytes(page), cat);
    benchmark::DoNotOptimize(r);
    st.counters["peak_x_input"] = double(g_peak.load() - base) / double(page.size());
  }
  st.counters["input_bytes"] = double(page.size());
  st.SetBytesProcessed(std::int64_t(st.iterations() * page.size()));
}
BENCHMARK(BM_MarkdownImport)->Unit(benchmark::kMillisecond);

void BM_MarkdownCmarkParseBaseline(benchmark::State& st) {
  const auto& page = md_page();
  for (auto _ : st) cmark_once(page);
  st.SetBytesProcessed(std::int64_t(st.iterations() * page.size()));
}
BENCHMARK(BM_MarkdownCmarkParseBaseline)->Unit(benchmark::kMillisecond);

// Finds no blob for any id, so the exports run without picture bytes.
class NoBlobs : public BlobSource {
 public:
  const Bytes* blob(std::string_view) const override { return nullptr; }
};

// Imports the HTML page once and wraps its blocks in a "doc" node, giving the export benchmarks
// one shared input.
const ExportPage& imported_html_page() {
  static const ExportPage p = [] {
    ExportContext ctx;
    auto r = html::import_bytes(bytes(html_page()), ctx).value();
    return ExportPage{"Page", nlohmann::json{{"type", "doc"}, {"content", r.converted.value}}, 0};
  }();
  return p;
}

void BM_ExportHtml(benchmark::State& st) {
  NoBlobs blobs;
  ExportContext ctx;
  // Fetched before the loop, so the import that makes the page is not timed.
  const ExportPage& page = imported_html_page();
  std::size_t out = 0;
  for (auto _ : st) out = html::export_page(page, blobs, ctx).value().size();
  st.counters["output_bytes"] = double(out);
}
BENCHMARK(BM_ExportHtml)->Unit(benchmark::kMillisecond);

void BM_ExportHtmlGumboParseBaseline(benchmark::State& st) {
  NoBlobs blobs;
  ExportContext ctx;
  // The export is made once beforehand; the loop times only the parse of its output.
  std::string out = html::export_page(imported_html_page(), blobs, ctx).value();
  for (auto _ : st) gumbo_once(out);
}
BENCHMARK(BM_ExportHtmlGumboParseBaseline)->Unit(benchmark::kMillisecond);

void BM_ExportMarkdown(benchmark::State& st) {
  NoBlobs blobs;
  ExportContext ctx;
  const ExportPage& page = imported_html_page();
  std::size_t out = 0;
  for (auto _ : st) out = markdown::export_page(page, blobs, ctx).value().size();
  st.counters["output_bytes"] = double(out);
}
BENCHMARK(BM_ExportMarkdown)->Unit(benchmark::kMillisecond);

void BM_ExportMarkdownCmarkParseBaseline(benchmark::State& st) {
  NoBlobs blobs;
  ExportContext ctx;
  std::string out = markdown::export_page(imported_html_page(), blobs, ctx).value();
  for (auto _ : st) cmark_once(out);
}
BENCHMARK(BM_ExportMarkdownCmarkParseBaseline)->Unit(benchmark::kMillisecond);

void BM_ExportSectionZip(benchmark::State& st) {
  NoBlobs blobs;
  ExportContext ctx;
  std::vector<ExportPage> pages(4, imported_html_page());
  std::size_t out = 0;
  for (auto _ : st) out = markdown::export_section(pages, blobs, ctx).value().size();
  st.counters["output_bytes"] = double(out);
}
BENCHMARK(BM_ExportSectionZip)->Unit(benchmark::kMillisecond);

void BM_ExportSectionZipCmarkParseBaseline(benchmark::State& st) {
  NoBlobs blobs;
  ExportContext ctx;
  std::string md = markdown::export_page(imported_html_page(), blobs, ctx).value();
  for (auto _ : st) {
    // Four parses, to match the four copies of the page in BM_ExportSectionZip.
    for (int i = 0; i < 4; ++i) cmark_once(md);
  }
}
BENCHMARK(BM_ExportSectionZipCmarkParseBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
