// The engine as the page's script calls it: plain exported functions over
// tables of documents, undo managers and ephemeral stores. Arguments that
// are not numbers travel through one input buffer, results through one
// output buffer and a small fixed result area, so that a keystroke costs one
// call. Nothing here calls into the script: events, local updates and undo
// hooks are queued as records that the script reads after the call returns,
// so that no script exception can unwind through the engine.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "base/limits.h"
#include "base/panic.h"
#include "mavo/mavo.h"
#include "mavo/undo_manager.h"
#include "mavo_internal/cursor/stable.h"
#include "mavo_internal/encoding/blob.h"
#include "mavo_internal/encoding/fast_snapshot.h"
#include "mavo_internal/ephemeral/store.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/list.h"
#include "mavo_internal/handler/map.h"
#include "mavo_internal/handler/movable_list.h"
#include "mavo_internal/handler/movable_list_ops.h"
#include "mavo_internal/handler/text.h"
#include "mavo_internal/query/changes.h"
#include "mavo_internal/state/doc_state.h"
#include "mavo_internal/txn/txn_state.h"
#include "wire.h"

namespace {

namespace mi = mavo_internal;
namespace h = mavo_internal::handler;
namespace w = mavo_js::wire;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;

// The low part of what an export returns. kQueued is a separate bit that finish adds when records
// wait in g_queue, so one integer tells both: 17 is an error with records to fetch. New codes must
// stay below 16.
enum Code : int { kOk = 0, kError = 1, kRangeError = 2, kTypeError = 3 };
constexpr int kQueued = 16;
// Plain values nest at most this deep (the engine's bound).
constexpr std::size_t kMaxDepth = 1000;

// The script writes arguments here through mj_in. The buffer grows and is not cut back, so its
// size is a capacity and says nothing about the current argument; that is why the exports take
// lengths of their own.
std::vector<std::uint8_t> g_in;
// The result of the current call, or its error text. The next call overwrites it, so the script
// has to read it before calling again.
std::vector<std::uint8_t> g_out;
// Records from subscriptions and undo hooks, appended while a call runs. They stay over further
// calls until mj_queue_take moves them out.
std::vector<std::uint8_t> g_queue;
// [0] output pointer, [1] output length, [2..] small results.
std::uint32_t g_res[8];

// What a body throws to end an export with a chosen code. guarded catches it and turns it into a
// return value.
struct Failure {
  int code;
  std::string message;
};

// Has to come last in a call: it publishes the address and length of g_out, and a later write
// could move the storage. It also looks at the queue, so records added during the body are
// counted. Slots 2 and up are left as the body set them.
int finish(int code) {
  g_res[0] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(g_out.data()));
  g_res[1] = static_cast<std::uint32_t>(g_out.size());
  return code | (g_queue.empty() ? 0 : kQueued);
}

int fail(int code, std::string_view message) {
  // Replaces whatever the body had already written, so that the script finds the message alone and
  // not half a result before it.
  g_out.assign(message.begin(), message.end());
  return finish(code);
}

int fail_engine(const MavoError& e) {
  // Sorts errors as throw_engine does but returns the code, for the exports that run without a try
  // block. A kind added to one switch belongs in the other too, or the same mistake would raise
  // different errors on the two paths.
  switch (e.kind()) {
    case MavoError::Kind::OutOfBound:
    case MavoError::Kind::UTF16InUnicodeCodePoint:
    case MavoError::Kind::UTF8InUnicodeCodePoint:
    case MavoError::Kind::EndIndexLessThanStartIndex: return fail(kRangeError, e.to_string());
    default: return fail(kError, e.to_string());
  }
}

// Runs an export's body: engine errors become codes, a stop or any other
// exception an Error whose text the script shows.
template <class F>
int guarded(F&& body) {
  // Writers append to g_out, so the bodies rely on starting with an empty one.
  g_out.clear();
  try {
    return body();
  } catch (const Failure& f) {
    // A failure the binding raised itself: its message reaches the script without the "engine
    // failure" prefix of the cases below.
    return fail(f.code, f.message);
  } catch (const std::exception& e) {
    return fail(kError, std::string("engine failure: ") + e.what());
  } catch (...) {
    return fail(kError, "engine failure");
  }
}

// Lets helpers deep inside a body end the whole export. It belongs under guarded; the exports that
// skip the try block have to return fail or fail_engine instead.
[[noreturn]] void throw_failure(int code, std::string message) { throw Failure{code, std::move(message)}; }

// Positions outside the container or inside a character are RangeErrors.
[[noreturn]] void throw_engine(const MavoError& e) {
  switch (e.kind()) {
    case MavoError::Kind::OutOfBound:
    case MavoError::Kind::UTF16InUnicodeCodePoint:
    case MavoError::Kind::UTF8InUnicodeCodePoint:
    case MavoError::Kind::EndIndexLessThanStartIndex: throw_failure(kRangeError, e.to_string());
    default: throw_failure(kError, e.to_string());
  }
}

// Unwraps an engine result: the value is moved out, an error leaves through throw_engine. The
// bodies can thus chain calls without checking each one, and the steps after a failed one do not
// run.
template <class T>
T take(base::Result<T, MavoError> r) {
  if (!r) throw_engine(r.error());
  return std::move(*r);
}
// Results without a value have nothing to move out, so they need an overload of their own.
void take(base::Result<void, MavoError> r) {
  if (!r) throw_engine(r.error());
}

std::span<const std::uint8_t> input(std::int32_t len) {
  // The sign is tested first, since a negative length would turn into a huge unsigned one. The
  // returned span points into g_in and is good only until mj_in grows that buffer.
  if (len < 0 || static_cast<std::size_t>(len) > g_in.size()) throw_failure(kError, "bad input length");
  return std::span<const std::uint8_t>(g_in.data(), static_cast<std::size_t>(len));
}

// ---- kinds ----

// The script's numbering: map, list, text, tree, movable list, counter, unknown.
int kind_code(ContainerType t) {
  if (t == ContainerType::Map) return 0;
  if (t == ContainerType::List) return 1;
  if (t == ContainerType::Text) return 2;
  if (t == ContainerType::Tree) return 3;
  if (t == ContainerType::MovableList) return 4;
  if (t == ContainerType::Counter) return 5;
  return 6;
}

ContainerType kind_of(int code) {
  // Takes just the kinds that can be created from here. Codes 3, 5 and 6, which kind_code may
  // report for existing containers, end as a TypeError.
  switch (code) {
    case 0: return ContainerType::Map;
    case 1: return ContainerType::List;
    case 2: return ContainerType::Text;
    case 4: return ContainerType::MovableList;
    default: throw_failure(kTypeError, "unsupported container kind");
  }
}

// ---- values ----

void write_value(w::Writer& out, const MavoValue& v, std::size_t depth = 0) {
  // Depth 0 is the outermost value. A value coming from the engine past the bound is a panic,
  // whereas read_value answers the same excess with a TypeError, because there the script supplied
  // the value.
  if (depth > kMaxDepth) base::panic("value nested too deep");
  switch (v.kind()) {
    case mavo_common::value::ValueKind::Null: out.u8(w::kNull); return;
    case mavo_common::value::ValueKind::Bool: out.u8(*v.as_bool() ? w::kTrue : w::kFalse); return;
    case mavo_common::value::ValueKind::Double:
      out.u8(w::kF64);
      out.f64(*v.as_double());
      return;
    case mavo_common::value::ValueKind::I64:
      out.u8(w::kI64);
      out.i64(*v.as_i64());
      return;
    case mavo_common::value::ValueKind::Binary: {
      // as_binary gives a pointer to a shared holder, hence the two dereferences: one for the
      // pointer, one for the holder. Lists and maps below work the same way.
      const std::vector<std::uint8_t>& b = **v.as_binary();
      out.u8(w::kBin);
      out.bytes(std::span<const std::uint8_t>(b.data(), b.size()));
      return;
    }
    case mavo_common::value::ValueKind::String:
      out.u8(w::kStr);
      out.str(v.as_string()->as_str());
      return;
    case mavo_common::value::ValueKind::List: {
      const auto& l = **v.as_list();
      out.u8(w::kList);
      out.u32(static_cast<std::uint32_t>(l.size()));
      for (const MavoValue& item : l) write_value(out, item, depth + 1);
      return;
    }
    case mavo_common::value::ValueKind::Map: {
      const auto& m = **v.as_map();
      // Map iteration follows the hash table, so the entries are sorted by key to make the bytes
      // depend on the content alone. The views and pointers refer into v, which outlives this
      // block.
      std::vector<std::pair<std::string_view, const MavoValue*>> entries;
      for (const auto& [k, item] : m) entries.emplace_back(k, &item);
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      out.u8(w::kMap);
      out.u32(static_cast<std::uint32_t>(entries.size()));
      for (const auto& [k, item] : entries) {
        out.str(k);
        write_value(out, *item, depth + 1);
      }
      return;
    }
    case mavo_common::value::ValueKind::Container:
      // A container id has its own tag before its text, so that the script does not take it for a
      // plain string of the same letters.
      out.u8(w::kCidValue);
      out.str(v.as_container()->to_string());
      return;
  }
}

// A child container goes out as its index and kind instead of its content. The script passes that
// index to later calls, and handler_of looks it up on first use, so nothing needs to be cached
// here.
void write_value_or_handler(w::Writer& out, const h::ValueOrHandler& v) {
  if (const MavoValue* value = v.as_value()) {
    write_value(out, *value);
    return;
  }
  out.u8(w::kHandle);
  out.u32(v.as_handler()->container_idx().raw());
  out.u8(static_cast<std::uint8_t>(kind_code(v.as_handler()->kind())));
}

// The counterpart of write_value for the tags a script may send; a container id or handle falls to
// the default and is refused. Scalars are returned without a check of their own, so the caller
// must look at ok() once reading is done.
MavoValue read_value(w::Reader& in, std::size_t depth = 0) {
  if (depth > kMaxDepth) throw_failure(kTypeError, "value nested deeper than 1000 levels");
  const std::uint8_t tag = in.u8();
  if (!in.ok()) throw_failure(kTypeError, "truncated value");
  switch (tag) {
    case w::kNull: return MavoValue();
    case w::kFalse: return MavoValue::from(false);
    case w::kTrue: return MavoValue::from(true);
    case w::kF64: return MavoValue::from(in.f64());
    case w::kI64: return MavoValue::from(in.i64());
    case w::kStr: return MavoValue::from(std::string(in.str()));
    case w::kBin: {
      auto b = in.bytes();
      return MavoValue::from(std::vector<std::uint8_t>(b.begin(), b.end()));
    }
    case w::kList: {
      const std::uint32_t n = in.u32();
      // An item takes at least its tag byte, so a count above the bytes left cannot be right.
      // Testing this before reserve keeps a short input with a count of four billion from asking
      // for that much memory.
      if (!in.ok() || n > in.remaining()) throw_failure(kTypeError, "truncated list");
      std::vector<MavoValue> items;
      items.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) items.push_back(read_value(in, depth + 1));
      return MavoValue::from(mavo_common::MavoListValue::from(std::move(items)));
    }
    case w::kMap: {
      const std::uint32_t n = in.u32();
      if (!in.ok() || n > in.remaining()) throw_failure(kTypeError, "truncated map");
      mavo_common::value::MavoMap m;
      for (std::uint32_t i = 0; i < n; ++i) {
        std::string key(in.str());
        MavoValue v = read_value(in, depth + 1);
        // A key sent twice keeps its last value.
        m.insert_or_assign(std::move(key), std::move(v));
      }
      return MavoValue::from(std::move(m));
    }
    default: throw_failure(kTypeError, "unsupported value");
  }
}

MavoValue read_whole_value(std::span<const std::uint8_t> bytes) {
  w::Reader in(bytes);
  MavoValue v = read_value(in);
  // Bytes left over are as wrong as missing ones: they mean that the lengths given by the script
  // do not match what it wrote.
  if (!in.ok() || !in.at_end()) throw_failure(kTypeError, "malformed value");
  return v;
}

// ---- version vectors: u32 count, then (u64 peer, i32 counter) ----

void write_vv(w::Writer& out, const mi::VersionVector& vv) {
  std::vector<std::pair<mavo_common::PeerID, mavo_common::Counter>> entries;
  for (const auto& kv : vv.map()) {
    // A counter of 0 or less says the same as a missing peer, so it is left out.
    if (kv.second > 0) entries.emplace_back(kv.first, kv.second);
  }
  // Sorted by peer, so that equal vectors give equal bytes whatever order their tables hold.
  std::sort(entries.begin(), entries.end());
  out.u32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& [peer, counter] : entries) {
    out.u64(peer);
    out.i32(counter);
  }
}

mi::VersionVector read_vv(w::Reader& in) {
  const std::uint32_t n = in.u32();
  // An entry is 8 bytes of peer and 4 of counter, so 30 bytes left allow a count of 2 at most.
  // Dividing the rest avoids the overflow that multiplying the count could run into.
  if (!in.ok() || n > in.remaining() / 12) throw_failure(kTypeError, "malformed version vector");
  mi::VersionVector vv;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t peer = in.u64();
    const std::int32_t counter = in.i32();
    // Dropped on the way in just as write_vv drops them on the way out.
    if (counter > 0) vv.insert(peer, counter);
  }
  if (!in.ok()) throw_failure(kTypeError, "malformed version vector");
  return vv;
}

// ---- tables ----

struct DocEntry {
  // Members are destroyed in reverse order, so the subscriptions and cached handlers are gone
  // before the document they belong to. Keep the document first.
  mavo::MavoDoc doc;
  // Handlers by raw container index, filled by handler_of and remember. The paths without a try
  // block work only with what is already in here.
  base::HashMap<std::uint32_t, h::Handler> handlers;
  mi::utils::subscription::Subscription events;
  mi::utils::subscription::Subscription local_updates;
  // Remember what mj_doc_watch last set, so that asking twice does not subscribe twice and queue
  // each event two times.
  bool watching_events = false;
  bool watching_local = false;
};

// Refers to its document by table id and not by pointer; mj_undo_do looks the id up before it runs
// a step.
struct UndoEntry {
  std::uint32_t doc = 0;
  std::unique_ptr<mavo::UndoManager> manager;
};

// Owns objects under small integer ids that the script can hold. An id is the slot's index plus
// one, so 0 is never valid. The slots hold pointers, so references from at stay good when the
// table grows, up to the removal of that object.
template <class T>
class Table {
 public:
  // Null when freed; for the paths that take no try block.
  T* find(std::uint32_t id) {
    if (id == 0 || id > slots_.size()) return nullptr;
    return slots_[id - 1].get();
  }
  std::uint32_t add(std::unique_ptr<T> v) {
    // Takes the lowest free slot, so ids are used again: with 1, 2 and 3 given out and 2 freed,
    // the next object gets 2. Anything still tied to a freed id must be cut off before the slot is
    // emptied.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i]) {
        slots_[i] = std::move(v);
        return static_cast<std::uint32_t>(i + 1);
      }
    }
    slots_.push_back(std::move(v));
    return static_cast<std::uint32_t>(slots_.size());
  }
  T& at(std::uint32_t id) {
    // The checked lookup for guarded bodies: a zero, unknown or freed id ends the call with an
    // error instead of a null pointer.
    if (id == 0 || id > slots_.size() || !slots_[id - 1]) throw_failure(kError, "the object was freed");
    return *slots_[id - 1];
  }
  void remove(std::uint32_t id) {
    // Freeing an unknown id does nothing, and neither does freeing one twice, since the slot is
    // then already null.
    if (id == 0 || id > slots_.size()) return;
    // Moved out first: the destructor may queue records or reach the table.
    std::unique_ptr<T> gone = std::move(slots_[id - 1]);
  }

 private:
  // A null slot marks a freed id. The vector does not shrink, so the ids of later slots stay as
  // they are.
  std::vector<std::unique_ptr<T>> slots_;
};

Table<DocEntry> g_docs;
Table<UndoEntry> g_undos;
Table<mi::ephemeral::EphemeralStore> g_stores;

const h::Handler& handler_of(DocEntry& d, std::uint32_t idx) {
  // A miss goes from the index to the container id through the arena, then to a handler, which is
  // cached. The reference points into the cache: the callers are done with it before they call
  // remember, which may insert into the same table.
  auto it = d.handlers.find(idx);
  if (it != d.handlers.end()) return it->second;
  auto id = d.doc.inner().inner()->arena.idx_to_id(mi::ContainerIdx::from_raw(idx));
  if (!id) throw_failure(kError, "the document has no such container");
  auto got = d.doc.inner().get_handler(*id);
  if (!got) throw_failure(kError, "the document has no such container");
  return d.handlers.emplace(idx, std::move(*got)).first->second;
}

// The cached handler or null, without a try block: the keystroke path.
const h::Handler* cached(DocEntry& d, std::uint32_t idx) {
  // A miss is no error here. The caller falls back to its guarded form, whose handler_of fills the
  // cache, so the next call for this container takes the short path.
  auto it = d.handlers.find(idx);
  if (it != d.handlers.end()) return &it->second;
  return nullptr;
}

// Finds the handler and narrows it through the given member, such as &h::Handler::as_map. That
// member returns null for another kind, which becomes a TypeError, so the bodies can use the
// reference without testing the kind.
template <class K>
const K& typed(DocEntry& d, std::uint32_t idx, const K* (h::Handler::*as)() const) {
  const K* k = (handler_of(d, idx).*as)();
  if (k == nullptr) throw_failure(kTypeError, "the container is of another kind");
  return *k;
}

// Caches a handler the engine just returned, replacing one held under the same index, and gives
// back the index by which the script names the container from then on.
std::uint32_t remember(DocEntry& d, const h::Handler& child) {
  const std::uint32_t idx = child.container_idx().raw();
  d.handlers.insert_or_assign(idx, child);
  return idx;
}

// Makes an empty container that belongs to no document yet. The insert and set calls return the
// attached handler, and that one is remembered, not this.
h::Handler new_detached(int kind) {
  switch (kind) {
    case 0: return h::MapHandler::new_detached();
    case 1: return h::ListHandler::new_detached();
    case 2: return h::TextHandler::new_detached();
    case 4: return h::MovableListHandler::new_detached();
    default: throw_failure(kTypeError, "unsupported container kind");
  }
}

// ---- event records ----

enum Record : std::uint8_t { kEvent = 1, kLocalUpdate = 2, kUndoPush = 3, kUndoPop = 4 };

// Per step a tag and its content: 0 with a map key, 1 with a list position, 2 with a tree node's
// id. The container ids of the steps are not written. The last branch reads the node unchecked, so
// it depends on the two tests before it.
void write_path(w::Writer& out, const mi::event::Path& path) {
  out.u32(static_cast<std::uint32_t>(path.size()));
  for (const auto& [cid, index] : path) {
    if (const auto* key = index.as_key()) {
      out.u8(0);
      out.str(key->as_str());
    } else if (auto pos = index.as_position()) {
      out.u8(1);
      out.u32(static_cast<std::uint32_t>(*pos));
    } else {
      out.u8(2);
      out.str(index.as_node()->id().to_string());
    }
  }
}

// The layout of a map value without its leading tag, as the places that call this hold attributes
// and nothing else.
void write_attrs(w::Writer& out, const mavo_common::value::MavoMap& m) {
  std::vector<std::pair<std::string_view, const MavoValue*>> entries;
  for (const auto& [k, v] : m) entries.emplace_back(k, &v);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.u32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& [k, v] : entries) {
    out.str(k);
    write_value(out, *v);
  }
}

// Diff kinds: 0 list, 1 text, 2 map, 3 tree, 4 counter, 5 unknown. Sequence
// items: 0 insert, 1 retain, 2 delete.
void write_diff(w::Writer& out, const mi::event::Diff& diff) {
  if (const auto* list = diff.as_list()) {
    out.u8(0);
    // The count stands before the items but is known only after the walk, since one replace can
    // yield two items or none. Its place is kept with a 0 and filled in at the end. A retain
    // followed by a replace that both inserts and deletes makes 3.
    const std::size_t at = out.size();
    out.u32(0);
    std::uint32_t n = 0;
    list->tree().for_each([&](const auto& item) {
      if (item.is_retain()) {
        out.u8(1);
        out.u32(static_cast<std::uint32_t>(item.as_retain().len));
        ++n;
        return;
      }
      const auto& r = item.as_replace();
      // Insert goes before delete when a replace does both, and empty halves are skipped. Child
      // containers among the values go out as handles, so an event does not carry their content.
      if (r.value.size() > 0) {
        out.u8(0);
        out.u32(static_cast<std::uint32_t>(r.value.size()));
        for (const auto& v : r.value) write_value_or_handler(out, v);
        ++n;
      }
      if (r.delete_ > 0) {
        out.u8(2);
        out.u32(static_cast<std::uint32_t>(r.delete_));
        ++n;
      }
    });
    // The offset is counted from the start of this writer's output as size gave it above, so it
    // holds even if the buffer moved while growing.
    out.patch_u32(at, n);
  } else if (const auto* text = diff.as_text()) {
    out.u8(1);
    const std::size_t at = out.size();
    out.u32(0);
    std::uint32_t n = 0;
    // Works like the list branch, except that an insert is one string and that retains carry
    // attributes too: a retain with attributes is how a style change on existing text shows up.
    text->tree().for_each([&](const auto& item) {
      if (item.is_retain()) {
        out.u8(1);
        out.u32(static_cast<std::uint32_t>(item.as_retain().len));
        write_attrs(out, item.as_retain().attr.map());
        ++n;
        return;
      }
      const auto& r = item.as_replace();
      const std::string_view s = r.value.as_str();
      if (!s.empty()) {
        out.u8(0);
        out.str(s);
        write_attrs(out, r.attr.map());
        ++n;
      }
      if (r.delete_ > 0) {
        out.u8(2);
        out.u32(static_cast<std::uint32_t>(r.delete_));
        ++n;
      }
    });
    out.patch_u32(at, n);
  } else if (const auto* map = diff.as_map()) {
    out.u8(2);
    // Sorted for the same reason as map values: the updated keys come in hash order.
    std::vector<std::pair<std::string_view, const mi::delta::ResolvedMapValue*>> entries;
    for (const auto& [k, v] : map->updated) entries.emplace_back(k.as_str(), &v);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.u32(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [k, v] : entries) {
      out.str(k);
      if (v->value) {
        write_value_or_handler(out, *v->value);
      } else {
        // A key without a value is told apart from one set to null, which write_value writes with
        // its own tag.
        out.u8(w::kAbsent);
      }
    }
  } else if (diff.as_tree() != nullptr) {
    // Just the kind: the script learns that the tree changed but not how, and has to read the tree
    // again if it needs to know.
    out.u8(3);
  } else if (auto c = diff.as_counter()) {
    out.u8(4);
    out.f64(*c);
  } else {
    out.u8(5);
  }
}

void queue_event(std::uint32_t doc_id, const mi::event::DiffEvent& e) {
  // Without the document-level part there is no trigger or origin to write, so the whole event is
  // passed over before the first byte goes into the queue.
  if (e.doc_diff == nullptr) return;
  w::Writer out(g_queue);
  out.u8(kEvent);
  out.u32(doc_id);
  out.u8(static_cast<std::uint8_t>(e.doc_diff->trigger));
  out.str(e.doc_diff->origin.as_str());
  out.u32(static_cast<std::uint32_t>(e.diffs.size()));
  for (const mi::event::ContainerDiff* d : e.diffs) {
    out.str(d->id.to_string());
    // The index comes along with the id's text, so that the script can match the event to a
    // container it already holds without parsing the id.
    out.u32(d->idx.raw());
    write_path(out, d->path);
    write_diff(out, d->diff);
  }
}

void write_change(w::Writer& out, const mi::ephemeral::Change& c) {
  out.u8(static_cast<std::uint8_t>(c.by));
  // The three lists have a fixed order and a count each, so an empty list still takes its four
  // bytes of zero.
  for (const auto* list : {&c.added, &c.updated, &c.removed}) {
    out.u32(static_cast<std::uint32_t>(list->size()));
    for (const std::string& k : *list) out.str(k);
  }
}

mi::cursor::Side side_of(int s) {
  // Any negative number means left and any positive one right, so the script need not send exactly
  // -1 or 1.
  return s < 0 ? mi::cursor::Side::Left : (s > 0 ? mi::cursor::Side::Right : mi::cursor::Side::Middle);
}

std::size_t utf16_to_unicode(const h::TextHandler& t, std::size_t pos) {
  // The length itself is a valid position, the end of the text. For a text of "a", one emoji and
  // "b", 4 units long, position 3 becomes character 2, while position 2 falls between the halves
  // of the emoji and is refused.
  if (pos > t.len_utf16()) throw_failure(kRangeError, "position out of range");
  if (!t.validate_text_boundary(pos, mi::cursor::PosType::Utf16)) {
    throw_failure(kRangeError, "position inside a surrogate pair");
  }
  auto r = t.convert_pos(pos, mi::cursor::PosType::Utf16, mi::cursor::PosType::Unicode);
  // Conversion can still fail after both checks; that too has to end as a RangeError and not as a
  // read of an empty result.
  if (!r) {
    if (pos > t.len_utf16()) throw_failure(kRangeError, "position out of range");
    throw_failure(kRangeError, "position inside a surrogate pair");
  }
  return *r;
}

std::size_t unicode_to_utf16(const h::TextHandler& t, std::size_t pos) {
  auto r = t.convert_pos(pos, mi::cursor::PosType::Unicode, mi::cursor::PosType::Utf16);
  // A position that cannot be converted counts as the end of the text, so that a resolved cursor
  // still gets a usable offset.
  return r ? *r : t.len_utf16();
}

std::string_view as_text(std::span<const std::uint8_t> b) {
  // A view and no copy. Over the input buffer it lives as long as the span it was made from.
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// A text's runs: u32 count, then per run its text and its attributes.
void write_runs(w::Writer& out, const h::TextHandler& t) {
  auto delta = take(t.get_delta());
  out.u32(static_cast<std::uint32_t>(delta.size()));
  for (const auto& d : delta) {
    out.str(d.insert);
    // A removed style reads as a null value: no attribute at all.
    mavo_common::value::MavoMap attrs;
    if (d.attributes) {
      for (const auto& [k, v] : *d.attributes) {
        if (!v.is_null()) attrs.insert_or_assign(k, v);
      }
    }
    write_attrs(out, attrs);
  }
}

// Declared ahead because write_deep and write_deep_entry call each other, once per level of nested
// containers.
void write_deep(w::Writer& out, DocEntry& d, const h::Handler& c, std::size_t depth);

// A plain entry as it is; a child container read whole.
void write_deep_entry(w::Writer& out, DocEntry& d, const MavoValue& v, std::size_t depth) {
  // Only a container id leads to another level. A plain list or map held as a value is written
  // whole by write_value, which has a depth count of its own.
  const ContainerID* cid = v.as_container();
  if (cid == nullptr) {
    write_value(out, v);
    return;
  }
  // A child in its parent's value exists: no lookup of its path to the root.
  write_deep(out, d, take(h::Handler::new_attached(*cid, d.doc.inner().inner())), depth + 1);
}

// Writes the tag, index and kind, then a body that depends on the kind: runs for a text, a count
// and entries for maps and lists. The handles met on the way are not cached; the indexes in the
// output are enough for handler_of later.
void write_deep(w::Writer& out, DocEntry& d, const h::Handler& c, std::size_t depth) {
  if (depth > base::kMaxNestingDepth) base::panic("containers nested too deep");
  const int kind = kind_code(c.kind());
  out.u8(w::kDeep);
  out.u32(c.container_idx().raw());
  out.u8(static_cast<std::uint8_t>(kind));
  // Texts leave early, as their plain value would be the string alone, without the styles that the
  // runs carry.
  if (const auto* t = c.as_text()) return write_runs(out, *t);
  // The shallow value: child containers stand in it as ids, which write_deep_entry then follows
  // one by one. A deep value would have lost their indexes and the text styles.
  MavoValue v = take(c.get_value());
  // The body follows the kind, as the script reads it.
  if (c.as_map() != nullptr) {
    std::vector<std::pair<std::string_view, const MavoValue*>> entries;
    if (const auto* m = v.as_map()) {
      for (const auto& [k, item] : **m) entries.emplace_back(k, &item);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.u32(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [k, item] : entries) {
      out.str(k);
      write_deep_entry(out, d, *item, depth);
    }
  } else if (c.as_list() != nullptr || c.as_movable_list() != nullptr) {
    const auto* l = v.as_list();
    // A missing list value is written as an empty one, so the reader always finds a count.
    out.u32(l != nullptr ? static_cast<std::uint32_t>((*l)->size()) : 0);
    if (l != nullptr) {
      for (const MavoValue& item : **l) write_deep_entry(out, d, item, depth);
    }
  } else {
    // Trees, counters and unknown kinds: their plain value.
    out.u32(1);
    write_value(out, v);
  }
}

}  // namespace

extern "C" {

// ---- buffers ----

EMSCRIPTEN_KEEPALIVE std::uint32_t* mj_res() { return g_res; }

// Returns where to write at least n bytes. Growth may move the buffer, so a pointer from an
// earlier call must not be kept.
EMSCRIPTEN_KEEPALIVE std::uint8_t* mj_in(std::uint32_t n) {
  // Grows to the larger of the request and twice the old size: with 100 bytes held, asking for 120
  // gives 200 and asking for 500 gives 500.
  if (g_in.size() < n) g_in.resize(std::max<std::size_t>(n, g_in.size() * 2));
  // An empty vector may give a null pointer, so even a request for 0 bytes leaves some storage
  // behind.
  if (g_in.empty()) g_in.resize(64);
  return g_in.data();
}

// The queued records move to the output buffer.
EMSCRIPTEN_KEEPALIVE int mj_queue_take() {
  // After the move the queue's state is unspecified, so it is cleared explicitly. finish then sees
  // it empty, and the return value no longer asks the script to fetch records.
  g_out = std::move(g_queue);
  g_queue.clear();
  return finish(kOk);
}

// ---- documents ----

EMSCRIPTEN_KEEPALIVE std::uint32_t mj_doc_new() {
  auto d = std::make_unique<DocEntry>();
  // Auto commit is on before the script gets the id, so the first edit already finds it running.
  d->doc.start_auto_commit();
  return g_docs.add(std::move(d));
}

EMSCRIPTEN_KEEPALIVE void mj_doc_free(std::uint32_t id) {
  // There is no return code to report a failure through, so an exception ends here and does not
  // unwind into the script.
  try {
    // The last handle commits what is pending: nothing of that may reach a
    // later document that takes the same id.
    if (DocEntry* d = g_docs.find(id)) {
      d->events = {};
      d->local_updates = {};
      d->watching_events = d->watching_local = false;
    }
    g_docs.remove(id);
  } catch (...) {
  }
}

EMSCRIPTEN_KEEPALIVE int mj_doc_set_peer(std::uint32_t id, std::uint32_t lo, std::uint32_t hi) {
  return guarded([&] {
    // A script number holds integers exactly only up to 53 bits, so peer ids travel as two halves.
    // With hi 1 and lo 2 this gives 4294967298.
    const std::uint64_t peer = (std::uint64_t{hi} << 32) | lo;
    take(g_docs.at(id).doc.set_peer_id(peer));
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_doc_peer(std::uint32_t id) {
  return guarded([&] {
    const std::uint64_t peer = g_docs.at(id).doc.peer_id();
    // The low half goes first, in the order mj_doc_set_peer takes them.
    g_res[2] = static_cast<std::uint32_t>(peer);
    g_res[3] = static_cast<std::uint32_t>(peer >> 32);
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_doc_set_record_ts(std::uint32_t id, int on) {
  return guarded([&] {
    g_docs.at(id).doc.inner().inner()->config.record_timestamp->store(on != 0);
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_doc_set_merge_interval(std::uint32_t id, double seconds) {
  return guarded([&] {
    // The fraction is cut off: 2.9 becomes 2.
    g_docs.at(id).doc.inner().inner()->config.set_merge_interval(static_cast<std::int64_t>(seconds));
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_doc_import(std::uint32_t id, std::int32_t len) {
  return guarded([&] {
    auto bytes = input(len);
    // Events caused by the import are queued while this runs. finish comes after it, so this same
    // call's return tells the script that they are waiting.
    take(g_docs.at(id).doc.import(bytes));
    return finish(kOk);
  });
}

// mode 0: snapshot; 1: updates since the version vector in the input.
EMSCRIPTEN_KEEPALIVE int mj_doc_export(std::uint32_t id, int mode, std::int32_t len) {
  return guarded([&] {
    DocEntry& d = g_docs.at(id);
    // Any mode other than 1 falls back to a snapshot, and the input is then not read.
    mi::ExportMode m = mi::ExportMode::snapshot();
    if (mode == 1) {
      w::Reader in(input(len));
      m = mi::ExportMode::updates(read_vv(in));
    }
    auto r = d.doc.export_(m);
    if (!r) return fail(kError, r.error().to_string());
    g_out = std::move(*r);
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_doc_oplog_vv(std::uint32_t id) {
  return guarded([&] {
    w::Writer out(g_out);
    write_vv(out, g_docs.at(id).doc.oplog_vv());
    return finish(kOk);
  });
}

// A negative length: no origin.
EMSCRIPTEN_KEEPALIVE int mj_doc_commit(std::uint32_t id, std::int32_t origin_len) {
  // The short path must clear the output itself, because guarded does not run. Records that the
  // commit produces are picked up by finish as usual.
  if (origin_len < 0) {
    // The keystroke path: no try block (see mj_text_insert).
    DocEntry* d = g_docs.find(id);
    // A freed id drops through to the guarded body below, where at reports it.
    if (d != nullptr) {
      g_out.clear();
      d->doc.commit();
      return finish(kOk);
    }
  }
  return guarded([&] {
    DocEntry& d = g_docs.at(id);
    if (origin_len < 0) {
      d.doc.commit();
    } else {
      d.doc.commit_with_origin(as_text(input(origin_len)));
    }
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_doc_watch(std::uint32_t id, int events, int local_updates) {
  return guarded([&] {
    DocEntry& d = g_docs.at(id);
    // Three cases: start when asked and not yet watching, stop when not asked, and leave a running
    // subscription alone. The callback captures the id by value, which is what the record needs,
    // and no pointer to the entry.
    if (events && !d.watching_events) {
      d.events = d.doc.inner().subscribe_root(std::make_shared<const std::function<void(const mi::event::DiffEvent&)>>(
          [id](const mi::event::DiffEvent& e) { queue_event(id, e); }));
    } else if (!events) {
      // Assigning an empty subscription drops the old one.
      d.events = {};
    }
    d.watching_events = events != 0;
    if (local_updates && !d.watching_local) {
      d.local_updates = d.doc.inner().subscribe_local_update([id](const std::vector<std::uint8_t>& bytes) {
        w::Writer out(g_queue);
        out.u8(kLocalUpdate);
        out.u32(id);
        out.bytes(bytes);
        return true;
      });
    } else if (!local_updates) {
      d.local_updates = {};
    }
    d.watching_local = local_updates != 0;
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_doc_root(std::uint32_t id, int kind, std::int32_t name_len) {
  return guarded([&] {
    DocEntry& d = g_docs.at(id);
    const std::string_view name = as_text(input(name_len));
    // An empty name, a slash or a zero byte is refused before the engine sees the name.
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
      throw_failure(kTypeError, "invalid root container name");
    }
    auto handler = d.doc.inner().get_handler(ContainerID::new_root(mavo_common::InternalString(name), kind_of(kind)));
    if (!handler) throw_failure(kError, "no such root container");
    g_res[2] = remember(d, *handler);
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_doc_container_by_id(std::uint32_t id, std::int32_t len) {
  return guarded([&] {
    DocEntry& d = g_docs.at(id);
    // The result slots still hold what an earlier call left, so "not found" is set before the
    // first early return.
    g_res[2] = 0;
    auto cid = ContainerID::try_from_str(as_text(input(len)));
    // Text that is no container id counts as not found and not as an error, like a container the
    // document lacks.
    if (!cid) return finish(kOk);
    // A plain root needs no check, since its name and kind alone define it. Other ids, mergeable
    // roots among them, must exist in the document.
    if (!(cid->is_root() && !cid->is_mergeable()) && !d.doc.inner().has_container(*cid)) return finish(kOk);
    auto handler = d.doc.inner().get_handler(*cid);
    if (!handler) return finish(kOk);
    g_res[2] = 1;
    g_res[3] = remember(d, *handler);
    g_res[4] = static_cast<std::uint32_t>(kind_code(cid->container_type()));
    return finish(kOk);
  });
}

// u32 count, then per style its name and its expansion (0 before, 1 after,
// 2 both, 3 none).
EMSCRIPTEN_KEEPALIVE int mj_doc_config_text_style(std::uint32_t id, std::int32_t len) {
  return guarded([&] {
    DocEntry& d = g_docs.at(id);
    w::Reader in(input(len));
    const std::uint32_t n = in.u32();
    // The new table is built apart and put in place only after the whole input was read, so a
    // malformed entry leaves the old configuration as it was.
    mi::container::richtext::config::StyleConfigMap map;
    // The count is not compared with the input size; a count that is too large stops at the first
    // read that fails.
    for (std::uint32_t i = 0; i < n && in.ok(); ++i) {
      std::string_view key = in.str();
      const std::uint8_t expand = in.u8();
      // The range of expand has to be tested here, before the number is cast to the enum below.
      if (!in.ok() || expand > 3 || key.empty() || key.find(':') != std::string_view::npos) {
        throw_failure(kTypeError, "invalid text style configuration");
      }
      map.insert(mavo_common::InternalString(key),
                 mi::container::richtext::config::StyleConfig(
                     static_cast<mi::container::richtext::config::ExpandType>(expand)));
    }
    if (!in.ok()) throw_failure(kTypeError, "invalid text style configuration");
    *d.doc.inner().inner()->config.text_style_config->write() = std::move(map);
    return finish(kOk);
  });
}

// The document as one map of its non-empty roots.
EMSCRIPTEN_KEEPALIVE int mj_doc_to_json(std::uint32_t id) {
  return guarded([&] {
    DocEntry& d = g_docs.at(id);
    const mi::SharedArena& arena = d.doc.inner().inner()->arena;
    std::vector<std::pair<std::string, MavoValue>> roots;
    for (mi::ContainerIdx idx : arena.plain_root_containers()) {
      auto cid = arena.idx_to_id(idx);
      if (!cid) continue;
      auto handler = d.doc.inner().get_handler(*cid);
      if (!handler) continue;
      MavoValue v = take(handler->get_deep_value());
      // Only lists, maps and strings can count as empty and be left out; a root with any other
      // value, such as a counter at 0, is written.
      bool empty = false;
      if (const auto* l = v.as_list()) empty = (*l)->size() == 0;
      if (const auto* m = v.as_map()) empty = (*m)->size() == 0;
      if (const auto* s = v.as_string()) empty = s->as_str().empty();
      if (!empty) roots.emplace_back(std::string(cid->name()), std::move(v));
    }
    // Roots come in the arena's order; sorting by name makes the output the same however they were
    // created.
    std::sort(roots.begin(), roots.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    w::Writer out(g_out);
    // The tag and layout of a plain map value, so that the script can read the document with the
    // reader it uses for values.
    out.u8(w::kMap);
    out.u32(static_cast<std::uint32_t>(roots.size()));
    for (const auto& [k, v] : roots) {
      out.str(k);
      write_value(out, v);
    }
    return finish(kOk);
  });
}

// res: [2] found, [3] UTF-16 offset, [4] side + 1, [5] whether the output
// holds a fresh cursor.
EMSCRIPTEN_KEEPALIVE int mj_doc_cursor_pos(std::uint32_t id, std::int32_t len) {
  return guarded([&] {
    DocEntry& d = g_docs.at(id);
    auto c = mi::cursor::decode(input(len));
    if (!c) throw_failure(kError, c.error().to_string());
    // Bytes that are no cursor are an error, raised above. A cursor that reads well but has no
    // place in this document is a normal answer: found stays 0.
    g_res[2] = 0;
    auto r = mi::cursor::resolve(d.doc.inner(), *c);
    if (!r) return finish(kOk);
    auto handler = d.doc.inner().get_handler(c->container);
    // The offset below is counted in a text, so a cursor in another kind of container is reported
    // as not found.
    if (!handler || handler->as_text() == nullptr) return finish(kOk);
    g_res[2] = 1;
    // resolve gives a position in characters, while the script counts UTF-16 units: after one
    // emoji, position 1 becomes offset 2.
    g_res[3] = static_cast<std::uint32_t>(unicode_to_utf16(*handler->as_text(), r->pos));
    g_res[4] = static_cast<std::uint32_t>(static_cast<int>(c->side) + 1);
    g_res[5] = r->update ? 1 : 0;
    // When resolving yields a replacement cursor, its bytes go back so that the script can store
    // them in place of the old ones.
    if (r->update) g_out = mi::cursor::encode(*r->update);
    return finish(kOk);
  });
}

// Per peer: its decimal id and its changes (counter, lamport, length,
// timestamp).
EMSCRIPTEN_KEEPALIVE int mj_doc_all_changes(std::uint32_t id) {
  return guarded([&] {
    auto all = mi::query::all_changes(g_docs.at(id).doc.inner());
    w::Writer out(g_out);
    out.u32(static_cast<std::uint32_t>(all.size()));
    for (const auto& [peer, changes] : all) {
      // The peer goes out as its 64 bits, not as digits.
      out.u64(peer);
      out.u32(static_cast<std::uint32_t>(changes.size()));
      for (const auto& c : changes) {
        out.i32(c.counter);
        out.u32(c.lamport);
        out.u32(static_cast<std::uint32_t>(c.length));
        // A 64-bit timestamp is sent as a double, which script numbers are; it stays exact up to
        // 2^53.
        out.f64(static_cast<double>(c.timestamp));
      }
    }
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_doc_changed_containers(std::uint32_t id, std::uint32_t lo, std::uint32_t hi,
                                                  std::int32_t counter, std::int32_t len) {
  return guarded([&] {
    const std::uint64_t peer = (std::uint64_t{hi} << 32) | lo;
    // Added in 64 bits and then capped, since the sum may leave the counter's range: counter
    // 2147483640 with length 100 ends at 2147483647. A negative length counts as 0 and gives an
    // empty span.
    const std::int64_t end = std::min<std::int64_t>(std::int64_t{counter} + std::max(len, 0), INT32_MAX);
    auto cids = mi::query::changed_containers_in(
        g_docs.at(id).doc.inner(), mavo_common::IdSpan(peer, counter, static_cast<mavo_common::Counter>(end)));
    w::Writer out(g_out);
    out.u32(static_cast<std::uint32_t>(cids.size()));
    for (const auto& c : cids) out.str(c.to_string());
    return finish(kOk);
  });
}

// ---- any container ----

// res: [2] kind, [3] deleted.
EMSCRIPTEN_KEEPALIVE int mj_c_info(std::uint32_t id, std::uint32_t idx) {
  return guarded([&] {
    DocEntry& d = g_docs.at(id);
    const h::Handler& handler = handler_of(d, idx);
    g_res[2] = static_cast<std::uint32_t>(kind_code(handler.kind()));
    // The state's lock is held just for this expression and is released before finish.
    g_res[3] = (*d.doc.inner().inner()->state->lock())->is_deleted(mi::ContainerIdx::from_raw(idx)) ? 1 : 0;
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_c_id(std::uint32_t id, std::uint32_t idx) {
  return guarded([&] {
    const std::string s = handler_of(g_docs.at(id), idx).id().to_string();
    g_out.assign(s.begin(), s.end());
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_c_value(std::uint32_t id, std::uint32_t idx) {
  return guarded([&] {
    // The plain deep value: nested containers appear as their content, without index, kind or text
    // styles. mj_c_deep is the call that keeps those.
    MavoValue v = take(handler_of(g_docs.at(id), idx).get_deep_value());
    w::Writer out(g_out);
    write_value(out, v);
    return finish(kOk);
  });
}

// ---- maps ----

EMSCRIPTEN_KEEPALIVE int mj_map_get(std::uint32_t id, std::uint32_t idx, std::int32_t key_len) {
  return guarded([&] {
    const auto& map = typed(g_docs.at(id), idx, &h::Handler::as_map);
    auto got = take(map.get_(as_text(input(key_len))));
    w::Writer out(g_out);
    if (!got) {
      // A missing key has its own tag, so the script can tell it from a key that holds null.
      out.u8(w::kAbsent);
    } else {
      write_value_or_handler(out, *got);
    }
    return finish(kOk);
  });
}

// The input holds the key, then the value.
EMSCRIPTEN_KEEPALIVE int mj_map_set(std::uint32_t id, std::uint32_t idx, std::int32_t key_len, std::int32_t value_len) {
  return guarded([&] {
    const auto& map = typed(g_docs.at(id), idx, &h::Handler::as_map);
    auto all = input(key_len + value_len);
    std::string key(as_text(all.subspan(0, static_cast<std::size_t>(key_len))));
    // Decoded before the insert, so a malformed value ends the call with the map untouched.
    MavoValue v = read_whole_value(all.subspan(static_cast<std::size_t>(key_len)));
    take(map.insert(key, std::move(v)));
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_map_delete(std::uint32_t id, std::uint32_t idx, std::int32_t key_len) {
  return guarded([&] {
    const auto& map = typed(g_docs.at(id), idx, &h::Handler::as_map);
    take(map.delete_(as_text(input(key_len))));
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_map_set_container(std::uint32_t id, std::uint32_t idx, std::int32_t key_len, int kind) {
  return guarded([&] {
    DocEntry& d = g_docs.at(id);
    const auto& map = typed(d, idx, &h::Handler::as_map);
    auto child = take(map.insert_container(as_text(input(key_len)), new_detached(kind)));
    // The index is that of the attached child returned by the insert. It is cached at once, so the
    // script's next calls on the child find it.
    g_res[2] = remember(d, child);
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_map_keys(std::uint32_t id, std::uint32_t idx) {
  return guarded([&] {
    const auto& map = typed(g_docs.at(id), idx, &h::Handler::as_map);
    // The shallow value is enough for the names; child containers are not opened. The views in
    // keys point into v, which therefore has to stay alive until they are written.
    MavoValue v = take(map.get_value());
    std::vector<std::string_view> keys;
    if (const auto* m = v.as_map()) {
      for (const auto& kv : **m) keys.push_back(kv.first);
    }
    std::sort(keys.begin(), keys.end());
    w::Writer out(g_out);
    out.u32(static_cast<std::uint32_t>(keys.size()));
    for (std::string_view k : keys) out.str(k);
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_map_size(std::uint32_t id, std::uint32_t idx) {
  return guarded([&] {
    g_res[2] = static_cast<std::uint32_t>(take(typed(g_docs.at(id), idx, &h::Handler::as_map).len()));
    return finish(kOk);
  });
}

// ---- lists and movable lists ----

EMSCRIPTEN_KEEPALIVE int mj_list_len(std::uint32_t id, std::uint32_t idx) {
  return guarded([&] {
    const h::Handler& handler = handler_of(g_docs.at(id), idx);
    // Lists and movable lists share the list exports. Each body tries the one handler and then the
    // other, and any further kind is a TypeError.
    if (const auto* l = handler.as_list()) {
      g_res[2] = static_cast<std::uint32_t>(take(l->len()));
    } else if (const auto* m = handler.as_movable_list()) {
      g_res[2] = static_cast<std::uint32_t>(take(h::movable_list::len(*m)));
    } else {
      throw_failure(kTypeError, "the container is not a list");
    }
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_list_get(std::uint32_t id, std::uint32_t idx, std::uint32_t index) {
  return guarded([&] {
    const h::Handler& handler = handler_of(g_docs.at(id), idx);
    std::optional<h::ValueOrHandler> got;
    if (const auto* l = handler.as_list()) {
      got = take(l->get_(index));
    } else if (const auto* m = handler.as_movable_list()) {
      got = take(h::movable_list::get_(*m, index));
    } else {
      throw_failure(kTypeError, "the container is not a list");
    }
    w::Writer out(g_out);
    if (!got) {
      // An index without an item is answered with the absent tag and is not an error.
      out.u8(w::kAbsent);
    } else {
      write_value_or_handler(out, *got);
    }
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_list_insert(std::uint32_t id, std::uint32_t idx, std::uint32_t pos, std::int32_t value_len) {
  return guarded([&] {
    const h::Handler& handler = handler_of(g_docs.at(id), idx);
    // Read before the kind is tested and before anything is edited, so a malformed value changes
    // nothing.
    MavoValue v = read_whole_value(input(value_len));
    if (const auto* l = handler.as_list()) {
      take(l->insert(pos, std::move(v)));
    } else if (const auto* m = handler.as_movable_list()) {
      // The movable-list function takes its transaction as an argument, so it runs inside
      // with_txn, which supplies one and passes the result out for take to unwrap.
      take(m->storage().attached()->with_txn(
          [&](mi::txn::Transaction& t) { return h::movable_list::insert_with_txn(*m, t, pos, v); }));
    } else {
      throw_failure(kTypeError, "the container is not a list");
    }
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_list_delete(std::uint32_t id, std::uint32_t idx, std::uint32_t pos, std::uint32_t n) {
  return guarded([&] {
    const h::Handler& handler = handler_of(g_docs.at(id), idx);
    if (const auto* l = handler.as_list()) {
      take(l->delete_(pos, n));
    } else if (const auto* m = handler.as_movable_list()) {
      take(h::movable_list::delete_(*m, pos, n));
    } else {
      throw_failure(kTypeError, "the container is not a list");
    }
    return finish(kOk);
  });
}

// A negative position appends.
EMSCRIPTEN_KEEPALIVE int mj_list_insert_container(std::uint32_t id, std::uint32_t idx, std::int32_t pos, int kind) {
  return guarded([&] {
    DocEntry& d = g_docs.at(id);
    const h::Handler& handler = handler_of(d, idx);
    // Made before the list is touched, so an unsupported kind ends the call with nothing inserted.
    h::Handler child = new_detached(kind);
    std::optional<h::Handler> attached;
    if (const auto* l = handler.as_list()) {
      // Appending means inserting at the current length: in a list of 3 items a position of -1
      // becomes 3.
      const std::size_t at = pos < 0 ? take(l->len()) : static_cast<std::size_t>(pos);
      attached = take(l->insert_container(at, child));
    } else if (const auto* m = handler.as_movable_list()) {
      const std::size_t at = pos < 0 ? take(h::movable_list::len(*m)) : static_cast<std::size_t>(pos);
      attached = take(h::movable_list::insert_container(*m, at, child));
    } else {
      throw_failure(kTypeError, "the container is not a list");
    }
    g_res[2] = remember(d, *attached);
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_mlist_set(std::uint32_t id, std::uint32_t idx, std::uint32_t index, std::int32_t value_len) {
  return guarded([&] {
    const auto& m = typed(g_docs.at(id), idx, &h::Handler::as_movable_list);
    MavoValue v = read_whole_value(input(value_len));
    // As in mj_list_insert, the edit needs a transaction passed in. It replaces the item at the
    // index, so the length stays the same.
    take(m.storage().attached()->with_txn(
        [&](mi::txn::Transaction& t) { return h::movable_list::set_with_txn(m, t, index, v); }));
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_mlist_set_container(std::uint32_t id, std::uint32_t idx, std::uint32_t index, int kind) {
  return guarded([&] {
    DocEntry& d = g_docs.at(id);
    const auto& m = typed(d, idx, &h::Handler::as_movable_list);
    h::Handler child = new_detached(kind);
    auto attached = take(m.storage().attached()->with_txn(
        [&](mi::txn::Transaction& t) { return h::movable_list::set_container_with_txn(m, t, index, child); }));
    // What the engine hands back is the attached child; the detached one it was made from has no
    // index in this document to give to the script.
    g_res[2] = remember(d, attached);
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_mlist_move(std::uint32_t id, std::uint32_t idx, std::uint32_t from, std::uint32_t to) {
  return guarded([&] {
    take(h::movable_list::mov(typed(g_docs.at(id), idx, &h::Handler::as_movable_list), from, to));
    return finish(kOk);
  });
}

// ---- texts: positions and counts in UTF-16 code units ----

// The keystroke path has no try block: under the page's exceptions every
// call inside one goes through a script trampoline. Engine failures come back
// as results; a stop unwinds to the script, whose wrapper reports it.
namespace {
// The full form of mj_text_insert: it does every check, raises the proper error for a freed
// document, an unknown container or a wrong kind, and caches the handler on success so that the
// next keystroke can skip it.
int slow_text_insert(std::uint32_t id, std::uint32_t idx, std::uint32_t pos, std::int32_t len) {
  return guarded([&] {
    const auto& t = typed(g_docs.at(id), idx, &h::Handler::as_text);
    take(t.insert(pos, as_text(input(len)), mi::cursor::PosType::Utf16));
    return finish(kOk);
  });
}
// The same fallback for mj_text_delete.
int slow_text_delete(std::uint32_t id, std::uint32_t idx, std::uint32_t pos, std::uint32_t n) {
  return guarded([&] {
    const auto& t = typed(g_docs.at(id), idx, &h::Handler::as_text);
    take(t.delete_(pos, n, mi::cursor::PosType::Utf16));
    return finish(kOk);
  });
}
}  // namespace

EMSCRIPTEN_KEEPALIVE int mj_text_insert(std::uint32_t id, std::uint32_t idx, std::uint32_t pos, std::int32_t len) {
  // Each lookup may give null, and null is passed along to the single test below instead of being
  // reported here.
  DocEntry* d = g_docs.find(id);
  const h::Handler* handler = d ? cached(*d, idx) : nullptr;
  const h::TextHandler* t = handler ? handler->as_text() : nullptr;
  // Repeats the bounds test of input, which throws and so cannot be used without a try block.
  // Whatever is not plainly in order goes to the slow form, which finds the exact error.
  if (t == nullptr || len < 0 || static_cast<std::size_t>(len) > g_in.size()) {
    return slow_text_insert(id, idx, pos, len);
  }
  // Does what guarded would have done: without it, the output of the previous call would be
  // published again as this call's result.
  g_out.clear();
  std::string_view text(reinterpret_cast<const char*>(g_in.data()), static_cast<std::size_t>(len));
  auto r = t->insert(pos, text, mi::cursor::PosType::Utf16);
  // The error becomes a return code directly; throw_engine would have no handler on this path.
  if (!r) return fail_engine(r.error());
  return finish(kOk);
}

EMSCRIPTEN_KEEPALIVE int mj_text_delete(std::uint32_t id, std::uint32_t idx, std::uint32_t pos, std::uint32_t n) {
  DocEntry* d = g_docs.find(id);
  const h::Handler* handler = d ? cached(*d, idx) : nullptr;
  const h::TextHandler* t = handler ? handler->as_text() : nullptr;
  // No length to test here: position and count are plain numbers, and the engine's result tells
  // whether they fit the text.
  if (t == nullptr) return slow_text_delete(id, idx, pos, n);
  g_out.clear();
  auto r = t->delete_(pos, n, mi::cursor::PosType::Utf16);
  if (!r) return fail_engine(r.error());
  return finish(kOk);
}

EMSCRIPTEN_KEEPALIVE int mj_text_str(std::uint32_t id, std::uint32_t idx) {
  return guarded([&] {
    const auto& t = typed(g_docs.at(id), idx, &h::Handler::as_text);
    MavoValue v = take(t.get_value());
    // The output is the text's raw UTF-8 without a tag or length; the length stands in the result
    // area. It leaves g_out empty if the value is no string.
    if (const auto* s = v.as_string()) g_out.assign(s->as_str().begin(), s->as_str().end());
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_text_len(std::uint32_t id, std::uint32_t idx) {
  DocEntry* d = g_docs.find(id);
  const h::Handler* handler = d ? cached(*d, idx) : nullptr;
  // The short path for a cached text. An uncached one takes the guarded form below, where typed
  // caches it for the next time.
  if (handler != nullptr && handler->as_text() != nullptr) {
    g_out.clear();
    g_res[2] = static_cast<std::uint32_t>(handler->as_text()->len_utf16());
    return finish(kOk);
  }
  return guarded([&] {
    g_res[2] = static_cast<std::uint32_t>(typed(g_docs.at(id), idx, &h::Handler::as_text).len_utf16());
    return finish(kOk);
  });
}

// The input holds the key, then the value; no value removes the style.
EMSCRIPTEN_KEEPALIVE int mj_text_mark(std::uint32_t id, std::uint32_t idx, std::uint32_t start, std::uint32_t end,
                                      std::int32_t key_len, std::int32_t value_len) {
  return guarded([&] {
    const auto& t = typed(g_docs.at(id), idx, &h::Handler::as_text);
    // A value length of 0 or less means that no value follows, so it must not shorten the span
    // that covers the key.
    auto all = input(key_len + std::max(value_len, 0));
    std::string key(as_text(all.subspan(0, static_cast<std::size_t>(key_len))));
    // Without a value the mark is set to null, which is how a style is taken off; write_runs
    // leaves such null attributes out when the text is read.
    MavoValue v = value_len > 0 ? read_whole_value(all.subspan(static_cast<std::size_t>(key_len))) : MavoValue();
    // A range with equal ends passes this test and is left to the engine.
    if (start > end) throw_failure(kRangeError, "the range ends before it starts");
    take(t.mark(start, end, key, v, mi::cursor::PosType::Utf16));
    return finish(kOk);
  });
}

// u32 count, then per run its text and its attributes.
EMSCRIPTEN_KEEPALIVE int mj_text_to_delta(std::uint32_t id, std::uint32_t idx) {
  return guarded([&] {
    w::Writer out(g_out);
    write_runs(out, typed(g_docs.at(id), idx, &h::Handler::as_text));
    return finish(kOk);
  });
}

// The container and everything below it in one call (see kDeep): opening a
// long page reads it whole, text styles included.
EMSCRIPTEN_KEEPALIVE int mj_c_deep(std::uint32_t id, std::uint32_t idx) {
  return guarded([&] {
    DocEntry& d = g_docs.at(id);
    w::Writer out(g_out);
    write_deep(out, d, handler_of(d, idx), 0);
    return finish(kOk);
  });
}

// u32 count, then items: 0 insert (text, u8 has attributes, attributes),
// 1 retain (u32 UTF-16 count, u8, attributes), 2 delete (u32 UTF-16 count).
EMSCRIPTEN_KEEPALIVE int mj_text_apply_delta(std::uint32_t id, std::uint32_t idx, std::int32_t len) {
  return guarded([&] {
    const auto& t = typed(g_docs.at(id), idx, &h::Handler::as_text);
    w::Reader in(input(len));
    const std::uint32_t n = in.u32();
    // An item takes at least its kind byte, so a count above the bytes left is refused before the
    // loop.
    if (!in.ok() || n > in.remaining()) throw_failure(kTypeError, "malformed delta");
    // Tells "no attributes" (flag 0) from an empty map of attributes. A value that is not a map is
    // refused, as the delta has no use for it.
    auto read_attrs = [&]() -> std::optional<mavo_common::value::MavoMap> {
      const std::uint8_t has = in.u8();
      if (!has) return std::nullopt;
      MavoValue m = read_value(in);
      if (!m.as_map()) throw_failure(kTypeError, "attributes must be an object");
      mavo_common::value::MavoMap out;
      for (const auto& [k, v] : **m.as_map()) out.insert_or_assign(k, v);
      return out;
    };
    std::vector<h::TextDelta> delta;
    // Both positions refer to the text before the delta, in UTF-16 units and in characters.
    // Retains and deletes move them forward; an insert does not, because it covers none of the old
    // text.
    std::size_t at16 = 0;
    std::size_t at = 0;  // Unicode position of at16 in the text before the delta
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t kind = in.u8();
      if (kind == 0) {
        std::string text(in.str());
        delta.push_back(h::TextDelta::Insert(std::move(text), read_attrs()));
      } else if (kind == 1 || kind == 2) {
        const std::uint32_t count = in.u32();
        // Lengths are converted through positions, because a unit count alone does not tell how
        // many characters it spans. In a text of one emoji and "ab", retain 2 ends at character 1
        // and so covers 1; delete 1 then ends at unit 3, character 2, and covers 1. A count that
        // ends inside an emoji is a RangeError.
        const std::size_t next = utf16_to_unicode(t, at16 + count);
        const std::size_t units = next - at;
        at16 += count;
        at = next;
        if (kind == 1) {
          delta.push_back(h::TextDelta::Retain(units, read_attrs()));
        } else {
          delta.push_back(h::TextDelta::Delete(units));
        }
      } else {
        throw_failure(kTypeError, "malformed delta");
      }
      // Checked per item, so a truncated input stops at the item that ran short and does not go on
      // with the values of failed reads.
      if (!in.ok()) throw_failure(kTypeError, "malformed delta");
    }
    // The text is first changed here, after the whole input was read. The conversions above depend
    // on that, and a malformed delta leaves the text as it was.
    take(t.apply_delta(delta));
    return finish(kOk);
  });
}

// res[2]: whether the output holds a cursor.
EMSCRIPTEN_KEEPALIVE int mj_text_cursor(std::uint32_t id, std::uint32_t idx, std::uint32_t pos, int side) {
  return guarded([&] {
    const auto& t = typed(g_docs.at(id), idx, &h::Handler::as_text);
    // The engine's cursor works on characters, so a position inside a surrogate pair is refused
    // here and not rounded.
    const std::size_t at = utf16_to_unicode(t, pos);
    auto c = t.get_cursor_internal(at, side_of(side), false);
    g_res[2] = c ? 1 : 0;
    if (c) g_out = mi::cursor::encode(*c);
    return finish(kOk);
  });
}

// ---- version vectors, blob metadata and cursors ----

EMSCRIPTEN_KEEPALIVE int mj_vv_encode(std::int32_t len) {
  return guarded([&] {
    w::Reader in(input(len));
    // From the script's fixed-width layout to the engine's compact bytes. mj_vv_decode goes the
    // other way, and its output is sorted and free of non-positive counters even if the bytes were
    // not.
    g_out = read_vv(in).encode();
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_vv_decode(std::int32_t len) {
  return guarded([&] {
    auto vv = mi::VersionVector::decode(input(len));
    if (!vv) throw_failure(kError, "Decode version vector error: " + vv.error().to_string());
    w::Writer out(g_out);
    write_vv(out, *vv);
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_blob_meta(std::int32_t len, int check) {
  return guarded([&] {
    auto bytes = input(len);
    auto parsed = take(mi::encoding::parse_header_and_body(bytes, check != 0));
    // Starts out as the error for an unknown encoding. The two modes handled below overwrite it;
    // with any other mode it stays, and take raises it.
    base::Result<mi::encoding::fast_snapshot::ImportBlobMetadata, MavoError> meta =
        base::Err(MavoError::ImportUnsupportedEncodingMode());
    if (parsed.mode == mi::encoding::EncodeMode::FastSnapshot) {
      meta = mi::encoding::fast_snapshot::decode_snapshot_blob_meta(parsed);
    } else if (parsed.mode == mi::encoding::EncodeMode::FastUpdates) {
      meta = mi::encoding::fast_snapshot::decode_updates_blob_meta(parsed);
    }
    auto m = take(std::move(meta));
    w::Writer out(g_out);
    write_vv(out, m.start_vv);
    write_vv(out, m.end_vv);
    // Gathered first because the count has to be written before the entries.
    std::vector<mavo_common::ID> ids;
    for (const mavo_common::ID& i : m.start_frontiers) ids.push_back(i);
    out.u32(static_cast<std::uint32_t>(ids.size()));
    for (const auto& i : ids) {
      out.u64(i.peer);
      out.i32(i.counter);
    }
    // The fixed part after the lists: two timestamps, the change count, then the mode. The script
    // reads these in the same order, so a new field would have to go at the end.
    out.f64(static_cast<double>(m.start_timestamp));
    out.f64(static_cast<double>(m.end_timestamp));
    out.u32(m.change_count);
    out.u8(m.mode);
    return finish(kOk);
  });
}

// The output holds the container id's text; res[2] the side + 1.
EMSCRIPTEN_KEEPALIVE int mj_cursor_check(std::int32_t len) {
  return guarded([&] {
    // Needs no document: it tells whether the bytes are a cursor and which container they name,
    // not whether that container exists anywhere.
    auto c = mi::cursor::decode(input(len));
    if (!c) throw_failure(kError, c.error().to_string());
    const std::string s = c->container.to_string();
    g_out.assign(s.begin(), s.end());
    g_res[2] = static_cast<std::uint32_t>(static_cast<int>(c->side) + 1);
    return finish(kOk);
  });
}

// ---- undo managers ----

// The input: u32 count, then the excluded origin prefixes.
EMSCRIPTEN_KEEPALIVE int mj_undo_new(std::uint32_t doc, double merge_ms, double max_steps, std::int32_t len) {
  return guarded([&] {
    DocEntry& d = g_docs.at(doc);
    auto e = std::make_unique<UndoEntry>();
    e->doc = doc;
    e->manager = std::make_unique<mavo::UndoManager>(d.doc);
    e->manager->set_merge_interval(static_cast<std::int64_t>(merge_ms));
    e->manager->set_max_undo_steps(static_cast<std::size_t>(max_steps));
    w::Reader in(input(len));
    const std::uint32_t n = in.u32();
    for (std::uint32_t i = 0; i < n && in.ok(); ++i) {
      std::string_view p = in.str();
      // The read may have failed just now, in which case the view is no prefix; the test after the
      // loop then reports it.
      if (in.ok()) e->manager->add_exclude_origin_prefix(p);
    }
    // Still before the table is touched: on malformed input the new manager is destroyed with e
    // and no id is given out.
    if (!in.ok()) throw_failure(kTypeError, "malformed origin prefixes");
    // The hooks need the id, which exists only once the entry is in the table, and adding it moves
    // e away. The plain pointer taken before the move still reaches the manager, whose address
    // does not change.
    mavo::UndoManager* m = e->manager.get();
    const std::uint32_t id = g_undos.add(std::move(e));
    // The hook returns no metadata, as the script cannot be asked in the middle of a call. The
    // script reads the push record afterwards and can attach its metadata with mj_undo_set_meta.
    m->set_on_push([id](mi::undo::UndoOrRedo which, mavo_common::CounterSpan) {
      w::Writer out(g_queue);
      out.u8(kUndoPush);
      out.u32(id);
      out.u8(static_cast<std::uint8_t>(which));
      return std::optional<MavoValue>();
    });
    m->set_on_pop([id](mi::undo::UndoOrRedo which, const MavoValue* meta) {
      w::Writer out(g_queue);
      out.u8(kUndoPop);
      out.u32(id);
      out.u8(static_cast<std::uint8_t>(which));
      // The metadata goes back with the pop record, so the script can restore its selection or
      // other notes without another call; absent means that none was set.
      if (meta) {
        write_value(out, *meta);
      } else {
        out.u8(w::kAbsent);
      }
    });
    g_res[2] = id;
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE void mj_undo_free(std::uint32_t id) {
  try {
    g_undos.remove(id);
  } catch (...) {
  }
}

// res[2]: whether the document changed.
EMSCRIPTEN_KEEPALIVE int mj_undo_do(std::uint32_t id, int redo) {
  return guarded([&] {
    UndoEntry& e = g_undos.at(id);
    // Called for its check alone: it throws when no document is held under this id, and then the
    // step below does not run.
    g_docs.at(e.doc);
    g_res[2] = take(redo ? e.manager->redo() : e.manager->undo()) ? 1 : 0;
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_undo_counts(std::uint32_t id) {
  return guarded([&] {
    UndoEntry& e = g_undos.at(id);
    g_res[2] = static_cast<std::uint32_t>(e.manager->undo_count());
    g_res[3] = static_cast<std::uint32_t>(e.manager->redo_count());
    return finish(kOk);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_undo_set_meta(std::uint32_t id, int which, std::int32_t value_len) {
  return guarded([&] {
    UndoEntry& e = g_undos.at(id);
    std::optional<MavoValue> v;
    // A length of 0 or less leaves v empty, which sets the top item to have no metadata.
    if (value_len > 0) v = read_whole_value(input(value_len));
    e.manager->set_top_meta(which ? mi::undo::UndoOrRedo::Redo : mi::undo::UndoOrRedo::Undo, std::move(v));
    return finish(kOk);
  });
}

// Canvas edits group their commits by hand and change the interval around them.
EMSCRIPTEN_KEEPALIVE int mj_undo_set_merge_interval(std::uint32_t id, double merge_ms) {
  return guarded([&] {
    g_undos.at(id).manager->set_merge_interval(static_cast<std::int64_t>(merge_ms));
    return finish(kOk);
  });
}

// start != 0 opens a group, 0 closes it.
EMSCRIPTEN_KEEPALIVE int mj_undo_group(std::uint32_t id, int start) {
  return guarded([&] {
    UndoEntry& e = g_undos.at(id);
    if (start) {
      e.manager->group_start();
    } else {
      e.manager->group_end();
    }
    return finish(kOk);
  });
}

// ---- ephemeral stores; every call leaves in res[2] whether records are held ----

EMSCRIPTEN_KEEPALIVE std::uint32_t mj_eph_new(double lifetime_ms) {
  return g_stores.add(std::make_unique<mi::ephemeral::EphemeralStore>(static_cast<std::int64_t>(lifetime_ms)));
}

EMSCRIPTEN_KEEPALIVE void mj_eph_free(std::uint32_t id) {
  try {
    g_stores.remove(id);
  } catch (...) {
  }
}

namespace {
// The shared ending of the store calls that can change records: a block with the local update's
// bytes, then the change. Calls without a local update pass null and write an empty block, so the
// script reads the same layout each time.
int eph_result(mi::ephemeral::EphemeralStore& s, const mi::ephemeral::Change& c,
               const std::vector<std::uint8_t>* local) {
  w::Writer out(g_out);
  out.bytes(local ? std::span<const std::uint8_t>(*local) : std::span<const std::uint8_t>());
  write_change(out, c);
  // Read after the edit, so it describes the store as the call leaves it; the script can use it to
  // decide whether expiry still has to be run.
  g_res[2] = s.holds_records() ? 1 : 0;
  return finish(kOk);
}
}  // namespace

// The output: the local update's bytes, then the change.
EMSCRIPTEN_KEEPALIVE int mj_eph_set(std::uint32_t id, double now, std::int32_t key_len, std::int32_t value_len) {
  return guarded([&] {
    auto& s = g_stores.at(id);
    auto all = input(key_len + value_len);
    std::string key(as_text(all.subspan(0, static_cast<std::size_t>(key_len))));
    MavoValue v = read_whole_value(all.subspan(static_cast<std::size_t>(key_len)));
    // Filled in by set as a second result beside the returned bytes: the bytes are for other
    // devices, the change is for this one's listeners.
    mi::ephemeral::Change c;
    auto bytes = s.set(key, std::move(v), static_cast<std::int64_t>(now), c);
    return eph_result(s, c, &bytes);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_eph_delete(std::uint32_t id, double now, std::int32_t key_len) {
  return guarded([&] {
    auto& s = g_stores.at(id);
    mi::ephemeral::Change c;
    auto bytes = s.delete_(as_text(input(key_len)), static_cast<std::int64_t>(now), c);
    return eph_result(s, c, &bytes);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_eph_apply(std::uint32_t id, double now, std::int32_t len) {
  return guarded([&] {
    auto& s = g_stores.at(id);
    auto c = s.apply(input(len), static_cast<std::int64_t>(now));
    // Bytes that cannot be applied end as an error with the decoder's text, and eph_result is not
    // reached.
    if (!c) throw_failure(kError, c.error().to_string());
    return eph_result(s, *c, nullptr);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_eph_expire(std::uint32_t id, double now) {
  return guarded([&] {
    auto& s = g_stores.at(id);
    // Time comes from the caller, here as in the other store calls, so the store needs no clock
    // and forgets nothing until it is asked to.
    auto c = s.remove_outdated(static_cast<std::int64_t>(now));
    return eph_result(s, c, nullptr);
  });
}

EMSCRIPTEN_KEEPALIVE int mj_eph_get(std::uint32_t id, std::int32_t key_len) {
  return guarded([&] {
    auto v = g_stores.at(id).get(as_text(input(key_len)));
    w::Writer out(g_out);
    if (v) {
      write_value(out, *v);
    } else {
      // Tells a key without a state from a state whose value is null.
      out.u8(w::kAbsent);
    }
    return finish(kOk);
  });
}

// u32 count, then key and value per state.
EMSCRIPTEN_KEEPALIVE int mj_eph_all(std::uint32_t id) {
  return guarded([&] {
    auto all = g_stores.at(id).all_states();
    w::Writer out(g_out);
    out.u32(static_cast<std::uint32_t>(all.size()));
    for (const auto& [k, v] : all) {
      out.str(k);
      write_value(out, v);
    }
    return finish(kOk);
  });
}

// A negative key length encodes every state.
EMSCRIPTEN_KEEPALIVE int mj_eph_encode(std::uint32_t id, std::int32_t key_len) {
  return guarded([&] {
    auto& s = g_stores.at(id);
    // The encoded bytes become the whole output, with no length or tag in front, ready to be sent
    // as they are.
    g_out = key_len < 0 ? s.encode_all() : s.encode(as_text(input(key_len)));
    return finish(kOk);
  });
}

}  // extern "C"
