/*
 * Supplies style ops and typed text with predictable ids, so tests can state exact results. The
 * style helpers hand out a new shared op per call, and Typist inserts text straight into an
 * InnerRichtextState while keeping its own counter.
 */
#pragma once
// Building rich-text states in tests: text over one arena, ops by peer.
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "mavo_internal/container/richtext/config.h"
#include "mavo_internal/container/richtext/richtext_state.h"

namespace richtext_fixture {

using mavo_internal::container::richtext::StyleKey;
using mavo_internal::container::richtext::StyleOp;
using mavo_internal::container::richtext::TextStyleInfoFlag;
using mavo_internal::container::richtext::richtext_state::InnerRichtextState;
using mavo_internal::container::richtext::style_range_map::StyleOpRef;

// Takes the flag byte as it is, so a test can pick its own expand bits. A Null value makes the op
// a removal of the key.
inline StyleOpRef style(std::string_view key, const mavo_common::MavoValue& value, std::uint8_t info,
                        mavo_common::Lamport lamport, mavo_common::PeerID peer = 1,
                        mavo_common::Counter cnt = 100) {
  auto op = std::make_shared<StyleOp>();
  op->lamport = lamport;
  op->peer = peer;
  op->cnt = cnt;
  op->key = StyleKey::Key(key);
  op->value = value;
  op->info = TextStyleInfoFlag(info);
  return op;
}

inline StyleOpRef bold(mavo_common::Lamport lamport, mavo_common::PeerID peer = 1) {
  static const mavo_common::MavoValue yes = mavo_common::MavoValue::from(true);
  // The lamport doubles as the counter, so bold(10) and bold(11) differ in id as well as in order.
  // Flag 0x84 differs from link's 0x80 in the bit that lets text typed at the end join the style.
  return style("bold", yes, 0x84, lamport, peer, static_cast<mavo_common::Counter>(lamport));
}
inline StyleOpRef link(mavo_common::Lamport lamport, mavo_common::PeerID peer = 1) {
  static const mavo_common::MavoValue url = mavo_common::MavoValue::from("u");
  return style("link", url, 0x80, lamport, peer, static_cast<mavo_common::Counter>(lamport));
}

// Text typed by one peer; counters and lamports continue from call to call.
struct Typist {
  base::AppendOnlyBytes arena;
  mavo_common::PeerID peer = 1;
  // Runs on when a test changes peer in between.
  mavo_common::Counter counter = 0;

  // The index counts entities, anchors included, so for a position in the text callers first ask
  // get_entity_index_for_text_insert.
  void type(InnerRichtextState& s, std::size_t entity_index, std::string_view text) {
    const base::BytesSlice bytes = arena.push_str(text);
    const mavo_common::IdFull id(peer, static_cast<mavo_common::Lamport>(counter), counter);
    s.insert_at_entity_index(entity_index, bytes, id);
    // Advances by scalars, not bytes: an emoji of four UTF-8 bytes uses one counter.
    counter += static_cast<mavo_common::Counter>(
        mavo_internal::container::richtext::richtext_state::TextChunk::new_(bytes, id).unicode_len);
  }
};

}  // namespace richtext_fixture
