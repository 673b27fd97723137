// Parsing and writing a Word-like body part, each beside a baseline doing the
// least work over the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fmt_ooxml/xml.h"

namespace {

using namespace fmt_ooxml;

// Each paragraph has a style, spacing and three runs, of which the middle one has w:b set to 1.
// The run text holds &, < and > so that writing has characters to escape.
std::string body_xml(int paragraphs) {
  xml::XmlOut out;
  out.start("w:document", {{"xmlns:w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"}});
  out.start("w:body");
  for (int i = 0; i < paragraphs; ++i) {
    out.start("w:p");
    out.start("w:pPr");
    out.empty("w:pStyle", {{"w:val", "Normal"}});
    out.empty("w:spacing", {{"w:before", "120"}, {"w:after", "120"}});
    out.end("w:pPr");
    for (int r = 0; r < 3; ++r) {
      out.start("w:r");
      out.start("w:rPr");
      out.empty("w:b", {{"w:val", r == 1 ? "1" : "0"}});
      out.end("w:rPr");
      out.text_el("w:t", {{"xml:space", "preserve"}}, "Some text of a run, & a <tag> or two ");
      out.end("w:r");
    }
    out.end("w:p");
  }
  out.end("w:body");
  out.end("w:document");
  // finish is called on an rvalue, so the writer is used up here and must not be written to
  // afterwards.
  Bytes b = std::move(out).finish();
  return std::string(b.begin(), b.end());
}

const std::string& input() {
  // Built on the first call and shared from then on. The benchmarks that read it call input()
  // before their timed loop, so building it isn't measured.
  static const std::string s = body_xml(2000);
  return s;
}

void BM_ParseTree(benchmark::State& state) {
  const std::string& s = input();
  for (auto _ : state) {
    auto el = xml::parse(s, "/word/document.xml");
    benchmark::DoNotOptimize(el);
  }
  // Iterations times input size lets the library report bytes per second, which makes a parser and
  // its baseline directly comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ParseTree);

// The pull reader alone, reading every attribute as the event readers do.
void BM_ReaderEvents(benchmark::State& state) {
  const std::string& s = input();
  for (auto _ : state) {
    xml::Reader r(s);
    std::size_t n = 0;
    for (;;) {
      auto ev = r.next();
      // A reader error ends the loop just as the end of input does, so a failed read can't spin
      // forever.
      if (!ev || ev->kind == xml::EventKind::Eof) break;
      if (ev->kind == xml::EventKind::Start || ev->kind == xml::EventKind::Empty) {
        // Uses the lookup result so the work isn't idle: one w:pStyle and three w:b per paragraph
        // carry a w:val.
        if (xml::attr_local(ev->tag, "val")) ++n;
      }
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ReaderEvents);

// Baseline: copy the bytes and count the tags.
void BM_BaselineCopyAndCount(benchmark::State& state) {
  const std::string& s = input();
  for (auto _ : state) {
    std::string copy = s;
    // Counts opening, closing and empty tags alike, since each begins with the same character.
    auto n = std::count(copy.begin(), copy.end(), '<');
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_BaselineCopyAndCount);

void BM_Write(benchmark::State& state) {
  // The paragraph count must match the one in input(), because the throughput below takes the size
  // of that text as the bytes written per iteration.
  for (auto _ : state) benchmark::DoNotOptimize(body_xml(2000));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}
BENCHMARK(BM_Write);

// Baseline: append the finished bytes piece by piece without escaping.
void BM_BaselineAppend(benchmark::State& state) {
  const std::string& s = input();
  for (auto _ : state) {
    std::string out;
    // append stops at the end of s, so the last piece may be shorter than 32 bytes. Nothing is
    // reserved up front, so the cost of growing the string is part of the measurement.
    for (std::size_t i = 0; i < s.size(); i += 32) out.append(s, i, 32);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_BaselineAppend);

}  // namespace

BENCHMARK_MAIN();
