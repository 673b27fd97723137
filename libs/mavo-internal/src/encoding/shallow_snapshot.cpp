/*
 * Works out where a shallow snapshot's history may start and what it keeps and drops.
 * calc_shallow_doc_start picks the start version, shallow_versions turns it into version vectors
 * and op counts, and history_section exports from there on. history_rebuild_spans reads the same
 * ShallowVersions to decide whether the dropped ops are few and light enough to hand back as
 * spans. The size estimates behind that decision carry a budget down and stop soon after it is
 * spent, so a result above the budget means only "too large".
 */
#include "mavo_internal/encoding/shallow_snapshot.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/dag/dag_utils.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::encoding::shallow_snapshot {

namespace {

using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::error::MavoError;
namespace lo = container::list::list_op;

constexpr std::size_t kSizeMax = std::numeric_limits<std::size_t>::max();

// Sizes stick at the maximum instead of wrapping, since a wrapped sum would look small and pass a
// budget check.
std::size_t sat_add(std::size_t a, std::size_t b) { return a > kSizeMax - b ? kSizeMax : a + b; }
std::size_t sat_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

MavoEncodeError encode_error(MavoError e) { return MavoEncodeError::from_mavo_error(std::move(e)); }

bool is_style_start(const oplog::OpLog& oplog, ID id) {
  auto change = oplog.change_store().get_change(id);
  if (!change) return false;
  auto pos = change->get_op_with_counter(id.counter);
  if (!pos) return false;
  const auto* list = pos->op().content.get_if<container::list::InnerListOp>();
  return list != nullptr && list->get_if<lo::StyleStart>() != nullptr;
}

std::size_t owned_value_bytes(const value::OwnedValue& v, std::size_t cap) {
  if (const auto* s = std::get_if<value::Str>(&v.v)) return s->v ? s->v->size() : 0;
  if (const auto* b = std::get_if<value::Binary>(&v.v)) return b->v ? b->v->size() : 0;
  if (const auto* f = std::get_if<value::OwnedFutureValue>(&v.v)) return f->data ? f->data->size() : 0;
  if (const auto* n = std::get_if<value::Nested>(&v.v)) return value_bytes_capped(n->v, cap);
  if (const auto* s = std::get_if<value::ListSet>(&v.v)) return value_bytes_capped(s->value, cap);
  if (const auto* m = std::get_if<value::MarkStart>(&v.v)) {
    return sat_add(m->key.size(), value_bytes_capped(m->value, sat_sub(cap, m->key.size())));
  }
  return 0;
}

// The estimate of one op's content, given what remains of the budget.
std::size_t op_content_bytes(const op::Op& op, std::size_t remaining) {
  const auto& c = op.content;
  if (const auto* list = c.get_if<container::list::InnerListOp>()) {
    if (const auto* ins = list->get_if<lo::Insert>()) {
      if (ins->slice.is_inline()) return value_bytes_capped(ins->slice.at(0), remaining);
      std::size_t sum = 0;
      for (std::size_t i = 0; i < ins->slice.len() && sum <= remaining; ++i) {
        sum = sat_add(sum, value_bytes_capped(ins->slice.at(i), sat_sub(remaining, sum)));
      }
      return sum;
    }
    if (const auto* t = list->get_if<lo::InsertText>()) return t->slice.size();
    if (const auto* s = list->get_if<lo::StyleStart>()) {
      return sat_add(s->key.size(), value_bytes_capped(s->value, sat_sub(remaining, s->key.size())));
    }
    if (const auto* s = list->get_if<lo::Set>()) return value_bytes_capped(s->value, remaining);
    return 0;
  }
  if (const auto* m = c.get_if<container::map::MapSet>()) {
    if (!m->value) return m->key.size();
    return sat_add(m->key.size(), value_bytes_capped(*m->value, sat_sub(remaining, m->key.size())));
  }
  if (const auto* t = c.get_if<container::tree::SharedTreeOp>()) {
    const auto& tree = **t;
    if (tree.kind == container::tree::TreeOp::Kind::Delete) return 0;
    return tree.position.as_bytes().size();
  }
  if (const auto* f = c.get_if<op::content::FutureInnerContent>()) {
    if (const auto* u = std::get_if<op::content::UnknownContent>(&f->v)) {
      // With under 16 bytes left, the flat cost alone exceeds the budget; one more than what
      // remains is enough to tell the caller so.
      if (remaining < 16) return remaining + 1;
      return sat_add(16, owned_value_bytes(u->value, remaining - 16));
    }
  }
  return 0;
}

}  // namespace

// A candidate that has no version vector in this dag, or that lies before the shallow root, is
// replaced by the root's frontiers. Without a shallow root the candidate passes through unchecked,
// and shallow_versions reports it if it is unreachable.
base::Result<Frontiers, MavoEncodeError> clamp_to_shallow_root(const oplog::OpLog& oplog, Frontiers candidate) {
  const oplog::AppDag& dag = oplog.dag();
  if (!dag.has_shallow_root()) return candidate;
  auto vv = dag.try_frontiers_to_vv(candidate);
  if (!vv) return base::Err(encode_error(std::move(vv).error()));
  if (!*vv || **vv < dag.shallow_root_vv().to_vv()) return dag.shallow_root_frontiers();
  return candidate;
}

base::Result<Frontiers, MavoEncodeError> calc_shallow_doc_start(const oplog::OpLog& oplog, const Frontiers& f,
                                                                const Frontiers& end) {
  // Stays empty when f is empty or the search finds no critical version; the clamp at the end may
  // still move it up to the shallow root.
  Frontiers candidate;
  if (!f.is_empty()) {
    auto critical = dag::DagUtils::try_latest_single_head_critical_version(oplog.dag(), f, end);
    if (!critical) return base::Err(encode_error(std::move(critical).error()));
    if (*critical) {
      ID id = **critical;
      // Never separate a style's start from its end.
      const Counter next = id.counter == std::numeric_limits<Counter>::max() ? id.counter : id.counter + 1;
      // The style's end is taken to be the op right after its start. If the version found is a
      // style start at counter 7 and the log holds counter 8 of that peer, the start moves to 8.
      // At the largest counter, next equals the counter, so the addition cannot overflow.
      if (next < oplog.dag().vv().clamped(id.peer) && is_style_start(oplog, id)) id.counter = next;
      candidate = Frontiers(id);
    }
  }
  return clamp_to_shallow_root(oplog, std::move(candidate));
}

// start_vv includes the start ops, while before_vv stops just short of them. With the start at
// counter 9 of a single peer whose log ends at 15, start_vv holds 10 and before_vv 9, so kept is 6
// and dropped is 10: the start op counts in both.
base::Result<ShallowVersions, MavoEncodeError> shallow_versions(const oplog::OpLog& oplog, Frontiers start,
                                                                const char* what) {
  auto vv = oplog.dag().try_frontiers_to_vv(start);
  if (!vv) return base::Err(encode_error(std::move(vv).error()));
  if (!*vv) {
    return base::Err(
        MavoEncodeError::FrontiersNotFound(fmt::format("{}: unreachable frontiers {}", what, start.debug_string())));
  }
  ShallowVersions v;
  v.start_vv = std::move(**vv);
  v.before_vv = v.start_vv;
  for (const ID id : start) v.before_vv.insert(id.peer, id.counter);
  for (const auto& [peer, end] : oplog.dag().vv()) {
    const std::int64_t from = v.before_vv.clamped(peer);
    if (end > from) v.kept += static_cast<std::uint64_t>(end - from);
  }
  for (const auto& [peer, c] : v.start_vv) {
    if (c > 0) v.dropped += static_cast<std::uint64_t>(c);
  }
  v.start = std::move(start);
  return v;
}

base::Result<base::BytesSlice, MavoEncodeError> history_section(const oplog::OpLog& oplog,
                                                                const ShallowVersions& v,
                                                                const VersionVector& to_vv, const Frontiers& to) {
  // Exporting from before_vv rather than start_vv keeps the start op itself in the section.
  auto bytes = oplog.change_store().export_from(v.before_vv, v.start, to_vv, to);
  if (!bytes) return base::Err(encode_error(std::move(bytes).error()));
  return std::move(*bytes);
}

// Each value costs a flat 16 plus its content. With cap 40, a list of integers costs 16, its first
// item makes 32, and the second gets a cap of 8 and returns 9; the total of 41 is over the cap, so
// further items are not read. Each nested level spends at least 16 of the cap, which also bounds
// the recursion.
std::size_t value_bytes_capped(const mavo_common::MavoValue& value, std::size_t cap) {
  if (cap < 16) return cap + 1;
  std::size_t size = 16;
  if (const auto* s = value.as_string()) return sat_add(size, s->as_str().size());
  if (const auto* b = value.as_binary()) return sat_add(size, b->size());
  if (const auto* l = value.as_list()) {
    for (const auto& item : **l) {
      if (size > cap) break;
      size = sat_add(size, value_bytes_capped(item, sat_sub(cap, size)));
    }
    return size;
  }
  if (const auto* m = value.as_map()) {
    for (const auto& [key, item] : **m) {
      if (size > cap) break;
      size = sat_add(size, key.size());
      if (size > cap) break;
      size = sat_add(size, value_bytes_capped(item, sat_sub(cap, size)));
    }
    return size;
  }
  return size;
}

std::optional<std::size_t> estimate_span_content(const oplog::OpLog& oplog,
                                                 const std::vector<mavo_common::IdSpan>& spans,
                                                 std::size_t budget) {
  std::size_t total = 0;
  const SharedArena& arena = oplog.arena();
  for (const mavo_common::IdSpan& span : spans) {
    const Counter lo = span.counter.start;
    const Counter hi = span.counter.end;
    for (const auto& ch : oplog.iter_changes(span)) {
      if (ch->commit_msg) total = sat_add(total, ch->commit_msg->size());
      for (const op::Op& o : ch->ops) {
        // A change can reach past the span's ends, so ops wholly outside it are skipped; one that
        // straddles an end is priced whole.
        if (o.ctr_end() <= lo || o.counter >= hi) continue;
        // Each op costs at least 16, so stop before pricing one that cannot fit.
        if (total > sat_sub(budget, 16)) return std::nullopt;
        std::size_t container_cost = 16;
        if (auto id = arena.get_container_id(o.container); id && id->is_root()) {
          container_cost = sat_add(16, id->name().size());
        }
        total = sat_add(total, container_cost);
        total = sat_add(total, op_content_bytes(o, sat_sub(budget, total)));
        if (total > budget) return std::nullopt;
      }
    }
    if (total > budget) return std::nullopt;
  }
  return total;
}

// Offers a rebuild only when the state is at the log's latest version and the log has no shallow
// root, since the spans start at counter 0.
std::optional<std::vector<mavo_common::IdSpan>> history_rebuild_spans(const oplog::OpLog& oplog,
                                                                     const ShallowVersions& v,
                                                                     const Frontiers& state_frontiers,
                                                                     const RebuildThresholds& t) {
  const oplog::AppDag& dag = oplog.dag();
  if (!(state_frontiers == dag.frontiers()) || dag.has_shallow_root()) return std::nullopt;
  // The cheap counts come first, so the content walk runs only on a history that passed them. With
  // max_ratio 4 and 100 kept ops, 400 dropped ops pass the ratio and 401 do not.
  if (v.dropped > t.max_ratio * v.kept || v.dropped > t.max_dropped || v.kept < t.min_kept) {
    return std::nullopt;
  }
  std::vector<mavo_common::IdSpan> spans;
  for (const auto& [peer, c] : v.start_vv) {
    if (c > 0) spans.emplace_back(peer, 0, c);
  }
  // Sorting makes the order of the spans independent of how the version vector iterates.
  std::sort(spans.begin(), spans.end(),
            [](const mavo_common::IdSpan& a, const mavo_common::IdSpan& b) { return a.peer < b.peer; });
  if (!estimate_span_content(oplog, spans, t.content_budget)) return std::nullopt;
  return spans;
}

}  // namespace mavo_internal::encoding::shallow_snapshot
