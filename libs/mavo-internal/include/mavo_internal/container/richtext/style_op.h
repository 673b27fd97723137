#pragma once
// One style (a mark such as bold or a link) over a text range. Both anchors
// that stand for it in the text share one immutable op.
#include <cstdint>
#include <utility>

#include "base/hash_map.h"
#include "mavo_common/id.h"
#include "mavo_common/internal_string.h"
#include "mavo_common/value.h"
#include "mavo_internal/container/richtext/text_style_info_flag.h"

namespace mavo_internal::container::richtext {

// The style name. One case today; kept apart from a plain string so that
// other kinds of keys can follow.
class StyleKey {
 public:
  StyleKey() = default;
  static StyleKey Key(mavo_common::InternalString name) { return StyleKey(std::move(name)); }

  const mavo_common::InternalString& key() const { return key_; }

  friend bool operator==(const StyleKey& a, const StyleKey& b) { return a.key_ == b.key_; }
  std::uint64_t hash_value() const { return key_.hash_value(); }

 private:
  explicit StyleKey(mavo_common::InternalString name) : key_(std::move(name)) {}
  mavo_common::InternalString key_;
};

class StyleOp {
 public:
  mavo_common::Lamport lamport = 0;
  mavo_common::PeerID peer = 0;
  mavo_common::Counter cnt = 0;
  StyleKey key;
  // Null or false removes the style over the range.
  mavo_common::MavoValue value;
  TextStyleInfoFlag info;

  // The id of the op that started the style.
  mavo_common::ID id() const { return mavo_common::ID(peer, cnt); }
  mavo_common::IdLp idlp() const { return mavo_common::IdLp(peer, lamport); }

  std::uint64_t hash_value() const {
    std::uint64_t h = base::hash_combine(lamport, peer);
    h = base::hash_combine(h, static_cast<std::uint32_t>(cnt));
    h = base::hash_combine(h, key.hash_value());
    h = base::hash_combine(h, value.hash_value());
    return base::hash_combine(h, info.hash_value());
  }

  friend bool operator==(const StyleOp& a, const StyleOp& b) {
    return a.lamport == b.lamport && a.peer == b.peer && a.cnt == b.cnt && a.key == b.key &&
           a.value == b.value && a.info == b.info;
  }
  // Style sets order by (lamport, peer) alone: two ops equal there are one
  // element of a set, and the greatest one wins.
  friend bool operator<(const StyleOp& a, const StyleOp& b) {
    if (a.lamport != b.lamport) return a.lamport < b.lamport;
    return a.peer < b.peer;
  }
};

}  // namespace mavo_internal::container::richtext
