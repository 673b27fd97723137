/*
 * Makes ops and changes by hand and turns them into text, so that tests can feed a change store
 * and compare what comes out. A Builder owns the arena in which its containers are registered and
 * its texts stored, and its methods return ops that refer to that arena. The ops then go to
 * change(), which wraps them with an id, lamport, dependencies and timestamp. A store that
 * receives such changes should be created with the same arena.
 */
#pragma once
// Builders of changes for the change-block and change-store tests.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mavo_common/container_id.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/change.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/container/map/map_content.h"
#include "mavo_internal/container/tree/tree_op.h"

namespace change_store_test {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_internal::Change;
using mavo_internal::ContainerIdx;
using mavo_internal::SharedArena;
using mavo_internal::op::Op;
namespace lo = mavo_internal::container::list::list_op;

inline std::size_t utf8_scalars(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that do not continue a character: in "\xc3\xa9" the first counts and the
  // second, 10xxxxxx in binary, does not, which gives 1.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

struct Builder {
  SharedArena arena;

  ContainerIdx root(const char* name, ContainerType t) {
    return *arena.register_container(ContainerID::new_root(name, t));
  }
  Op text_insert(ContainerIdx c, std::int32_t counter, std::uint32_t pos, std::string_view s) {
    // Texts allocated one after the other lie side by side in the arena, which lets a store join
    // inserts that run on. Text in a buffer of its own stays a separate op.
    auto [slice, range] = arena.alloc_str_with_slice(s);
    (void)range;
    // The length is in characters, not bytes, and sets how many counters the op takes up.
    return Op(counter, c, mavo_internal::container::list::InnerListOp(
                              lo::InsertText{slice, static_cast<std::uint32_t>(utf8_scalars(s)), pos}));
  }
  Op text_delete(ContainerIdx c, std::int32_t counter, std::int64_t pos, std::int64_t signed_len, ID start) {
    return Op(counter, c,
              mavo_internal::container::list::InnerListOp(
                  lo::Delete{lo::DeleteSpanWithId{start, lo::DeleteSpan::new_(pos, signed_len)}}));
  }
  Op map_set(ContainerIdx c, std::int32_t counter, const char* key, std::optional<mavo_common::MavoValue> v) {
    return Op(counter, c, mavo_internal::container::map::MapSet{key, std::move(v)});
  }
  Op list_insert(ContainerIdx c, std::int32_t counter, std::size_t pos, std::vector<mavo_common::MavoValue> vs) {
    return Op(counter, c,
              mavo_internal::container::list::InnerListOp(
                  lo::Insert{mavo_internal::op::ValueSlice::new_(std::move(vs)), pos}));
  }
  Op tree(ContainerIdx c, std::int32_t counter, mavo_internal::container::tree::TreeOp t) {
    return Op(counter, c, std::make_shared<const mavo_internal::container::tree::TreeOp>(std::move(t)));
  }
  Op counter_op(ContainerIdx c, std::int32_t counter, double x) {
    return Op(counter, c,
              mavo_internal::op::content::FutureInnerContent{mavo_internal::op::content::CounterDelta{x}});
  }
};

// The caller must number the ops without gaps from id.counter; nothing here checks or adjusts
// them.
inline Change change(ID id, std::uint32_t lamport, mavo_internal::version::Frontiers deps,
                     std::vector<Op> ops, std::int64_t ts = 0, const char* msg = nullptr) {
  Change c;
  c.id = id;
  c.lamport = lamport;
  c.deps = std::move(deps);
  c.timestamp = ts;
  // A null msg leaves the message unset, which differs from an empty message.
  if (msg) c.commit_msg = std::make_shared<const std::string>(msg);
  for (auto& o : ops) c.push_op(std::move(o));
  return c;
}

inline std::string hex(std::span<const std::uint8_t> b) {
  std::string s;
  for (auto x : b) s += fmt::format("{:02x}", x);
  return s;
}

inline std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out;
  // An odd last digit is ignored, and std::stoi throws on a pair that does not start with a hex
  // digit. "0aff" gives 10 and 255.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Op-for-op equality through the ops' debug text and the change fields.
inline std::string describe(const Change& c, const SharedArena& arena) {
  std::string s = fmt::format("{} L{} ts{} deps{} msg[{}]", c.id.to_string(), c.lamport, c.timestamp,
                              c.deps.debug_string(), c.commit_msg ? *c.commit_msg : "-");
  for (const auto& o : c.ops) {
    auto id = arena.get_container_id(o.container);
    std::string content = o.content.debug_string();
    if (auto* l = o.content.get_if<mavo_internal::container::list::InnerListOp>()) {
      if (auto* t = l->get_if<lo::InsertText>()) {
        // Shows the text itself, so that inserts with equal text read the same wherever their
        // bytes are stored.
        content = fmt::format("InsertText({}, {}, '{}')", t->pos, t->unicode_len, t->slice.as_string_view());
      }
    }
    s += fmt::format(" | {} {} {}", o.counter, id ? id->to_string() : "?", content);
  }
  return s;
}

}  // namespace change_store_test
