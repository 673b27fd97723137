#pragma once
// A host with one notebook of a section and pages, and helpers to edit
// pages the way the front end's replica does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes_core/host/host.h"

namespace notes_core::host::testing {

inline nlohmann::json paragraph(const std::string& text) {
  return nlohmann::json{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", text}}}}};
}

inline NotesHost make_host() { return NotesHost::with_peers("desktop", 1001, 2002); }

// The notebook's section id.
inline std::string add_section(NotesHost& h, const std::string& nb) {
  auto doc = h.notebook_doc(nb);
  EXPECT_TRUE(doc);
  auto s = (*doc)->create_section(std::nullopt, std::nullopt, "Section", h.now);
  EXPECT_TRUE(s) << s.error().to_string();
  EXPECT_TRUE(h.after_notebook_change(nb));
  return *s;
}

inline model_notes::NewPage add_page(NotesHost& h, const std::string& nb, const std::string& section,
                                     const std::string& title) {
  auto doc = h.notebook_doc(nb);
  auto p = (*doc)->create_page_with_doc(section, std::nullopt, title, std::nullopt, h.now);
  EXPECT_TRUE(p) << p.error().to_string();
  EXPECT_TRUE(h.after_notebook_change(nb));
  return *p;
}

// Appends a paragraph to an open page through the host, as a page change.
inline void write_text(NotesHost& h, const std::string& nb, const std::string& page, const std::string& text) {
  auto d = h.load_page(nb, page);
  ASSERT_TRUE(d) << d.error().to_string();
  auto& slot = h.notebooks.at(nb)->slots.at(page);
  ASSERT_TRUE(slot.open->import_blocks({paragraph(text)}, h.now));
  ASSERT_TRUE(h.after_page_change(nb, page));
}

inline std::size_t count_kind(const std::vector<PersistEffect>& effects, PersistEffect::Kind kind,
                              const std::string& doc) {
  std::size_t n = 0;
  for (const auto& e : effects) n += e.kind == kind && e.doc == doc;
  return n;
}

}  // namespace notes_core::host::testing
