#pragma once
// The small documents the notes application holds most, built the same way
// in both builds: a page (a "doc" map of paragraphs, each a map holding a
// text in a list, and a "meta" map with a title), optionally edited for a
// long time after, and a notebook-like tree whose nodes carry a metadata map
// of four fields.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mavo/mavo.h"
#include "mavo_internal/value_json.h"

namespace pages {

using Bytes = std::vector<std::uint8_t>;

struct Page {
  Bytes snapshot;
  // The deep value of both roots as one JSON object {"doc": ..., "meta": ...}.
  std::string json;
};

inline std::string paragraph_text(std::size_t i) {
  std::string s;
  while (s.size() < 100) s += "Paragraph " + std::to_string(i) + " holds a line of plain words. ";
  s.resize(100);
  return s;
}

// The text at position `at` of paragraph `p`, for the history edits.
inline mavo::MavoText paragraph(mavo::MavoDoc& doc, std::size_t p) {
  auto root = doc.get_map("doc");
  auto children = root->get("children");
  auto& list = std::get<mavo::MavoList>(std::get<mavo::Container>(**children));
  auto para = list.handler().get_(p);
  auto m = mavo::to_container(*(*para)->as_handler());
  auto kids = std::get<mavo::MavoMap>(m).get("children");
  auto& texts = std::get<mavo::MavoList>(std::get<mavo::Container>(**kids));
  auto t = texts.handler().get_(0);
  return std::get<mavo::MavoText>(mavo::to_container(*(*t)->as_handler()));
}

// N paragraphs of 100 characters, each typed in 5 commits; then `history`
// further commits, each typing or erasing one character, so the page ends
// as it began.
inline std::optional<Page> make_page(std::size_t n, std::size_t history) {
  mavo::MavoDoc doc;
  if (!doc.set_peer_id(1)) return std::nullopt;
  doc.start_auto_commit();
  auto meta = doc.get_map("meta");
  auto root = doc.get_map("doc");
  if (!meta || !root) return std::nullopt;
  if (!meta->insert("title", mavo::MavoValue::from("A page of the notebook"))) return std::nullopt;
  if (!root->insert("nodeName", mavo::MavoValue::from("doc"))) return std::nullopt;
  if (!root->insert_container("attributes", mavo::MavoMap())) return std::nullopt;
  auto children = root->insert_container("children", mavo::MavoList());
  if (!children) return std::nullopt;
  doc.commit();
  for (std::size_t i = 0; i < n; ++i) {
    auto p = children->push_container(mavo::MavoMap());
    if (!p) return std::nullopt;
    if (!p->insert("nodeName", mavo::MavoValue::from("paragraph"))) return std::nullopt;
    if (!p->insert_container("attributes", mavo::MavoMap())) return std::nullopt;
    auto kids = p->insert_container("children", mavo::MavoList());
    if (!kids) return std::nullopt;
    auto text = kids->push_container(mavo::MavoText());
    if (!text) return std::nullopt;
    const std::string s = paragraph_text(i);
    for (std::size_t part = 0; part < 5; ++part) {
      if (!text->insert(part * 20, s.substr(part * 20, 20))) return std::nullopt;
      doc.commit();
    }
  }
  for (std::size_t i = 0; i < history && n > 0; ++i) {
    mavo::MavoText t = paragraph(doc, (i / 2) % n);
    const std::size_t at = (i * 37) % 100;
    if (i % 2 == 0) {
      if (!t.insert(at, "x")) return std::nullopt;
    } else {
      if (!t.delete_((i - 1) * 37 % 100, 1)) return std::nullopt;
    }
    doc.commit();
  }
  auto blob = doc.export_(mavo::ExportMode::snapshot());
  if (!blob) return std::nullopt;
  auto dv = root->get_deep_value();
  auto mv = meta->get_deep_value();
  if (!dv || !mv) return std::nullopt;
  nlohmann::json j = {{"doc", mavo_internal::value::to_json_value(*dv)},
                      {"meta", mavo_internal::value::to_json_value(*mv)}};
  return Page{std::move(*blob), j.dump()};
}

// A fresh document imports the page and reads the deep value of both roots;
// false on any failure. `deep` off stops after the import.
inline bool import_page(const Bytes& snapshot, bool deep, std::size_t* out_size = nullptr) {
  mavo::MavoDoc doc;
  if (!doc.import(snapshot)) return false;
  if (!deep) return true;
  auto root = doc.get_map("doc");
  auto meta = doc.get_map("meta");
  if (!root || !meta) return false;
  auto dv = root->get_deep_value();
  auto mv = meta->get_deep_value();
  if (!dv || !mv) return false;
  if (out_size) *out_size = (*dv->as_map())->size() + (*mv->as_map())->size();
  return true;
}

// A movable tree of `sections` top-level nodes, each with `per_section`
// children; every node's metadata map holds four fields.
struct Notebook {
  Bytes snapshot;
  std::vector<mavo_common::TreeID> nodes;
};

inline std::optional<Notebook> make_notebook(std::size_t sections, std::size_t per_section) {
  mavo::MavoDoc doc;
  if (!doc.set_peer_id(1)) return std::nullopt;
  doc.start_auto_commit();
  auto tree = doc.get_tree("notebook");
  if (!tree) return std::nullopt;
  const auto& h = tree->handler();
  Notebook nb;
  auto add = [&](mavo_internal::state::TreeParentId parent, std::size_t index, std::size_t n) -> bool {
    auto id = h.create_at(parent, index);
    if (!id) return false;
    auto meta = h.get_meta(*id);
    if (!meta) return false;
    const std::string name = "Page " + std::to_string(n);
    if (!meta->insert("title", mavo::MavoValue::from(name))) return false;
    if (!meta->insert("icon", mavo::MavoValue::from("page"))) return false;
    if (!meta->insert("created", mavo::MavoValue::from(static_cast<std::int64_t>(1700000000 + n)))) return false;
    if (!meta->insert("archived", mavo::MavoValue::from(false))) return false;
    nb.nodes.push_back(*id);
    return true;
  };
  std::size_t n = 0;
  for (std::size_t s = 0; s < sections; ++s) {
    if (!add(mavo_internal::state::TreeParentId::Root(), s, n++)) return std::nullopt;
    const auto section = mavo_internal::state::TreeParentId::Node(nb.nodes.back());
    for (std::size_t c = 0; c < per_section; ++c) {
      if (!add(section, c, n++)) return std::nullopt;
    }
    doc.commit();
  }
  auto blob = doc.export_(mavo::ExportMode::snapshot());
  if (!blob) return std::nullopt;
  nb.snapshot = std::move(*blob);
  return nb;
}

}  // namespace pages
