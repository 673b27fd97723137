#pragma once
// Recognises a table of contents in a run of paragraph elements: the TOC
// field's switches, the entries as last laid out, title, caption and levels.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fmt_ooxml/xml.h"
#include "model_text/block.h"

namespace fmt_docx::toc {

using fmt_ooxml::xml::El;

struct TocScan {
  model_text::block::TocSwitches switches;
  std::vector<std::pair<std::string, std::optional<std::uint32_t>>> entries;
  std::optional<std::string> title;
  std::optional<std::string> caption;
  std::pair<std::uint8_t, std::uint8_t> levels{1, 3};
  std::size_t consumed_elements = 0;
};

class Scanner {
 public:
  // At most this many fields are open at once; deeper begins open none.
  static constexpr std::size_t kMaxOpenFields = 1000;

  void content(const El& el);
  void clear_buffers() {
    entry_.clear();
    outside_.clear();
  }
  bool found() const { return found_; }
  bool ended() const { return ended_; }
  const std::string& entry() const { return entry_; }
  const std::string& outside() const { return outside_; }
  const std::optional<std::string>& instruction() const { return instruction_; }

 private:
  struct Open {
    std::string instr;
    bool in_instr = true;
    bool is_toc = false;
  };
  void run(const El& r);
  void route(std::string_view text);
  std::vector<Open> fields_;
  std::size_t ignored_begins_ = 0;  // begins past the cap, closed by their ends
  bool found_ = false;
  bool ended_ = false;
  std::string entry_;
  std::string outside_;
  std::optional<std::string> instruction_;
};

std::optional<TocScan> scan(std::span<const El* const> elements, bool in_control);

}  // namespace fmt_docx::toc
