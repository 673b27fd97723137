// Input bytes drive engine calls that build an odd notebook (keys of any
// type or missing, engine-deleted nodes, deep chains, repeated page
// documents); it is stored, opened with from_bytes, then every read and
// mutator runs. Nothing may stop, and the visible tree never shows what is
// in the bin.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "model_notes/notebook_doc.h"

namespace {

using mavo::MavoValue;
using mavo_internal::state::TreeParentId;
using model_notes::TreeID;

// A cursor over the fuzzer's bytes. Past the end it yields zeros instead of failing, so a step
// begun on the last byte can still finish; loops must test done to stop.
struct Input {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  bool done() const { return n == 0; }
};

// Picks a type without regard to the key it will be stored under, so a title may get a number and
// a timestamp a string.
MavoValue value(Input& in) {
  switch (in.byte() % 7) {
    case 0: return MavoValue();
    case 1: return MavoValue::from(static_cast<std::int64_t>(in.byte()) * 1000);
    case 2: return MavoValue::from(static_cast<double>(in.byte()) - 100.5);
    case 3: return MavoValue::from(in.byte() % 2 == 0);
    case 4: {
      const char* kinds[] = {"group", "section", "page", "Page", ""};
      return MavoValue::from(kinds[in.byte() % 5]);
    }
    // Four possible texts, so several nodes soon name the same page document.
    case 5: return MavoValue::from("d" + std::to_string(in.byte() % 4));
    // Within 255 of the largest integer, so adding to such a stored time would overflow.
    default: return MavoValue::from(std::int64_t{INT64_MAX - in.byte()});
  }
}

// Visits the whole returned tree with its own stack, as the chains built here can be deep. The
// pointers refer into nodes, which must stay alive and unchanged meanwhile.
void check_tree_hides_bin(const model_notes::NotebookDoc& nb, const std::vector<model_notes::TreeNode>& nodes) {
  std::vector<const model_notes::TreeNode*> work;
  for (const auto& n : nodes) work.push_back(&n);
  while (!work.empty()) {
    const auto* n = work.back();
    work.pop_back();
    auto id = nb.parse_id(n->id);
    // An id that does not parse counts as a failure too, since the tree handed it out itself.
    if (!id || nb.own_deleted(*id)) std::abort();
    for (const auto& c : n->children) work.push_back(&c);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  mavo::MavoDoc src;
  src.start_auto_commit();
  (void)src.set_peer_id(3);
  auto tree = *src.get_tree("tree");
  const auto& th = tree.handler();
  (void)th.enable_fractional_index(0);
  // Ids stay listed after an engine deletion, so later steps also aim at nodes that are gone.
  std::vector<TreeID> made;
  // Seven keys, matching the % 7 where they are indexed.
  const char* keys[] = {"kind", "title", "created", "modified", "color", "pageDoc", "deleted"};
  // The cap leaves the bytes of a long input for the mutators further down.
  for (int step = 0; step < 64 && !in.done(); ++step) {
    std::uint8_t op = in.byte() % 6;
    std::optional<TreeID> parent;
    // About one time in three there is no parent: creation then goes to the root and the other
    // operations do nothing.
    if (!made.empty() && in.byte() % 3) parent = made[in.byte() % made.size()];
    switch (op) {
      case 0:
      case 1: {
        auto id = th.create_at(parent ? TreeParentId::Node(*parent) : TreeParentId::Root(), 0);
        if (id) made.push_back(*id);
        break;
      }
      case 2:
        if (parent) {
          if (auto m = th.get_meta(*parent)) (void)m->insert(keys[in.byte() % 7], value(in));
        }
        break;
      // Puts a child map where readers expect a plain value.
      case 3:
        if (parent) {
          if (auto m = th.get_meta(*parent)) (void)m->insert_container(keys[in.byte() % 7], mavo_internal::handler::MapHandler::new_detached());
        }
        break;
      case 4:
        if (parent) (void)th.delete_(*parent);
        break;
      case 5:
        // The target may be the node itself or one below it; the engine may refuse, and the result
        // is ignored.
        if (parent && !made.empty()) {
          (void)th.move_to(*parent, TreeParentId::Node(made[in.byte() % made.size()]), 0);
        }
        break;
    }
  }
  src.commit();
  auto snap = src.export_(mavo::ExportMode::snapshot());
  if (!snap) return 0;
  auto opened = model_notes::NotebookDoc::from_bytes(*snap, {});
  if (!opened) return 0;
  model_notes::NotebookDoc& nb = *opened;
  (void)nb.info();
  (void)nb.tags();
  auto visible = nb.tree();
  check_tree_hides_bin(nb, visible);
  std::string out;
  model_notes::write_json(out, visible);
  (void)nb.recycle_bin();
  auto pages = nb.pages();
  for (const auto& p : pages) (void)nb.node_of_page_doc(p.doc);
  std::vector<std::string> ids;
  // Ids are gathered before the mutators run and not refreshed, so later calls also name nodes
  // that were deleted or purged.
  nb.walk(std::nullopt, [&](const TreeID& id) {
    ids.push_back(id.to_string());
    return true;
  });
  std::int64_t now = 1;
  // Each round takes at least three bytes, so the loop ends with the input; an empty ids would
  // make the % below divide by zero.
  while (!in.done() && !ids.empty()) {
    const std::string& a = ids[in.byte() % ids.size()];
    const std::string& b = ids[in.byte() % ids.size()];
    switch (in.byte() % 9) {
      case 0: (void)nb.create_page_with_doc(a, in.byte() % 3, "p", std::nullopt, now); break;
      case 1: (void)nb.create_section(a, std::nullopt, "s", now); break;
      case 2: (void)nb.move_node(a, b, in.byte() % 4, now); break;
      case 3: (void)nb.delete_(a, now); break;
      case 4: (void)nb.restore(a, now); break;
      case 5: (void)nb.restore_to(a, b, now); break;
      case 6: (void)nb.purge_node(a, now); break;
      // The other calls pass now as 1, 2, 3 and so on, so this product lies far beyond the times
      // they write.
      case 7: (void)nb.purge_expired(now * 5184000000); break;
      default: (void)nb.rename(a, "r", now); (void)nb.set_color(a, std::nullopt, now); break;
    }
    ++now;
    // Checked after each mutation, so a failure points at the call that caused it.
    check_tree_hides_bin(nb, nb.tree());
    (void)nb.recycle_bin();
    (void)nb.pages();
  }
  return 0;
}
