#pragma once
// A host with one notebook of a section and pages, and helpers to edit
// pages the way the front end's replica does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_notes/page_doc.h"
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

// A notebook "Work" with one section, made through the host, effects taken.
struct World {
  NotesHost h = make_host();
  std::string nb;
  std::string section;

  World() {
    h.now = 1700000000000;
    nb = h.create_notebook("Work")->id;
    section = *h.create_section(nb, std::nullopt, std::nullopt, "S");
    h.take_effects();
  }
  Notebook& book() { return *h.notebooks.at(nb); }
};

inline nlohmann::json parse_json(const char* text) { return nlohmann::json::parse(text); }

// The front end's replica of an open page: a second engine document that
// edits as a peer of its own and hands its edits over as update blobs.
struct Replica {
  model_notes::PageDoc page;
  mavo::VersionVector sent;

  static Replica of(NotesHost& h, const std::string& doc, std::uint64_t peer) {
    auto all = h.export_updates(doc, {});
    EXPECT_TRUE(all) << all.error().to_string();
    mavo::MavoDoc d;
    d.start_auto_commit();
    EXPECT_TRUE(d.import(*all));
    EXPECT_TRUE(d.set_peer_id(peer));
    Replica r{model_notes::PageDoc::from_doc(std::move(d)), {}};
    r.sent = r.page.doc.oplog_vv();
    return r;
  }

  // One edit: the blocks appended, as the updates since the last edit.
  Bytes edit(const std::vector<nlohmann::json>& blocks, std::int64_t now = 0) {
    EXPECT_TRUE(page.import_blocks(blocks, now));
    auto out = page.doc.export_(mavo::ExportMode::updates(sent));
    EXPECT_TRUE(out);
    sent = page.doc.oplog_vv();
    return *out;
  }
  Bytes type(const std::string& text, std::int64_t now = 0) { return edit({paragraph(text)}, now); }
};

inline std::string text_of(NotesHost& h, const std::string& nb, const std::string& page) {
  auto d = h.load_page(nb, page);
  EXPECT_TRUE(d);
  return h.notebooks.at(nb)->slots.at(page).open->plain_text();
}

}  // namespace notes_core::host::testing
