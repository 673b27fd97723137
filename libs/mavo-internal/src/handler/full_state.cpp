/*
 * Compares two diffs that each describe the full state of one container and returns the smaller
 * diff that turns the current state into the target. The entry point picks an aligner by the
 * target's kind; lists and texts keep a common prefix and suffix, maps go key by key and trees
 * node by node. An empty result means there is nothing to change, while a diff that is not in
 * full-state form makes the aligners hand back the target as it is. Ids of child containers that
 * survive are gathered in the caller's kept set.
 */
#include "mavo_internal/handler/full_state.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "base/panic.h"
#include "mavo_common/id.h"
#include "mavo_common/value.h"
#include "mavo_internal/delta/list_delta.h"
#include "mavo_internal/delta/map_delta.h"
#include "mavo_internal/delta/text_delta.h"
#include "mavo_internal/delta/tree_delta.h"
#include "mavo_internal/utils/string_slice.h"

namespace mavo_internal::handler::full_state {

namespace {

using event::Diff;
using event::TextMeta;
using mavo_common::MavoValue;
namespace te = delta::tree_external;

// True for the second and later bytes of a UTF-8 character: 0xA9 masks to 0x80, while a lead byte
// such as 0xC3 masks to 0xC0.
bool is_continuation(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

// Counts characters by their first bytes, so "aé" is three bytes but two scalars. Text deltas are
// measured in scalars here, whereas the cut points are byte offsets.
std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  for (char b : s) n += is_continuation(b) ? 0 : 1;
  return n;
}

void note_container(const MavoValue& v, KeptContainers& kept) {
  if (const auto* id = v.as_container()) kept.insert(*id);
}

// Keeps the longest common prefix p and suffix s and replaces what lies between. For target [a, b,
// x, c] and current [a, b, y, z, c], p is 2 and s is 1, which gives retain 2, delete 2, insert x.
std::optional<Diff> align_list(bool movable, const Diff& target, const delta::ListDeltaRope& cur,
                               KeptContainers& kept) {
  auto t_items = list_items(*target.as_list());
  auto c_items = list_items(cur);
  if (!t_items || !c_items) return target;
  std::vector<MavoValue> t;
  std::vector<MavoValue> c;
  t.reserve(t_items->size());
  c.reserve(c_items->size());
  for (const auto* it : *t_items) t.push_back(it->to_value());
  for (const auto* it : *c_items) c.push_back(it->to_value());

  const std::size_t min_len = std::min(t.size(), c.size());
  std::size_t p = 0;
  while (p < min_len && t[p] == c[p]) ++p;
  // The suffix may use only what the prefix left over. For target [a] and current [a, a], p is 1
  // and s stays 0, so one item is deleted; an overlap would make the size subtractions below wrap
  // around.
  std::size_t s = 0;
  while (s < min_len - p && t[t.size() - 1 - s] == c[c.size() - 1 - s]) ++s;

  // Runs before the early return for equal lists, so their children are recorded as kept too.
  for (std::size_t i = 0; i < p; ++i) note_container(t[i], kept);
  for (std::size_t i = t.size() - s; i < t.size(); ++i) note_container(t[i], kept);
  if (movable) {
    // A movable list moves a child found in both middles instead of
    // recreating it.
    KeptContainers in_current_middle;
    for (std::size_t i = p; i < c.size() - s; ++i)
      if (const auto* id = c[i].as_container()) in_current_middle.insert(*id);
    for (std::size_t i = p; i < t.size() - s; ++i)
      if (const auto* id = t[i].as_container(); id && in_current_middle.count(*id) != 0)
        kept.insert(*id);
  }
  if (p == t.size() && p == c.size()) return std::nullopt;

  std::vector<ValueOrHandler> middle;
  middle.reserve(t.size() - s - p);
  // Cloned from the original items and not from the compared values, so an item holding a handler
  // is inserted as one.
  for (std::size_t i = p; i < t.size() - s; ++i) middle.push_back((*t_items)[i]->clone());
  delta::ListDeltaBuilder b;
  b.retain(p, {});
  b.delete_(c.size() - p - s);
  b.insert_many(middle, {});
  auto d = b.build();
  if (d.is_empty()) return std::nullopt;
  return Diff::List(std::move(d));
}

// Joins the runs so that a byte offset in the result is also a valid position for slice_runs.
std::string concat(const std::vector<Run>& runs) {
  std::size_t n = 0;
  for (const auto& r : runs) n += r.text.size();
  std::string out;
  out.reserve(n);
  for (const auto& r : runs) out.append(r.text);
  return out;
}

// Only the bytes decide the cut points; a change of style inside the common prefix or suffix
// becomes a retain with attributes.
std::optional<Diff> align_text(const Diff& target, const delta::TextDeltaRope& cur) {
  auto t_runs = text_runs(*target.as_text());
  auto c_runs = text_runs(cur);
  if (!t_runs || !c_runs) return target;
  const std::string t = concat(*t_runs);
  const std::string c = concat(*c_runs);

  // Both cut points step back to a character start; the bytes before the
  // prefix (after the suffix) agree, so it is a start in both texts.
  const std::size_t min_len = std::min(t.size(), c.size());
  // Bytes can agree in the middle of a character. "é" (C3 A9) and "è" (C3 A8) share one byte, so p
  // becomes 1 and then steps back to 0, and the whole character is replaced.
  std::size_t p = 0;
  while (p < min_len && t[p] == c[p]) ++p;
  while (p < t.size() && p > 0 && is_continuation(t[p])) --p;
  std::size_t s = 0;
  while (s < min_len - p && t[t.size() - 1 - s] == c[c.size() - 1 - s]) ++s;
  while (s > 0 && is_continuation(t[t.size() - s])) --s;

  delta::TextDeltaRope d;
  push_restyled_retain(d, slice_runs(*c_runs, 0, p), slice_runs(*t_runs, 0, p));
  d.push_delete(count_scalars(std::string_view(c).substr(p, c.size() - s - p)));
  // Inserted run by run, so each piece keeps its own target attributes.
  for (const Run& part : slice_runs(*t_runs, p, t.size() - s))
    d.push_insert(utils::StringSlice(std::string(part.text)), *part.attrs);
  push_restyled_retain(d, slice_runs(*c_runs, c.size() - s, c.size()),
                       slice_runs(*t_runs, t.size() - s, t.size()));
  if (d.is_empty()) return std::nullopt;
  return Diff::Text(std::move(d));
}

std::optional<Diff> align_map(const delta::ResolvedMapDelta& target,
                              const delta::ResolvedMapDelta& cur, KeptContainers& kept) {
  // Entries without a value are left out on both sides and count as absent keys.
  base::HashMap<mavo_common::InternalString, MavoValue> current_values;
  for (const auto& [key, entry] : cur.updated)
    if (entry.value) current_values.insert_or_assign(key, entry.value->to_value());

  delta::ResolvedMapDelta out;
  base::HashSet<mavo_common::InternalString> target_keys;
  // For target {a: 1, b: 2} and current {a: 1, b: 3, c: 4}, this loop skips a and writes b as 2;
  // the next one deletes c. A child container is kept only if it is the equal value under the same
  // key.
  for (const auto& [key, entry] : target.updated) {
    if (!entry.value) continue;
    target_keys.insert(key);
    MavoValue v = entry.value->to_value();
    auto it = current_values.find(key);
    if (it != current_values.end() && it->second == v) {
      note_container(v, kept);
      continue;
    }
    out.updated.insert_or_assign(key, delta::ResolvedMapValue{entry.value->clone(), entry.idlp});
  }
  // The replay ignores a deletion's idlp.
  const mavo_common::IdLp unused_idlp(0, 4294967295u);
  for (const auto& [key, value] : current_values) {
    if (target_keys.count(key) != 0) continue;
    out.updated.insert_or_assign(key, delta::ResolvedMapValue{std::nullopt, unused_idlp});
  }
  if (out.updated.empty()) return std::nullopt;
  return Diff::Map(std::move(out));
}

ContainerID metadata_map_id(const mavo_common::TreeID& node) {
  return ContainerID::new_normal(node.id(), ContainerType::Map);
}

// Both sides must consist of creates alone. A node in both keeps its metadata map even if it
// moves, and is written out only when its parent or position differs; a changed index alone is not
// enough.
std::optional<Diff> align_tree(const Diff& target, const delta::TreeDiff& cur,
                               KeptContainers& kept) {
  base::HashMap<mavo_common::TreeID, const te::Create*> current_nodes;
  for (const auto& item : cur.diff) {
    const auto* create = std::get_if<te::Create>(&item.action);
    if (create == nullptr) return target;
    current_nodes.insert_or_assign(item.target, create);
  }
  delta::TreeDiff out;
  base::HashSet<mavo_common::TreeID> target_nodes;
  for (const auto& item : target.as_tree()->diff) {
    const auto* create = std::get_if<te::Create>(&item.action);
    if (create == nullptr) return target;
    target_nodes.insert(item.target);
    auto it = current_nodes.find(item.target);
    if (it == current_nodes.end()) {
      out.diff.push_back(item);
      continue;
    }
    kept.insert(metadata_map_id(item.target));
    // The replay turns a create of a living node into a move.
    if (it->second->parent == create->parent && it->second->position == create->position)
      continue;
    out.diff.push_back(item);
  }
  // Deletions follow the creates and moves. If B sits under A now and the target has only B, at
  // the top, B is moved out before A is deleted.
  for (const auto& [node, create] : current_nodes) {
    if (target_nodes.count(node) != 0) continue;
    out.diff.push_back(delta::TreeDiffItem{node, te::Delete{create->parent, create->index}});
  }
  if (out.diff.empty()) return std::nullopt;
  return Diff::Tree(std::move(out));
}

}  // namespace

// An empty delta is a full state with no items and gives an empty list; a retain or a deletion
// gives no list at all. The pointers lead into the delta, which must outlive them.
std::optional<std::vector<const ValueOrHandler*>> list_items(const delta::ListDeltaRope& d) {
  std::vector<const ValueOrHandler*> out;
  bool full = true;
  d.tree().for_each([&](const delta::ListDeltaItem& item) {
    if (!full) return;
    if (item.is_retain() || item.as_replace().delete_ != 0) {
      full = false;
      return;
    }
    for (const auto& v : item.as_replace().value) out.push_back(&v);
  });
  if (!full) return std::nullopt;
  return out;
}

// Follows the rule of list_items. Each run refers to text and attributes held by the delta, so the
// delta must stay alive and unchanged.
std::optional<std::vector<Run>> text_runs(const delta::TextDeltaRope& d) {
  std::vector<Run> out;
  bool full = true;
  d.tree().for_each([&](const delta::TextDeltaItem& item) {
    if (!full) return;
    if (item.is_retain() || item.as_replace().delete_ != 0) {
      full = false;
      return;
    }
    const auto& r = item.as_replace();
    out.push_back(Run{r.value.as_str(), &r.attr});
  });
  if (!full) return std::nullopt;
  return out;
}

// Returns the parts of the runs within the byte range from start up to but not including end. For
// runs "ab" and "cde", the range 1 to 4 gives "b" and "cd".
std::vector<Run> slice_runs(const std::vector<Run>& runs, std::size_t start, std::size_t end) {
  std::vector<Run> out;
  std::size_t offset = 0;
  for (const Run& run : runs) {
    const std::size_t run_end = offset + run.text.size();
    if (run_end > start && offset < end) {
      const std::size_t from = std::max(start, offset) - offset;
      const std::size_t to = std::min(end, run_end) - offset;
      // A cut at the end of a run has no byte to test and is passed over.
      for (std::size_t cut : {from, to})
        if (cut < run.text.size() && is_continuation(run.text[cut]))
          base::panicf("text run cut inside a character at byte {}", offset + cut);
      // An empty range can still touch a run, and this keeps it from adding an empty piece.
      if (to > from) out.push_back(Run{run.text.substr(from, to - from), run.attrs});
    }
    offset = run_end;
    if (offset >= end) break;
  }
  return out;
}

// Both lists must cover the same text, though they may split it differently. Each step runs to the
// nearer run end: current "abcd" plain against target "ab" bold and "cd" plain gives a retain of 2
// with bold, then a retain of 2 without attributes.
void push_restyled_retain(delta::TextDeltaRope& out, const std::vector<Run>& current,
                          const std::vector<Run>& target) {
  std::size_t ai = 0;
  std::size_t bi = 0;
  std::size_t a_off = 0;  // bytes of current[ai] already passed
  std::size_t b_off = 0;
  while (ai < current.size() && bi < target.size()) {
    const Run& a = current[ai];
    const Run& b = target[bi];
    const std::size_t len = std::min(a.text.size() - a_off, b.text.size() - b_off);
    TextMeta attrs;
    if (!(*a.attrs == *b.attrs)) {
      for (const auto& [key, value] : b.attrs->map()) {
        const MavoValue* old = a.attrs->get(key);
        if (old == nullptr || !(*old == value)) attrs.insert(key, value);
      }
      // A style that the target lacks is set to an empty value, since leaving the key out would
      // keep the old style.
      for (const auto& [key, value] : a.attrs->map())
        if (b.attrs->get(key) == nullptr) attrs.insert(key, MavoValue());
    }
    out.push_retain(count_scalars(b.text.substr(b_off, len)), std::move(attrs));
    a_off += len;
    b_off += len;
    if (a_off == a.text.size()) {
      ++ai;
      a_off = 0;
    }
    if (b_off == b.text.size()) {
      ++bi;
      b_off = 0;
    }
  }
}

std::optional<Diff> align_full_state(ContainerType kind, const Diff& target, Diff current,
                                     KeptContainers& kept) {
  switch (target.kind()) {
    case Diff::Kind::Unknown:
      return std::nullopt;
    case Diff::Kind::Counter: {
      if (kind.kind() != ContainerType::Kind::Counter) return std::nullopt;
      const auto cur = current.as_counter();
      if (!cur) return target;
      // The result is a difference to add: target 5 and current 3 give 2.
      const double d = *target.as_counter() - *cur;
      if (d == 0) return std::nullopt;
      return Diff::Counter(d);
    }
    case Diff::Kind::List: {
      const auto* cur = current.as_list();
      if (cur == nullptr) return target;
      return align_list(kind.kind() == ContainerType::Kind::MovableList, target, *cur, kept);
    }
    case Diff::Kind::Text: {
      const auto* cur = current.as_text();
      if (cur == nullptr) return target;
      return align_text(target, *cur);
    }
    case Diff::Kind::Map: {
      const auto* cur = current.as_map();
      if (cur == nullptr) return target;
      return align_map(*target.as_map(), *cur, kept);
    }
    case Diff::Kind::Tree: {
      const auto* cur = current.as_tree();
      if (cur == nullptr) return target;
      return align_tree(target, *cur, kept);
    }
  }
  return target;
}

// Takes the container kind from the handler; it matters for counters and for telling a movable
// list from a plain one.
std::optional<event::Diff> align_full_state(const Handler& handler, const event::Diff& target,
                                            event::Diff current, KeptContainers& kept) {
  return align_full_state(handler.kind(), target, std::move(current), kept);
}

}  // namespace mavo_internal::handler::full_state
