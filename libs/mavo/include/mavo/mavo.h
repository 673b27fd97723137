/*
 * Puts one value type in front of each engine handler; the methods pass their arguments down and
 * give the engine's Result back to the caller. A MavoDoc hands out root containers by name, and
 * children are then reached through a container's get or added with insert_container and
 * push_container. Adding a child sends its general handler down and turns the attached handler
 * that comes back into a facade of the same kind. to_container and to_value_or_container lead from
 * engine handlers to facade types, and to_handler leads the other way.
 */
#pragma once
// The engine's public face: documents and their containers as the notes
// model and the notes host use them. Each type wraps one engine object and
// forwards to it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/value.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/container/richtext/config.h"
#include "mavo_internal/encoding/blob.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/movable_list_ops.h"
#include "mavo_internal/handler/text_delta.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/tree_parent_id.h"

namespace mavo {

using mavo_common::ContainerID;
using mavo_common::ID;
using mavo_common::MavoValue;
using mavo_common::PeerID;
using mavo_common::error::MavoEncodeError;
using mavo_common::error::MavoError;
using mavo_internal::encoding::ExportMode;
using mavo_internal::version::VersionVector;
using mavo_internal::version::frontiers::Frontiers;

// Fixes the error side to MavoError. export_ and travel_change_ancestors fail with other error
// types, so they spell out base::Result.
template <class T>
using Result = base::Result<T, MavoError>;

// Declared ahead because Container names all seven while five are still undefined. Naming the
// variant in a return type is fine at that point; it needs complete types only where it is
// instantiated.
class MavoMap;
class MavoList;
class MavoText;
class MavoTree;
class MavoMovableList;
class MavoCounter;
class MavoUnknown;

// What a facade container gives back of itself: a copy of the handler.
class ContainerTrait {
 public:
  // Virtual so that a container destroyed through a ContainerTrait pointer still runs its own
  // destructor and releases its handler.
  virtual ~ContainerTrait() = default;
  virtual mavo_internal::handler::Handler to_handler() const = 0;
};

// The members shared by the container types. It must be expanded in a public section, and the
// class itself must declare h_ with the same handler kind. handler() returns a reference into the
// facade, so it must not outlive the facade it came from.
#define MAVO_FACADE_CONTAINER(Name, Kind)                                                \
  explicit Name(mavo_internal::handler::Kind h) : h_(std::move(h)) {}                    \
  mavo_internal::handler::Handler to_handler() const override { return h_.to_handler(); } \
  const mavo_internal::handler::Kind& handler() const { return h_; }                     \
  ContainerID id() const { return h_.id(); }                                             \
  bool is_attached() const { return h_.is_attached(); }                                  \
  Result<MavoValue> get_value() const { return h_.get_value(); }                         \
  Result<MavoValue> get_deep_value() const { return h_.get_deep_value(); }

class MavoCounter final : public ContainerTrait {
 public:
  MAVO_FACADE_CONTAINER(MavoCounter, CounterHandler)

 private:
  mavo_internal::handler::CounterHandler h_;
};

class MavoUnknown final : public ContainerTrait {
 public:
  MAVO_FACADE_CONTAINER(MavoUnknown, UnknownHandler)

 private:
  mavo_internal::handler::UnknownHandler h_;
};

// A plain value or a facade container; the container variants in the
// order list, map, text, tree, movable list, counter, unknown.
using Container = std::variant<MavoList, MavoMap, MavoText, MavoTree, MavoMovableList, MavoCounter, MavoUnknown>;
using ValueOrContainer = std::variant<MavoValue, Container>;

// The alternative held in the result tells the handler's kind at run time; rewrap relies on this
// to check a child's kind.
Container to_container(const mavo_internal::handler::Handler& h);
ValueOrContainer to_value_or_container(const mavo_internal::handler::ValueOrHandler& v);

class MavoMap final : public ContainerTrait {
 public:
  MAVO_FACADE_CONTAINER(MavoMap, MapHandler)
  MavoMap() : h_(mavo_internal::handler::MapHandler::new_detached()) {}

  // Callers open three layers: the Result, the optional, then the variant, as in
  // std::get<Container>(**r) for a child container.
  Result<std::optional<ValueOrContainer>> get(std::string_view key) const;
  Result<bool> is_empty() const { return h_.is_empty(); }
  // Const although it edits: the facade holds only a handler and that member does not change. A
  // const facade therefore does not mean a read-only container.
  Result<void> insert(std::string_view key, MavoValue value) const { return h_.insert(key, std::move(value)); }
  Result<void> delete_(std::string_view key) const { return h_.delete_(key); }
  // The child is taken by value; the attached child comes back.
  template <class C>
  Result<C> insert_container(std::string_view key, C child) const;

 private:
  mavo_internal::handler::MapHandler h_;
};

class MavoList final : public ContainerTrait {
 public:
  MAVO_FACADE_CONTAINER(MavoList, ListHandler)
  MavoList() : h_(mavo_internal::handler::ListHandler::new_detached()) {}

  Result<std::size_t> len() const { return h_.len(); }
  template <class C>
  Result<C> insert_container(std::size_t pos, C child) const;
  template <class C>
  Result<C> push_container(C child) const;

 private:
  mavo_internal::handler::ListHandler h_;
};

class MavoText final : public ContainerTrait {
 public:
  MAVO_FACADE_CONTAINER(MavoText, TextHandler)
  MavoText() : h_(mavo_internal::handler::TextHandler::new_detached()) {}

  // Positions count Unicode scalar values.
  Result<void> insert(std::size_t pos, std::string_view text) const { return h_.insert_unicode(pos, text); }
  // Both pos and len are in the unit that insert uses, hence the explicit PosType. On "aéb",
  // delete_(1, 1) removes the whole "é", which is two bytes in UTF-8.
  Result<void> delete_(std::size_t pos, std::size_t len) const {
    return h_.delete_(pos, len, mavo_internal::cursor::PosType::Unicode);
  }
  // Same unit as the positions above, so inserting at len_unicode() appends. Unlike the lists'
  // len, it returns a bare number with no Result to check.
  std::size_t len_unicode() const { return h_.len_unicode(); }
  // The plain text without styles.
  Result<std::string> to_string() const;
  // The rich value as one insert per run of equal styles.
  Result<std::vector<mavo_internal::handler::TextDelta>> to_delta() const;

 private:
  mavo_internal::handler::TextHandler h_;
};

class MavoTree final : public ContainerTrait {
 public:
  // Declaring this constructor suppresses the default one and none is added here, so a tree facade
  // starts from an existing TreeHandler, such as the one behind get_tree.
  MAVO_FACADE_CONTAINER(MavoTree, TreeHandler)

  Result<void> mov_to(const mavo_common::TreeID& target, const mavo_internal::state::TreeParentId& parent,
                      std::size_t index) const;
  Result<void> delete_(const mavo_common::TreeID& target) const { return h_.delete_(target); }
  Result<std::optional<mavo_internal::state::TreeParentId>> parent(const mavo_common::TreeID& target) const {
    return h_.get_node_parent(target);
  }
  Result<bool> contains(const mavo_common::TreeID& target) const { return h_.contains(target); }
  Result<bool> is_node_deleted(const mavo_common::TreeID& target) const {
    return h_.is_node_deleted(target);
  }
  // The metadata comes back as an ordinary map facade, so its fields are read and written with the
  // methods of MavoMap.
  Result<MavoMap> get_meta(const mavo_common::TreeID& target) const;

 private:
  mavo_internal::handler::TreeHandler h_;
};

class MavoMovableList final : public ContainerTrait {
 public:
  MAVO_FACADE_CONTAINER(MavoMovableList, MovableListHandler)
  MavoMovableList() : h_(mavo_internal::handler::MovableListHandler::new_detached()) {}

  Result<std::optional<ValueOrContainer>> get(std::size_t index) const;
  Result<std::size_t> len() const { return mavo_internal::handler::movable_list::len(h_); }
  template <class C>
  Result<C> push_container(C child) const;

 private:
  mavo_internal::handler::MovableListHandler h_;
};

#undef MAVO_FACADE_CONTAINER

class MavoDoc {
 public:
  MavoDoc() : doc_(mavo_internal::MavoDoc::new_()) {}
  explicit MavoDoc(mavo_internal::MavoDoc doc) : doc_(std::move(doc)) {}

  const mavo_internal::MavoDoc& inner() const { return doc_; }
  mavo_internal::MavoDoc& inner() { return doc_; }

  // ---- the document ----
  void start_auto_commit() { doc_.start_auto_commit(); }
  // One start_auto_commit is enough for a run of commits: edits made after this call need no
  // second start.
  void commit() { doc_.commit_then_renew(); }
  // Commits pending edits under an origin (undo managers may exclude it).
  void commit_with_origin(std::string_view origin) {
    // Only the origin departs from the default options. Undo managers match it by its beginning,
    // so an excluded prefix "sync" also covers the origin "sync-7".
    doc_.commit_with(mavo_internal::CommitOptions::default_().with_origin(origin));
  }
  PeerID peer_id() const { return doc_.peer_id(); }
  Result<void> set_peer_id(PeerID peer) { return doc_.set_peer_id(peer); }
  // Each id names a peer and the counter of its last operation, inclusive: an id with counter 41
  // means that a span of that peer's operations ends at 42.
  Frontiers oplog_frontiers() const { return doc_.oplog_frontiers(); }
  VersionVector oplog_vv() const { return doc_.oplog_vv(); }
  // Whether imported changes wait for missing dependencies.
  bool has_pending() const;

  // ---- blobs ----
  base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_(const ExportMode& mode) {
    return doc_.export_(mode);
  }
  // The span only views the caller's bytes, so they must stay alive during the call. In the
  // returned status, applied maps a peer to a half-open counter range: 10 to 15 stands for five
  // operations.
  Result<mavo_internal::ImportStatus> import(std::span<const std::uint8_t> bytes) { return doc_.import(bytes); }

  // ---- versions ----
  // The new document takes edits at once.
  Result<MavoDoc> fork_at(const Frontiers& frontiers);
  base::Result<void, mavo_internal::TravelError> travel_change_ancestors(
      const std::vector<ID>& ids, const mavo_internal::AncestorVisitor& visitor) {
    return doc_.travel_change_ancestors(ids, visitor);
  }
  // The style rule for keys without an entry of their own.
  void config_default_text_style(std::optional<mavo_internal::container::richtext::config::StyleConfig> style);

  // ---- root containers ----
  // Ordinary names always give a container; a mergeable child's name gives
  // none until that child exists.
  std::optional<MavoText> get_text(std::string_view name);
  // An empty optional carries no error text, and using -> on it is undefined behaviour, so test it
  // first.
  std::optional<MavoMap> get_map(std::string_view name);
  std::optional<MavoList> get_list(std::string_view name);
  std::optional<MavoTree> get_tree(std::string_view name);
  std::optional<MavoMovableList> get_movable_list(std::string_view name);

 private:
  mavo_internal::MavoDoc doc_;
};

// ---- templates ----

namespace detail {
// The handler of a facade child, and the attached child back in its kind.
template <class C>
Result<C> rewrap(Result<mavo_internal::handler::Handler> attached) {
  // An engine error is passed on as it is; the kind check below runs only on a handler that was
  // really attached.
  if (!attached) return base::Err(std::move(attached).error());
  Container c = to_container(*attached);
  // get_if gives null on another alternative instead of throwing, so a mismatch becomes an error
  // Result. Moving out is fine because c is a local.
  if (C* typed = std::get_if<C>(&c)) return std::move(*typed);
  return base::Err(MavoError::Unknown("the attached child changed its kind"));
}
}  // namespace detail

template <class C>
Result<C> MavoMap::insert_container(std::string_view key, C child) const {
  return detail::rewrap<C>(h_.insert_container(key, child.to_handler()));
}

template <class C>
Result<C> MavoList::insert_container(std::size_t pos, C child) const {
  return detail::rewrap<C>(h_.insert_container(pos, mavo_internal::handler::Handler(child.to_handler())));
}

template <class C>
Result<C> MavoList::push_container(C child) const {
  // The length is the index just past the end: with three elements the child goes in at 3, with
  // none at 0. A failed length read returns before anything is inserted.
  auto n = h_.len();
  if (!n) return base::Err(std::move(n).error());
  return insert_container(*n, std::move(child));
}

template <class C>
Result<C> MavoMovableList::push_container(C child) const {
  auto n = len();
  if (!n) return base::Err(std::move(n).error());
  // Goes straight to the engine function, since this facade has no insert_container of its own to
  // share as MavoList does.
  return detail::rewrap<C>(mavo_internal::handler::movable_list::insert_container(h_, *n, child.to_handler()));
}

}  // namespace mavo
