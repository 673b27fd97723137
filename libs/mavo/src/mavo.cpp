/*
 * Wraps the engine's handlers in the public container types and turns engine results into facade
 * results. Reads from a map or movable list pass through `wrap`, which keeps errors, absent
 * entries and found entries apart, and then through `to_container` when the entry is a child
 * container. Root lookups on a document go through `root`, while the pending check and the default
 * text style reach into the engine's shared state.
 */
#include "mavo/mavo.h"

#include "base/panic.h"
#include "mavo_internal/oplog.h"

namespace mavo {

namespace h = mavo_internal::handler;

// The wrapper is picked at compile time for each alternative of the handler variant. A kind not
// named here falls to the last branch, so a new handler type needs its own branch to come out as
// anything but `MavoUnknown`.
Container to_container(const h::Handler& handler) {
  return std::visit(
      [](const auto& k) -> Container {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, h::TextHandler>) {
          return MavoText(k);
        } else if constexpr (std::is_same_v<K, h::MapHandler>) {
          return MavoMap(k);
        } else if constexpr (std::is_same_v<K, h::ListHandler>) {
          return MavoList(k);
        } else if constexpr (std::is_same_v<K, h::MovableListHandler>) {
          return MavoMovableList(k);
        } else if constexpr (std::is_same_v<K, h::TreeHandler>) {
          return MavoTree(k);
        } else if constexpr (std::is_same_v<K, h::CounterHandler>) {
          return MavoCounter(k);
        } else {
          return MavoUnknown(k);
        }
      },
      handler.variant());
}

ValueOrContainer to_value_or_container(const h::ValueOrHandler& v) {
  // The handler is dereferenced only once the value test has failed, so this relies on `v` holding
  // one of the two.
  if (const MavoValue* value = v.as_value()) return *value;
  return to_container(*v.as_handler());
}

namespace {
Result<std::optional<ValueOrContainer>> wrap(Result<std::optional<h::ValueOrHandler>> got) {
  if (!got) return base::Err(std::move(got).error());
  // An absent entry is a success holding an empty optional, so callers test the result first and
  // the optional second.
  if (!*got) return std::optional<ValueOrContainer>();
  return std::optional<ValueOrContainer>(to_value_or_container(**got));
}
}  // namespace

Result<std::optional<ValueOrContainer>> MavoMap::get(std::string_view key) const { return wrap(h_.get_(key)); }

Result<std::optional<ValueOrContainer>> MavoMovableList::get(std::size_t index) const {
  return wrap(h::movable_list::get_(h_, index));
}

Result<std::string> MavoText::to_string() const {
  auto v = h_.get_value();
  if (!v) return base::Err(std::move(v).error());
  if (const auto* s = v->as_string()) return std::string(**s);
  return base::Err(MavoError::Unknown("a text's value is not a string"));
}

Result<std::vector<h::TextDelta>> MavoText::to_delta() const {
  auto v = h_.get_richtext_value();
  if (!v) return base::Err(std::move(v).error());
  // A wrong kind panics here, whereas `to_string` returns an error for it.
  if (!v->as_list()) base::panic("a text's rich value is not a list");
  return h::text_delta_from_richtext_value(*v);
}

Result<void> MavoTree::mov_to(const mavo_common::TreeID& target, const mavo_internal::state::TreeParentId& parent,
                              std::size_t index) const {
  // Both early returns come before the move, so a failed or negative check leaves the tree as it
  // was.
  auto enabled = h_.is_fractional_index_enabled();
  if (!enabled) return base::Err(std::move(enabled).error());
  if (!*enabled)
    return base::Err(MavoError::TreeError(mavo_common::error::MavoTreeError::FractionalIndexNotEnabled()));
  return h_.move_to(target, parent, index);
}

Result<MavoMap> MavoTree::get_meta(const mavo_common::TreeID& target) const {
  auto m = h_.get_meta(target);
  if (!m) return base::Err(std::move(m).error());
  return MavoMap(std::move(*m));
}

Result<MavoDoc> MavoDoc::fork_at(const Frontiers& frontiers) {
  auto forked = doc_.fork_at(frontiers);
  if (!forked) return base::Err(std::move(forked).error());
  MavoDoc out(std::move(*forked));
  // Auto commit is started before the fork is handed out, so the caller can edit it at once.
  out.start_auto_commit();
  return out;
}

void MavoDoc::config_default_text_style(std::optional<mavo_internal::container::richtext::config::StyleConfig> style) {
  auto w = doc_.inner()->config.text_style_config->write();
  w->set_default_style(style);
}

namespace {
template <class F, class H>
std::optional<F> root(std::optional<H> h) {
  if (!h) return std::nullopt;
  return F(std::move(*h));
}
}  // namespace

std::optional<MavoText> MavoDoc::get_text(std::string_view name) { return root<MavoText>(doc_.try_get_text(name)); }
std::optional<MavoMap> MavoDoc::get_map(std::string_view name) { return root<MavoMap>(doc_.try_get_map(name)); }
std::optional<MavoList> MavoDoc::get_list(std::string_view name) { return root<MavoList>(doc_.try_get_list(name)); }
std::optional<MavoTree> MavoDoc::get_tree(std::string_view name) { return root<MavoTree>(doc_.try_get_tree(name)); }
std::optional<MavoMovableList> MavoDoc::get_movable_list(std::string_view name) {
  return root<MavoMovableList>(doc_.try_get_movable_list(name));
}

bool MavoDoc::has_pending() const {
  auto log = doc_.inner()->oplog->lock();
  // The answer is copied into a bool while the lock is held, since the log may change after the
  // unlock.
  bool pending = !(*log)->pending_changes().is_empty();
  log.unlock();
  return pending;
}

}  // namespace mavo
