// The checks every inserting operation runs before it records anything, and
// the text position conversions.
#include <set>
#include <vector>

#include "mavo_internal/handler/handler.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/state.h"

namespace mavo_internal::handler {

namespace {

constexpr const char* kContainerAsValue =
    "Cannot use a MavoValue::Container as a regular value. To create a child container, use "
    "insert_container/set_container, or ensure_mergeable_* on maps for mergeable children";

// The handlers held by a detached map, list or movable list, copied out
// under its lock; other kinds hold none.
std::vector<Handler> detached_children(const Handler& h) {
  // Copies of the handlers are returned so that a caller can go on to lock each child without
  // still holding the parent's lock.
  std::vector<Handler> out;
  // List elements are tested directly, while map entries are key and value pairs, so the handler
  // is looked for in the second half. Plain values are skipped.
  auto take = [&](const auto& local) {
    for (const auto& e : local) {
      if constexpr (std::is_same_v<std::decay_t<decltype(e)>, ValueOrHandler>) {
        if (const Handler* c = e.as_handler()) out.push_back(*c);
      } else {
        if (const Handler* c = e.second.as_handler()) out.push_back(*c);
      }
    }
  };
  if (const MapHandler* m = h.as_map()) {
    // The guard is a temporary that lives to the end of this statement, so the lock covers the
    // whole copy and is released right after it.
    if (m->storage().detached() != nullptr) take(m->storage().lock_detached()->value);
  } else if (const ListHandler* l = h.as_list()) {
    if (l->storage().detached() != nullptr) take(l->storage().lock_detached()->value);
  } else if (const MovableListHandler* ml = h.as_movable_list()) {
    if (ml->storage().detached() != nullptr) take(ml->storage().lock_detached()->value);
  }
  return out;
}

// The shared local value of a detached handler, as an identity; null when
// attached.
const void* local_cell(const Handler& h) {
  // Copies of one detached handler share this cell, so equal pointers mean the same container.
  // Detached ids cannot serve here, because they depend only on the kind.
  return std::visit(
      [](const auto& k) -> const void* {
        using K = std::decay_t<decltype(k)>;
        // A detached tree holds no handles of other containers here.
        if constexpr (std::is_same_v<K, UnknownHandler> || std::is_same_v<K, TreeHandler>) {
          return nullptr;
        } else {
          return static_cast<const void*>(k.storage().detached());
        }
      },
      h.variant());
}

}  // namespace

MavoError unknown_container_creation_err(ContainerType kind) {
  return MavoError::ArgErr("Cannot create a container of type " + kind.to_string() +
                           ": the type is unknown to this version of Mavo");
}

std::string position_info(base::Location at) {
  return "Position: " + std::string(at.file) + ":" + std::to_string(at.line) + ":" +
         std::to_string(at.column);
}

MavoError out_of_bound(std::size_t pos, std::size_t len, base::Location at) {
  return MavoError::OutOfBound(pos, len, position_info(at));
}

Result<void> ensure_no_regular_container_value(const MavoValue& value) {
  // Scalars leave here without allocating the stack, and only nested values need the walk below.
  if (value.as_list() == nullptr && value.as_map() == nullptr && value.as_container() == nullptr) {
    return {};
  }
  // An explicit stack replaces recursion, so deep nesting costs heap and not call stack. The
  // pointers point into `value`, which must stay unchanged during the walk. Visiting order does
  // not matter, since every hit gives the same error.
  std::vector<const MavoValue*> stack{&value};
  while (!stack.empty()) {
    const MavoValue* v = stack.back();
    stack.pop_back();
    if (v->as_container() != nullptr) return base::Err(MavoError::ArgErr(kContainerAsValue));
    if (const auto* l = v->as_list()) {
      for (const MavoValue& item : **l) stack.push_back(&item);
    } else if (const auto* m = v->as_map()) {
      for (const auto& [_, item] : **m) stack.push_back(&item);
    }
  }
  return {};
}

// Detached handlers are opened up and their children checked in turn, while an attached one must
// belong to `doc` and have no unknown kind beneath it. No visited set is kept, so the walk relies
// on detached content being acyclic, which ensure_not_inserted_into_itself upholds for list
// inserts.
Result<void> ensure_handler_not_attached_to_other_doc(const Handler& h, const MavoDocInner* doc) {
  std::vector<Handler> stack{h};
  while (!stack.empty()) {
    Handler cur = std::move(stack.back());
    stack.pop_back();
    if (const BasicHandler* a = cur.attached()) {
      if (!a->same_doc(doc)) {
        return base::Err(MavoError::ArgErr("Cannot insert a container attached to another MavoDoc"));
      }
      auto ok = ensure_no_unknown_container_in_attached(cur);
      if (!ok) return ok;
      // The call above has already covered everything under an attached container, so its children
      // are not pushed here.
      continue;
    }
    // Pushed in reverse so the first entry is checked first.
    std::vector<Handler> children = detached_children(cur);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
  return {};
}

Result<void> ensure_no_unknown_container_in_attached(const Handler& h) {
  const BasicHandler* root = h.attached();
  if (root == nullptr) return {};
  const std::shared_ptr<MavoDocInner>& doc = root->doc_inner();
  std::vector<Handler> stack{h};
  // A damaged state could name a container inside itself.
  std::set<ContainerIdx> seen;
  while (!stack.empty()) {
    Handler cur = std::move(stack.back());
    stack.pop_back();
    // A container that was reached before is dropped, which also ends the walk when the state
    // loops back on itself.
    if (!seen.insert(cur.container_idx()).second) continue;
    // The kind is tested before the state is asked for children, so an unknown container is
    // reported without being opened.
    if (cur.kind().is_unknown()) return base::Err(unknown_container_creation_err(cur.kind()));
    // Text and counter containers hold no child containers, so their state is not touched.
    if (cur.as_text() != nullptr || cur.as_counter() != nullptr) continue;
    const BasicHandler* a = cur.attached();
    // Only the ids are collected inside the callback. The child handlers are made after it
    // returns.
    auto children = a->with_state([](state::State& s) -> Result<std::vector<ContainerID>> {
      return s.get_child_containers();
    });
    if (!children) return base::Err(std::move(children).error());
    for (auto it = children->rbegin(); it != children->rend(); ++it) {
      auto child = Handler::new_attached(*it, doc);
      if (!child) return base::Err(std::move(child).error());
      stack.push_back(std::move(*child));
    }
  }
  return {};
}

// Searches the child's detached content for the parent's cell. If A holds B and A is inserted into
// B, the target is B's cell: A is popped first, its child B next, and B matches. Inserting A into
// A matches at the first pop. An attached parent has no cell and passes at once.
Result<void> ensure_not_inserted_into_itself(const Handler& parent, const Handler& child) {
  const void* target = local_cell(parent);
  if (target == nullptr) return {};
  std::vector<Handler> stack{child};
  std::set<const void*> seen;
  while (!stack.empty()) {
    Handler cur = std::move(stack.back());
    stack.pop_back();
    const void* cell = local_cell(cur);
    // Without a cell there is nothing local to descend into, so attached children end the search
    // on their branch.
    if (cell == nullptr) continue;
    if (cell == target) return base::Err(MavoError::ArgErr("Cannot insert a container into itself"));
    // One detached container may be held in several places; expanding it once is enough.
    if (!seen.insert(cell).second) continue;
    for (Handler& c : detached_children(cur)) stack.push_back(std::move(c));
  }
  return {};
}

// ---- text positions ----

namespace {
// Width of the UTF-8 sequence a lead byte starts.
std::size_t utf8_width(unsigned char b) {
  // The byte must start a character. 0xC3 shifted by 5 is 0x6, giving 2, and 0xE2 shifted by 4 is
  // 0xE, giving 3. Whatever is left counts as 4, so callers have to step by whole widths from the
  // start of the string.
  if (b < 0x80) return 1;
  if ((b >> 5) == 0x6) return 2;
  if ((b >> 4) == 0xE) return 3;
  return 4;
}
}  // namespace

std::optional<std::size_t> text_pos_to_unicode(std::string_view s, std::size_t pos, cursor::PosType unit) {
  switch (unit) {
    case cursor::PosType::Bytes: {
      if (pos > s.size()) return std::nullopt;
      std::size_t chars = 0;
      for (std::size_t i = 0; i < s.size();) {
        std::size_t w = utf8_width(static_cast<unsigned char>(s[i]));
        // A position inside a character rounds down to its start. In "aé" (3 bytes) position 2
        // stops at é, because 1 + 2 > 2, and gives 1; position 3 gives 2.
        if (i + w > pos) break;
        i += w;
        ++chars;
      }
      return chars;
    }
    case cursor::PosType::Utf16: {
      if (pos == 0) return 0;
      std::size_t units = 0;
      std::size_t chars = 0;
      std::optional<std::size_t> at;
      for (std::size_t i = 0; i < s.size();) {
        std::size_t w = utf8_width(static_cast<unsigned char>(s[i]));
        std::size_t u = w == 4 ? 2 : 1;
        // Keeps the first character that reaches past `pos`, so the middle of a surrogate pair
        // rounds down to the pair's start. With "a😀b" and position 2, the emoji spans units 1 to 3
        // and the result is 1.
        if (!at && units + u > pos) at = chars;
        units += u;
        i += w;
        ++chars;
      }
      // The scan ran to the end to learn the total. In "a😀b" that is 4 units, so 4 maps to the
      // end, character 3, and 5 gives nothing.
      if (pos > units) return std::nullopt;
      return at ? *at : chars;
    }
    case cursor::PosType::Unicode:
    case cursor::PosType::Event:
    case cursor::PosType::Entity: {
      // These units already count characters, so the walk only proves that `pos` is not past the
      // end. A position equal to the length is accepted.
      std::size_t chars = 0;
      for (std::size_t i = 0; i < s.size() && chars < pos; i += utf8_width(static_cast<unsigned char>(s[i]))) {
        ++chars;
      }
      if (chars < pos) return std::nullopt;
      return pos;
    }
  }
  return std::nullopt;
}

// Walks the first `pos` characters once and adds up bytes and UTF-16 units side by side. For "a😀b"
// and position 2 that makes 5 bytes and 3 units. If the string ends first, `chars` stays below
// `pos` and the result is empty.
std::optional<std::size_t> unicode_to_text_pos(std::string_view s, std::size_t pos, cursor::PosType unit) {
  std::size_t bytes = 0;
  std::size_t units = 0;
  std::size_t chars = 0;
  while (chars < pos && bytes < s.size()) {
    std::size_t w = utf8_width(static_cast<unsigned char>(s[bytes]));
    bytes += w;
    units += w == 4 ? 2 : 1;
    ++chars;
  }
  switch (unit) {
    case cursor::PosType::Bytes:
      if (pos == 0) return 0;
      if (s.empty() || chars < pos) return std::nullopt;
      return bytes;
    case cursor::PosType::Utf16:
      if (pos == 0) return 0;
      if (chars < pos) return std::nullopt;
      return units;
    case cursor::PosType::Unicode:
    case cursor::PosType::Event:
    case cursor::PosType::Entity:
      if (chars < pos) return std::nullopt;
      return pos;
  }
  return std::nullopt;
}

}  // namespace mavo_internal::handler
