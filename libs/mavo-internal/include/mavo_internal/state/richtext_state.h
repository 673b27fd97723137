#pragma once
// The state of a text container as the document state sees it: the rich-text
// state behind a lazy holder, so that a text read from a snapshot stays a
// flat list of elements until something needs the tree.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/hash_map.h"
#include "mavo_internal/container/richtext/config.h"
#include "mavo_internal/container/richtext/richtext_state.h"
#include "mavo_internal/handler/text_delta.h"
#include "mavo_internal/state/container_state.h"
#include "mavo_internal/sync.h"
#include "mavo_internal/utils/lazy.h"

namespace mavo_internal::state {

using SharedStyleConfig =
    std::shared_ptr<sync::RwLock<container::richtext::config::StyleConfigMap>>;

}  // namespace mavo_internal::state

namespace mavo_internal::state::richtext_state {

using container::richtext::richtext_state::InnerRichtextState;
using container::richtext::richtext_state::RichtextStateChunk;
using container::richtext::style_range_map::StyleOpRef;

// A style start inserted while one diff is converted.
struct Pos {
  std::size_t entity_index = 0;
  std::size_t event_index = 0;
};

struct IdHash {
  std::size_t operator()(const mavo_common::ID& id) const { return static_cast<std::size_t>(id.hash_value()); }
};

// The elements in document order before the tree exists, with the style
// ranges paired as their anchors arrive.
class RichtextStateLoader {
 public:
  struct StyleRange {
    StyleOpRef op;
    std::size_t start;
    std::size_t end;
  };

  // An end whose start never came annotates nothing.
  void push(RichtextStateChunk elem);
  InnerRichtextState into_state() &&;

  const boost::container::small_vector<RichtextStateChunk, 1>& elements() const { return elements_; }
  std::size_t entity_index() const { return entity_index_; }
  bool has_styles() const { return !style_ranges_.empty() || !start_anchor_pos_.empty(); }
  const std::vector<StyleRange>& style_ranges() const { return style_ranges_; }

 private:
  std::vector<StyleRange> style_ranges_;
  base::HashMap<mavo_common::ID, std::size_t, IdHash> start_anchor_pos_;
  boost::container::small_vector<RichtextStateChunk, 1> elements_;
  std::size_t entity_index_ = 0;
};

// The rebuild test of a diff against an unstyled text: about i log n for
// applying i changes one by one against n + i for merging and bulk loading.
bool should_rebuild(std::uint64_t changes, std::uint64_t nodes, std::uint64_t delta_len);

class RichtextState final : public ContainerState {
 public:
  RichtextState(ContainerIdx idx, SharedStyleConfig config)
      : idx_(idx), config_(std::move(config)) {}
  RichtextState(ContainerIdx idx, SharedStyleConfig config, RichtextStateLoader loader)
      : idx_(idx), config_(std::move(config)), state_(std::move(loader)) {}

  ContainerIdx container_idx() const override { return idx_; }
  std::unique_ptr<ContainerState> clone_state() const override {
    return std::make_unique<RichtextState>(*this);
  }
  bool is_state_empty() const override { return is_empty(); }
  Result<Diff> apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext& ctx) override;
  Result<void> apply_diff(InternalDiff&& diff, const DiffApplyContext& ctx) override;
  Result<std::vector<ContainerID>> apply_local_op(const op::RawOp& raw, const op::Op& op) override;
  Result<Diff> to_diff(const SharedArena& arena, const DocRef& doc = {}) override;
  Result<MavoValue> get_value() override { return MavoValue::from(to_string()); }
  std::optional<Index> get_child_index(const ContainerID&) const override { return std::nullopt; }
  bool contains_child(const ContainerID&) const override { return false; }
  std::vector<ContainerID> get_child_containers() const override { return {}; }
  Result<void> validate_diff(const InternalDiff& diff) const override;
  Result<void> validate_diff_after(const InternalDiff& first, const InternalDiff& then) const override;

  // ---- the payload ----
  void encode_snapshot_fast(std::vector<std::uint8_t>& out) const;
  static Result<ValueAndRest> decode_value(std::span<const std::uint8_t> bytes);
  static Result<RichtextState> decode_snapshot_fast(ContainerIdx idx, ValueAndRest value_and_rest,
                                                    const StateSnapshotDecodeContext& ctx);

  // ---- reads ----
  // Whether the text holds any scalar, in either form.
  bool is_empty() const;
  // The plain text, in either form.
  std::string to_string() const;
  // Lengths of the built state (building it).
  std::size_t len_utf8() { return inner().len_utf8(); }
  std::size_t len_utf16() { return inner().len_utf16(); }
  std::size_t len_unicode() { return inner().len_unicode(); }
  std::size_t len_entity() { return inner().len_entity(); }
  // The elements in document order, in either form, without building.
  template <class F>
  void for_each_elem(F&& f) const {
    if (const RichtextStateLoader* l = state_.loader()) {
      for (const RichtextStateChunk& e : l->elements()) f(e);
    } else {
      state_.state()->for_each_elem(f);
    }
  }
  bool is_loaded() const { return state_.is_loaded(); }

  std::vector<handler::TextDelta> get_delta();
  std::size_t index_to_event_index(std::size_t index, cursor::PosType unit) {
    return inner().index_to_event_index(index, unit);
  }
  bool has_style_key_in_entity_range(std::size_t start, std::size_t end,
                                     const container::richtext::StyleKey& key) {
    return inner().range_has_style_key(start, end, key);
  }
  bool has_style_key_value_in_entity_range(std::size_t start, std::size_t end,
                                           const container::richtext::StyleKey& key,
                                           const MavoValue& value) {
    return inner().range_has_style_key_value(start, end, key, value);
  }
  std::tuple<std::size_t, std::size_t, const container::richtext::style_range_map::Styles*>
  get_entity_range_and_styles_at_range(std::size_t start, std::size_t end, cursor::PosType unit) {
    return inner().get_entity_range_and_text_styles_at_range(start, end, unit);
  }
  InnerRichtextState& inner() {
    // Built on the first use; every later edit needs only the check.
    if (const InnerRichtextState* built = state_.state()) return const_cast<InnerRichtextState&>(*built);
    return state_.get_mut();
  }
  const SharedStyleConfig& config() const { return config_; }

 private:
  // The append shortcut: true when the diff only appended text to a loader.
  bool try_append_to_loader(const delta::RichtextChunkRope& d);

  ContainerIdx idx_;
  SharedStyleConfig config_;
  utils::LazyLoad<RichtextStateLoader, InnerRichtextState> state_;
};

}  // namespace mavo_internal::state::richtext_state

namespace mavo_internal::state {
using richtext_state::RichtextState;
}  // namespace mavo_internal::state
