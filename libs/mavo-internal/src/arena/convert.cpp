/*
 * Turns a raw operation into the form the document stores, and links the containers an operation
 * creates to the container it was made in. Conversion takes the raw content by value, so payloads
 * can be moved out of it; inserted text goes into the shared arena and the stored op keeps a slice
 * of it. Registration walks the children that a stored op creates, gets an arena index for each
 * and sets its parent. A failed registration comes back through the result, not as a panic.
 */
#include <variant>

#include "mavo_internal/arena.h"
#include "mavo_internal/op.h"
#include "mavo_internal/parent.h"

namespace mavo_internal::arena {

using namespace container::list::list_op;
using op::content::CounterDelta;
using op::content::FutureInnerContent;
using op::content::InnerContent;
using op::content::UnknownContent;

op::Op SharedArena::inner_convert_op(op::content::RawOpContent content,
                                     mavo_common::Counter counter, ContainerIdx container) const {
  InnerContent inner = std::visit(
      [&](auto& c) -> InnerContent {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, container::map::MapSet>) {
          return InnerContent(std::move(c));
        } else if constexpr (std::is_same_v<T, container::tree::SharedTreeOp>) {
          return InnerContent(std::move(c));
        } else if constexpr (std::is_same_v<T, CounterDelta>) {
          // Counter deltas and unknown contents share one wrapper, FutureInnerContent; the delta
          // is copied, the unknown content moved.
          return InnerContent(FutureInnerContent{c});
        } else if constexpr (std::is_same_v<T, UnknownContent>) {
          return InnerContent(FutureInnerContent{std::move(c)});
        } else {
          ListOp& list = c;
          return std::visit(
              [&](auto& k) -> InnerContent {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, RemoteInsert>) {
                  if (auto* text = std::get_if<ListInsertSlice::Text>(&k.slice.v)) {
                    // From here on the op refers to the arena's slice, not to the incoming text.
                    // The scalar count is taken over as given, not counted again, and the range
                    // the arena returns isn't needed.
                    auto [slice, range] = alloc_str_with_slice(text->text);
                    (void)range;
                    return InnerContent(InnerListOp(InsertText{
                        std::move(slice), text->unicode_len, static_cast<std::uint32_t>(k.pos)}));
                  }
                  auto& values = std::get<std::vector<mavo_common::MavoValue>>(k.slice.v);
                  return InnerContent(
                      InnerListOp(Insert{op::ValueSlice::new_(std::move(values)), k.pos}));
                } else {
                  // Other list ops carry nothing for the arena and keep their own form.
                  return InnerContent(InnerListOp(std::move(k)));
                }
              },
              list.v());
        }
      },
      content.v());
  return op::Op(counter, container, std::move(inner));
}

}  // namespace mavo_internal::arena

namespace mavo_internal::parent {

namespace {

// Kept out of line so that the common call, which creates nothing, does not
// set up the visitor's frame.
[[gnu::noinline]] base::Result<void, mavo_common::error::MavoError> register_created_children(
    const SharedArena& arena, const op::Op& op) {
  base::Result<void, mavo_common::error::MavoError> result;
  // One captured reference keeps the visitor inside std::function's own
  // storage: every stored op passes here, most of them creating nothing.
  struct Visit {
    const SharedArena& arena;
    const op::Op& op;
    base::Result<void, mavo_common::error::MavoError>& result;
  } v{arena, op, result};
  op.content.visit_created_children([&v](const mavo_common::ContainerID& child) {
    // The callback returns nothing that could end the walk, so after a failure the remaining
    // children are skipped here and the first error is the one returned. Children handled earlier
    // stay registered.
    if (!v.result) return;
    auto idx = v.arena.register_container(child);
    if (!idx) {
      v.result = base::Err(idx.error());
      return;
    }
    // The parent is set by index, so this has to follow the registration that yields it.
    v.arena.set_parent(*idx, v.op.container);
  });
  return result;
}

}  // namespace

base::Result<void, mavo_common::error::MavoError> register_container_and_parent_link(
    const SharedArena& arena, const op::Op& op) {
  // Ops that place no child skip building the visitor.
  if (!may_place_children(op)) {
    // Default-initialised, not `{}`: value-initialising zeroes the whole
    // error's storage on each call.
    base::Result<void, mavo_common::error::MavoError> ok;
    return ok;
  }
  return register_created_children(arena, op);
}

}  // namespace mavo_internal::parent
