/*
 * Keeps a run of changes as encoded bytes, as a parsed list, or as both, and moves between these
 * forms on demand. The content's tag says which form may be read: loaded blocks start as Bytes,
 * new ones as Changes, and parsing for reading gives Both. Asking for a mutable list leaves
 * Changes alone, while asking for bytes leads back to Bytes. Blocks and lists are held by shared
 * pointers, so a holder that wants to write first takes a copy when others hold the same object.
 */
#include "mavo_internal/oplog/change_store/changes_block.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/success.h"
#include "mavo_internal/oplog/change_store/block_encode.h"
#include "mavo_internal/parent.h"

namespace mavo_internal::oplog::change_store {

ChangesBlockBytes::ChangesBlockBytes(base::BytesSlice bytes, block_encode::SharedHeader header)
    : ChangesBlockBytes(std::move(bytes)) {
  // A null header leaves the cell empty, and the first ensure_header() then decodes it from the
  // bytes.
  if (header) header_->set(std::move(header));
}

base::Result<block_encode::SharedHeader, MavoError> ChangesBlockBytes::ensure_header() const {
  auto h = header_->get_or_try_init<MavoError>(
      [&] { return block_encode::decode_header(bytes_.bytes()); });
  if (!h) return base::Err(h.error());
  return **h;
}

block_encode::SharedHeader ChangesBlockBytes::header() const {
  // Only looks: null means that no header has been decoded yet, not that the bytes are damaged.
  const auto* h = header_->get();
  return h ? *h : nullptr;
}

std::size_t ChangesBlockBytes::len_changes() const {
  auto h = ensure_header();
  if (!h) base::panic("the header of a loaded block decodes: " + h.error().to_string());
  return (*h)->change_count;
}

base::Result<ChangeList, MavoError> ChangesBlockBytes::parse(const SharedArena& arena) const {
  auto h = ensure_header();
  if (!h) return base::Err(h.error());
  auto changes = block_encode::decode_block(bytes_.bytes(), arena, *h);
  if (!changes) return base::Err(changes.error());
  // Linked here, while the decoded ops are at hand, so whoever receives the list can rely on the
  // arena knowing the parents of the containers its ops place.
  BASE_TRY_VOID(link_parents(arena, *changes));
  return changes;
}

base::Result<void, MavoError> link_parents(const SharedArena& arena, const ChangeList& changes) {
  for (const Change& c : changes) {
    for (const op::Op& o : c.ops) {
      // Text inserts and deletes place no child: their call is spared, as
      // the op log's insertion spares it.
      if (!parent::may_place_children(o)) continue;
      BASE_TRY_VOID(parent::register_container_and_parent_link(arena, o));
    }
  }
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

// After success the parsed list is the only form left, even if the caller changes nothing: the
// bytes would no longer match an edited list. A failed parse returns before tag and bytes are
// touched, so the content stays readable as it was.
base::Result<ChangeList*, MavoError> ChangesBlockContent::changes_mut(const SharedArena& arena) {
  if (tag == Tag::Bytes) {
    auto parsed = bytes->parse(arena);
    if (!parsed) return base::Err(parsed.error());
    changes = std::make_shared<ChangeList>(std::move(*parsed));
  } else if (changes.use_count() > 1) {
    // Another holder, such as a copied block, may still read this list, so the edit goes to a
    // copy. A list parsed just above has no other holder and skips this.
    changes = std::make_shared<ChangeList>(*changes);
  }
  tag = Tag::Changes;
  bytes.reset();
  return changes.get();
}

std::vector<AppDagNode> ChangesBlockContent::iter_dag_nodes() const {
  std::vector<AppDagNode> nodes;
  if (tag == Tag::Bytes) {
    auto h = bytes->ensure_header();
    if (!h) base::panic("the header of a loaded block decodes: " + h.error().to_string());
    const auto& header = **h;
    // Read from the header alone, without decoding ops. The counters hold one entry more than
    // there are changes, the last being the end: {0, 5, 8} gives two changes of lengths 5 and 3.
    for (std::size_t i = 0; i < header.change_count; ++i) {
      dag_node::push_merging(
          nodes, AppDagNode::make(header.peer, header.counters[i], header.lamports[i], header.deps[i],
                                  static_cast<std::size_t>(header.counters[i + 1] - header.counters[i])));
    }
    return nodes;
  }
  for (const Change& c : *changes) {
    dag_node::push_merging(nodes, AppDagNode::make(c.id.peer, c.id.counter, c.lamport, c.deps, c.atom_len()));
  }
  return nodes;
}

std::string ChangesBlockContent::debug_string() const {
  if (tag == Tag::Bytes) return "ChangesBlockContent::Bytes";
  std::string s = tag == Tag::Changes ? "ChangesBlockContent::Changes(" : "ChangesBlockContent::Both(";
  for (std::size_t i = 0; i < changes->size(); ++i) {
    if (i) s += ", ";
    s += (*changes)[i].debug_string();
  }
  return s + ")";
}

base::Result<std::shared_ptr<ChangesBlock>, MavoError> ChangesBlock::from_bytes(base::BytesSlice bytes) {
  ChangesBlockBytes b(std::move(bytes));
  auto h = b.ensure_header();
  if (!h) return base::Err(h.error());
  const auto& header = **h;
  // The length of the last change is the difference of the last two counters, so fewer than two
  // leave nothing to subtract.
  if (header.counters.size() < 2) return base::Err(MavoError::DecodeError("Decode block error: missing counters"));
  if (header.lamports.empty()) return base::Err(MavoError::DecodeError("Decode block error: missing lamports"));
  const auto last_len = static_cast<std::uint32_t>(header.counters.back() - header.counters[header.counters.size() - 2]);
  Lamport end;
  // Lamports are stored as starts only, so the end is computed: with counters {0, 5, 8} and
  // lamports {10, 20} the last change has 3 ops and the range is 10 to 23, end excluded. A sum
  // that does not fit is refused as a decode error.
  if (__builtin_add_overflow(header.lamports.back(), last_len, &end)) {
    return base::Err(MavoError::DecodeError("Decode block error: lamport overflow"));
  }
  auto block = std::make_shared<ChangesBlock>();
  block->peer = header.peer;
  block->counter_range = {header.counter_start, header.counters.back()};
  block->lamport_range = {header.lamports.front(), end};
  block->estimated_size = b.bytes().size();
  block->flushed = true;
  // Moved last, because the size above is still read from it.
  block->content = ChangesBlockContent::of_bytes(std::move(b));
  return block;
}

std::shared_ptr<ChangesBlock> ChangesBlock::new_(Change change, std::size_t estimate) {
  auto block = std::make_shared<ChangesBlock>();
  block->peer = change.id.peer;
  // Taken before the change is moved into the list. Both ranges exclude their end: counter 7 with
  // length 3 gives 7 to 10.
  const auto len = change.atom_len();
  block->counter_range = {change.id.counter, change.id.counter + static_cast<Counter>(len)};
  block->lamport_range = {change.lamport, change.lamport + static_cast<Lamport>(len)};
  block->estimated_size = estimate;
  block->flushed = false;
  auto list = std::make_shared<ChangeList>();
  list->push_back(std::move(change));
  block->content = ChangesBlockContent::of_changes(std::move(list));
  return block;
}

std::size_t ChangesBlock::len_changes() const {
  return content.has_changes() ? content.changes->size() : content.bytes->len_changes();
}

// Replaces the caller's pointer when the block is shared, so go on with the returned reference and
// not with one taken earlier. The copy still shares the parsed list, which is why changes_mut()
// makes a check of its own.
ChangesBlock& ChangesBlock::make_mut(std::shared_ptr<ChangesBlock>& self) {
  if (self.use_count() > 1) self = std::make_shared<ChangesBlock>(*self);
  return *self;
}

base::Result<void, MavoError> ChangesBlock::ensure_changes(std::shared_ptr<ChangesBlock>& self,
                                                           const SharedArena& arena) {
  if (self->content.has_changes()) BASE_RETURN_OK(base::Result<void, MavoError>);
  // Parsed before make_mut(), so a failure neither copies nor alters the block. The bytes are kept
  // beside the list, which spares to_bytes() an encoding later.
  auto parsed = self->content.bytes->parse(arena);
  if (!parsed) return base::Err(parsed.error());
  ChangesBlock& b = make_mut(self);
  b.content.changes = std::make_shared<ChangeList>(std::move(*parsed));
  b.content.tag = ChangesBlockContent::Tag::Both;
  b.parsed_extent = arena.extent();
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

// Leaves the block with bytes only, so a list pointer obtained from changes_mut() may dangle
// afterwards. In the Both state the kept bytes are still valid, since every edit through
// changes_mut() drops them.
ChangesBlockBytes ChangesBlock::to_bytes(std::shared_ptr<ChangesBlock>& self, const SharedArena& arena) {
  switch (self->content.tag) {
    case ChangesBlockContent::Tag::Bytes: return *self->content.bytes;
    case ChangesBlockContent::Tag::Both: {
      ChangesBlock& b = make_mut(self);
      b.content.tag = ChangesBlockContent::Tag::Bytes;
      b.content.changes.reset();
      return *b.content.bytes;
    }
    case ChangesBlockContent::Tag::Changes: break;
  }
  auto encoded = block_encode::encode_block(*self->content.changes, arena);
  ChangesBlockBytes bytes(base::BytesSlice::from_bytes(encoded));
  // Checks the encoder's output and fills the header cell before the bytes are stored.
  auto h = bytes.ensure_header();
  if (!h) base::panic("a freshly encoded block decodes: " + h.error().to_string());
  ChangesBlock& b = make_mut(self);
  b.content = ChangesBlockContent::of_bytes(bytes);
  return bytes;
}

BlockChangeRef::BlockChangeRef(std::shared_ptr<const ChangesBlock> block, std::size_t change_index)
    : block_(std::move(block)), change_index_(change_index) {
  BASE_ASSERT(block_->parsed_changes() != nullptr, "a change reference needs a parsed block");
}

std::optional<BlockOpPosition> BlockChangeRef::get_op_with_counter(Counter counter) const {
  const Change& c = **this;
  if (counter >= c.ctr_end() || c.ops.empty()) return std::nullopt;
  BASE_ASSERT(counter >= c.id.counter, "counter before the change");
  // Finds the first op that starts after the counter; the one before it holds the counter. With
  // ops starting at 0, 4 and 9, counter 6 finds index 2 and yields 1. Subtracting one relies on
  // the first op starting at the change's own counter.
  auto it = std::upper_bound(c.ops.begin(), c.ops.end(), counter,
                             [](Counter x, const op::Op& o) { return x < o.counter; });
  return BlockOpPosition{block_, change_index_, static_cast<std::size_t>(it - c.ops.begin()) - 1};
}

}  // namespace mavo_internal::oplog::change_store
