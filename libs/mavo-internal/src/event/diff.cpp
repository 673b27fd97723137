/*
 * Combines, rebases and prints the diffs carried by document events, choosing the work by the kind
 * a diff holds and handing most of it to the list, text, map or tree type behind it. Composing
 * joins two successive diffs into one, while transform rewrites a diff made concurrently with
 * another so that it can apply after it. The conversions on DiffVariant and InternalDocDiff
 * consume their source and give the caller a value of its own.
 */
#include "mavo_internal/event/diff.h"

#include <fmt/format.h>

#include "base/panic.h"
#include "mavo_delta/transform.h"

namespace mavo_internal::event {

std::string_view debug_name(InternalDiff::Kind k) {
  switch (k) {
    case InternalDiff::Kind::ListRaw: return "ListRaw";
    case InternalDiff::Kind::RichtextRaw: return "RichtextRaw";
    case InternalDiff::Kind::Map: return "Map";
    case InternalDiff::Kind::Tree: return "Tree";
    case InternalDiff::Kind::MovableList: return "MovableList";
    case InternalDiff::Kind::Counter: return "Counter";
    case InternalDiff::Kind::Unknown: return "Unknown";
  }
  return "Unknown";
}

std::string_view debug_name(Diff::Kind k) {
  switch (k) {
    case Diff::Kind::List: return "List";
    case Diff::Kind::Text: return "Text";
    case Diff::Kind::Map: return "Map";
    case Diff::Kind::Tree: return "Tree";
    case Diff::Kind::Counter: return "Counter";
    case Diff::Kind::Unknown: return "Unknown";
  }
  return "Unknown";
}

std::string_view debug_name(EventTrigger t) {
  switch (t) {
    case EventTrigger::Local: return "Local";
    case EventTrigger::Import: return "Import";
    case EventTrigger::Checkout: return "Checkout";
  }
  return "Local";
}

std::string InternalDiff::debug_string() const {
  const std::string name(debug_name(kind()));
  switch (kind()) {
    case Kind::ListRaw: return name + "(" + as_list_raw()->debug() + ")";
    case Kind::RichtextRaw: return name + "(" + as_richtext_raw()->debug() + ")";
    case Kind::Map: return name + "(" + as_map()->debug_string() + ")";
    case Kind::Tree: return name + "(" + as_tree()->debug_string() + ")";
    case Kind::MovableList: return name + "(" + as_movable_list()->debug_string() + ")";
    case Kind::Counter: return fmt::format("{}({})", name, *as_counter());
    case Kind::Unknown: return name;
  }
  return name;
}

bool Diff::is_empty() const {
  switch (kind()) {
    case Kind::List: return as_list()->is_empty();
    case Kind::Text: return as_text()->is_empty();
    case Kind::Map: return as_map()->updated.empty();
    case Kind::Tree: return as_tree()->diff.empty();
    // A counter diff is an amount to add, so zero means no change. The comparison is exact: 1e-9
    // still counts as a change.
    case Kind::Counter: return *as_counter() == 0.0;
    case Kind::Unknown: return true;
  }
  return true;
}

base::Result<Diff, Diff> Diff::compose(Diff other) && {
  // Diffs of different kinds can't be joined, so the caller gets this diff back unchanged as the
  // error. Two Unknown diffs fail the same way.
  if (kind() != other.kind() || kind() == Kind::Unknown) return base::Err(std::move(*this));
  switch (kind()) {
    case Kind::List: as_list()->compose(*other.as_list()); break;
    case Kind::Text: as_text()->compose(*other.as_text()); break;
    case Kind::Map:
      *as_map() = std::move(*as_map()).compose(std::move(*other.as_map()));
      break;
    case Kind::Tree:
      // Steps are appended in order without merging, since a later one may rely on an earlier one,
      // such as a move under a node just created. Two steps followed by three give five.
      for (auto& item : other.as_tree()->diff) as_tree()->diff.push_back(std::move(item));
      break;
    // The sum replaces the whole variant, where index 4 is the counter. Composing 2.5 with -1
    // leaves 1.5.
    case Kind::Counter: v_ = Variant(std::in_place_index<4>, *as_counter() + *other.as_counter()); break;
    case Kind::Unknown: break;
  }
  return std::move(*this);
}

void Diff::compose_ref(const Diff& other) {
  // Unlike compose, a mismatch here fails an assertion, so callers must compare kinds first. Two
  // Unknown diffs pass and nothing changes.
  BASE_ASSERT(kind() == other.kind(), "internal error: entered unreachable code");
  switch (kind()) {
    case Kind::List: as_list()->compose(*other.as_list()); break;
    case Kind::Text: as_text()->compose(*other.as_text()); break;
    case Kind::Map: *as_map() = std::move(*as_map()).compose(*other.as_map()); break;
    case Kind::Tree:
      for (const auto& item : other.as_tree()->diff) as_tree()->diff.push_back(item);
      break;
    case Kind::Counter: v_ = Variant(std::in_place_index<4>, *as_counter() + *other.as_counter()); break;
    case Kind::Unknown: break;
  }
}

void Diff::transform(const Diff& other, bool left_prior) {
  // A diff of another kind can't shift this one, so it stays as it is.
  if (kind() != other.kind()) return;
  switch (kind()) {
    case Kind::List: *as_list() = mavo_delta::transform(*as_list(), *other.as_list(), left_prior); break;
    case Kind::Text: *as_text() = mavo_delta::transform(*as_text(), *other.as_text(), left_prior); break;
    case Kind::Map: as_map()->transform(*other.as_map(), left_prior); break;
    case Kind::Tree: as_tree()->transform(*other.as_tree(), left_prior); break;
    // Additions give the same total in either order, so a counter diff needs no change.
    case Kind::Counter:
    case Kind::Unknown: break;
  }
}

std::size_t Diff::transform_cursor(std::size_t pos, bool left_prior) const {
  switch (kind()) {
    case Kind::List: return mavo_delta::transform_cursor(*as_list(), pos, left_prior);
    case Kind::Text: return mavo_delta::transform_cursor(*as_text(), pos, left_prior);
    // Only list and text diffs shift positions; for other kinds the position comes back unchanged.
    default: return pos;
  }
}

std::string Diff::debug_string() const {
  const std::string name(debug_name(kind()));
  switch (kind()) {
    case Kind::List: return name + "(" + as_list()->debug() + ")";
    case Kind::Text: return name + "(" + as_text()->debug() + ")";
    case Kind::Map: return name + "(" + as_map()->debug_string() + ")";
    case Kind::Tree: return name + "(" + as_tree()->debug_string() + ")";
    case Kind::Counter: return fmt::format("{}({})", name, *as_counter());
    case Kind::Unknown: return name;
  }
  return name;
}

Diff DiffVariant::into_external() && {
  // Index 2 is the external diff. Callers must know that the variant holds it before they call.
  BASE_ASSERT(v_.index() == 2, "internal error: entered unreachable code");
  return std::move(std::get<2>(v_));
}

// The result owns its record list and its version, so it can outlive a list or version that the
// source only borrowed.
InternalDocDiff InternalDocDiff::into_owned() && {
  InternalDocDiff out;
  out.origin = std::move(origin);
  out.trigger = trigger;
  // Records are copied either way; the caller's sequence is left alone.
  out.diffs = MaybeOwned<std::vector<InternalContainerDiff>>(
      std::vector<InternalContainerDiff>(diffs.get()));
  out.version = MaybeOwned<Frontiers>(std::move(version).into_owned());
  // Leaves this object with an empty list. A borrowed vector isn't touched, because only the
  // wrapper is replaced.
  diffs = MaybeOwned<std::vector<InternalContainerDiff>>();
  return out;
}

std::string Index::debug_string() const {
  switch (kind()) {
    case Kind::Key: return "Key(" + as_key()->debug_string() + ")";
    // A position prints under the name Seq, so 3 gives Seq(3).
    case Kind::Position: return fmt::format("Seq({})", *as_position());
    case Kind::Node: return "Node(" + as_node()->debug_string() + ")";
  }
  return {};
}

}  // namespace mavo_internal::event
