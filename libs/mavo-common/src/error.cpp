/*
 * Builds the library's error values, renders them as text and converts between the error families.
 * A factory sets the kind and fills a few general-purpose slots; to_string and debug_string then
 * switch on the kind to decide which slots to read and what they mean. A factory and both
 * renderers therefore have to agree on the slots of a kind. to_string gives a sentence for people,
 * while debug_string gives the kind name with its payload. Conversions between MavoError and
 * MavoEncodeError keep the closest kind and fall back to carrying the rendered message.
 */
#include "mavo_common/error.h"

#include <fmt/format.h>

#include "base/columnar.h"
#include "base/debug_string.h"

namespace mavo_common::error {

// ---- MavoTreeError ----

MavoTreeError MavoTreeError::TreeNodeParentNotFound(TreeID id) {
  // Only tree_id_ is filled; len_ and index_ keep their defaults and are not read for this kind.
  MavoTreeError e(Kind::TreeNodeParentNotFound);
  e.tree_id_ = id;
  return e;
}

MavoTreeError MavoTreeError::TreeNodeNotExist(TreeID id) {
  MavoTreeError e(Kind::TreeNodeNotExist);
  e.tree_id_ = id;
  return e;
}

// Takes the length first and the index second, while the message prints them the other way round:
// (3, 5) reads "The index(5) should be <= the length of children (3)". An index equal to the
// length is within the stated limit.
MavoTreeError MavoTreeError::IndexOutOfBound(std::uint64_t len, std::uint64_t index) {
  MavoTreeError e(Kind::IndexOutOfBound);
  e.len_ = len;
  e.index_ = index;
  return e;
}

MavoTreeError MavoTreeError::TreeNodeDeletedOrNotExist(TreeID id) {
  MavoTreeError e(Kind::TreeNodeDeletedOrNotExist);
  e.tree_id_ = id;
  return e;
}

std::string MavoTreeError::to_string() const {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // newly added kind. Without a case, such a kind would fall through to the empty string at the
  // end.
  switch (kind_) {
    case Kind::CyclicMoveError: return "`Cycle move` occurs when moving tree nodes.";
    case Kind::InvalidParent: return "The provided parent id is invalid";
    case Kind::TreeNodeParentNotFound:
      return fmt::format("The parent of tree node is not found {}", tree_id_.debug_string());
    case Kind::TreeNodeNotExist:
      return fmt::format("TreeID {} doesn't exist", tree_id_.debug_string());
    case Kind::IndexOutOfBound:
      return fmt::format("The index({}) should be <= the length of children ({})", index_, len_);
    case Kind::FractionalIndexNotEnabled:
      return "Fractional index is not enabled, you should enable it first by "
             "`MavoTree::set_enable_fractional_index`";
    case Kind::TreeNodeDeletedOrNotExist:
      return fmt::format("TreeID {} is deleted or does not exist", tree_id_.debug_string());
  }
  return {};
}

std::string MavoTreeError::debug_string() const {
  switch (kind_) {
    case Kind::CyclicMoveError: return "CyclicMoveError";
    case Kind::InvalidParent: return "InvalidParent";
    case Kind::TreeNodeParentNotFound:
      return fmt::format("TreeNodeParentNotFound({})", tree_id_.debug_string());
    case Kind::TreeNodeNotExist: return fmt::format("TreeNodeNotExist({})", tree_id_.debug_string());
    case Kind::IndexOutOfBound:
      // Doubled braces are fmt's escape for literal ones, so length 3 and index 5 print as
      // "IndexOutOfBound { len: 3, index: 5 }".
      return fmt::format("IndexOutOfBound {{ len: {}, index: {} }}", len_, index_);
    case Kind::FractionalIndexNotEnabled: return "FractionalIndexNotEnabled";
    case Kind::TreeNodeDeletedOrNotExist:
      return fmt::format("TreeNodeDeletedOrNotExist({})", tree_id_.debug_string());
  }
  return {};
}

// ---- MavoError ----

MavoError MavoError::UnmatchedContext(std::uint64_t expected, std::uint64_t found) {
  // Expected goes into a_ and found into b_. to_string names the found value first, so it reads b_
  // before a_; swapping the slots here would reverse the meaning of the message.
  MavoError e(Kind::UnmatchedContext);
  e.a_ = expected;
  e.b_ = found;
  return e;
}

MavoError MavoError::IncompatibleFutureEncodingError(std::uint64_t mode) {
  MavoError e(Kind::IncompatibleFutureEncodingError);
  // The same a_ slot holds an encoding mode here and an id, position or peer for other kinds, so
  // it has no meaning without the kind.
  e.a_ = mode;
  return e;
}

MavoError MavoError::OutOfBound(std::uint64_t pos, std::uint64_t len, std::string info) {
  // The free-form info travels in text_, which both renderers append after the position and
  // length.
  MavoError e = with_text(Kind::OutOfBound, std::move(info));
  e.a_ = pos;
  e.b_ = len;
  return e;
}

MavoError MavoError::UsedOpID(ID id) {
  MavoError e(Kind::UsedOpID);
  e.id_ = id;
  return e;
}

MavoError MavoError::ConcurrentOpsWithSamePeerID(PeerID peer, Counter last_counter,
                                                 Counter current) {
  // The peer goes into a_ like other unsigned 64-bit values, while the signed counters use c_ and
  // d_.
  MavoError e(Kind::ConcurrentOpsWithSamePeerID);
  e.a_ = peer;
  e.c_ = last_counter;
  e.d_ = current;
  return e;
}

MavoError MavoError::TreeError(MavoTreeError tree) {
  MavoError e(Kind::TreeError);
  // The nested error is held through a shared pointer to const, so copies of the pointer share one
  // object that cannot be changed through them. Equality therefore has to compare what it points
  // to, not the pointer.
  e.tree_ = std::make_shared<const MavoTreeError>(std::move(tree));
  return e;
}

MavoError MavoError::FrontiersNotFound(ID id) {
  MavoError e(Kind::FrontiersNotFound);
  // Uses the id_ slot, as UsedOpID and UndoInvalidIdSpan do; this id is what from_mavo_error later
  // turns into text.
  e.id_ = id;
  return e;
}

MavoError MavoError::MisuseDetachedContainer(const char* method) {
  MavoError e(Kind::MisuseDetachedContainer);
  // The text must be a non-null C string, because both renderers print it and operator== builds a
  // string_view from it.
  e.static_text_ = method;
  return e;
}

MavoError MavoError::NotImplemented(const char* what) {
  MavoError e(Kind::NotImplemented);
  e.static_text_ = what;
  return e;
}

MavoError MavoError::UndoInvalidIdSpan(ID id) {
  MavoError e(Kind::UndoInvalidIdSpan);
  e.id_ = id;
  return e;
}

MavoError MavoError::UndoWithDifferentPeerId(PeerID expected, PeerID actual) {
  MavoError e(Kind::UndoWithDifferentPeerId);
  // Expected is in a_ and actual in b_, and here both renderers print them in that order, unlike
  // the sentence for UnmatchedContext.
  e.a_ = expected;
  e.b_ = actual;
  return e;
}

MavoError MavoError::UTF8InUnicodeCodePoint(std::uint64_t pos) {
  MavoError e(Kind::UTF8InUnicodeCodePoint);
  // The position shows up in debug_string only; to_string returns a fixed sentence, so log the
  // debug form when the offset matters.
  e.a_ = pos;
  return e;
}

MavoError MavoError::UTF16InUnicodeCodePoint(std::uint64_t pos) {
  MavoError e(Kind::UTF16InUnicodeCodePoint);
  e.a_ = pos;
  return e;
}

MavoError MavoError::EndIndexLessThanStartIndex(std::uint64_t start, std::uint64_t end) {
  MavoError e(Kind::EndIndexLessThanStartIndex);
  // Both bounds appear in debug_string only: start 5 and end 2 print as
  // "EndIndexLessThanStartIndex { start: 5, end: 2 }".
  e.a_ = start;
  e.b_ = end;
  return e;
}

MavoError MavoError::ContainerDeleted(ContainerID container) {
  MavoError e(Kind::ContainerDeleted);
  e.container_ = std::make_shared<const ContainerID>(std::move(container));
  return e;
}

MavoError MavoError::ContainersNotFound(std::vector<ContainerID> containers) {
  MavoError e(Kind::ContainersNotFound);
  // The moved-in list becomes const behind a shared pointer, so passing the error on need not
  // duplicate the vector.
  e.containers_ = std::make_shared<const std::vector<ContainerID>>(std::move(containers));
  return e;
}

namespace {

// Takes a pointer because an error of this kind may have no list attached. A null pointer and an
// empty list both give "[]"; separators are added before each element except the first.
std::string containers_debug(const std::vector<ContainerID>* list) {
  std::string out = "[";
  if (list) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (i) out += ", ";
      out += (*list)[i].debug_string();
    }
  }
  out += "]";
  return out;
}

// Both renderers use this for StyleConfigMissing, so the key has the same wrapped, quoted form in
// the sentence and in the debug output.
std::string style_key_debug(const std::string& key) {
  return "InternalString(" + base::debug_quoted(key) + ")";
}

}  // namespace

std::string MavoError::to_string() const {
  // Listing the kinds without a default lets the compiler warn about a missing one. Several kinds
  // ignore their payload here and return fixed text, so two unequal errors can give the same
  // sentence.
  switch (kind_) {
    case Kind::UnmatchedContext:
      // The context's id is the found value and the container's is the expected one.
      // UnmatchedContext(1, 2) reads "Context's client_id(2) does not match Container's
      // client_id(1)".
      return fmt::format("Context's client_id({}) does not match Container's client_id({})", b_,
                         a_);
    case Kind::DecodeVersionVectorError:
      return "Decode error: Version vector error. Please provide correct version.";
    case Kind::DecodeError: return fmt::format("Decode error: ({})", text_);
    case Kind::DecodeDataCorruptionError:
      return "Decode error: The data is either corrupted or originates from an older version "
             "that is incompatible due to a breaking change.";
    case Kind::DecodeChecksumMismatchError:
      return "Decode error: Checksum mismatch. The data is corrupted.";
    case Kind::IncompatibleFutureEncodingError:
      return fmt::format(
          "Decode error: Encoding version \"{}\" is incompatible. Mavo's encoding is backward "
          "compatible but not forward compatible. Please upgrade the version of Mavo to support "
          "this version of the exported data.",
          a_);
    case Kind::JsError: return fmt::format("Js error ({})", text_);
    case Kind::LockError: return "Cannot get lock or the lock is poisoned";
    case Kind::DuplicatedTransactionError:
      return "Each AppState can only have one transaction at a time";
    case Kind::NotFoundError: return fmt::format("Cannot find ({})", text_);
    case Kind::TransactionError: return fmt::format("Transaction error ({})", text_);
    case Kind::OutOfBound:
      return fmt::format("Index out of bound. The given pos is {}, but the length is {}. {}", a_,
                         b_, text_);
    case Kind::UsedOpID:
      return fmt::format(
          "Every op id should be unique. ID {} has been used. You should use a new PeerID to "
          "edit the content. ",
          id_.to_string());
    case Kind::ConcurrentOpsWithSamePeerID:
      return fmt::format(
          "Concurrent ops with the same peer id is not allowed. PeerID: {}, LastCounter: {}, "
          "CurrentCounter: {}",
          a_, c_, d_);
    case Kind::TreeError:
      // tree_ is set by the TreeError factory; the null test lets an error of this kind without a
      // nested error print just the prefix.
      return fmt::format("Movable Tree Error: {}", tree_ ? tree_->to_string() : std::string());
    case Kind::ArgErr: return fmt::format("Invalid argument ({})", text_);
    case Kind::AutoCommitNotStarted:
      return "Auto commit has not started. The doc is readonly when detached and detached "
             "editing is not enabled.";
    case Kind::StyleConfigMissing:
      return fmt::format(
          "Style configuration missing for \"({})\". Please provide the style configuration "
          "using `configTextStyle` on your Mavo doc.",
          style_key_debug(text_));
    case Kind::Unknown: return fmt::format("Unknown Error ({})", text_);
    // These two kinds share one sentence, so only kind() or debug_string can tell them apart.
    case Kind::FrontiersNotFound:
    case Kind::UndoInvalidIdSpan:
      return fmt::format("The given ID ({}) is not contained by the doc", id_.to_string());
    case Kind::ImportWhenInTxn: return "Cannot import when the doc is in a transaction";
    case Kind::MisuseDetachedContainer:
      return fmt::format(
          "The given method ({}) is not allowed when the container is detached. You should "
          "insert the container to the doc first.",
          static_text_);
    case Kind::NotImplemented: return fmt::format("Not implemented: {}", static_text_);
    case Kind::ReattachAttachedContainer: return "Reattach a container that is already attached";
    case Kind::EditWhenDetached: return "Edit is not allowed when the doc is in the detached mode.";
    case Kind::UndoWithDifferentPeerId:
      return fmt::format("PeerID cannot be changed. Expected: {}, Actual: {}", a_, b_);
    case Kind::UndoGroupAlreadyStarted:
      return "There is already an active undo group, call `group_end` first";
    case Kind::InvalidJsonSchema:
      return "There is no active undo group, call `group_start` first";
    case Kind::UTF8InUnicodeCodePoint:
      return "Cannot insert or delete utf-8 in the middle of the codepoint in Unicode";
    case Kind::UTF16InUnicodeCodePoint:
      return "Cannot insert or delete utf-16 in the middle of the codepoint in Unicode";
    case Kind::EndIndexLessThanStartIndex:
      return "The end index cannot be less than the start index";
    case Kind::InvalidRootContainerName:
      // The backslash is escaped so that the message shows the two characters \0. A real NUL in
      // the literal would end the text early when it is converted from a C string.
      return "Invalid root container name! Don't include '/' or '\\0'";
    case Kind::ImportUpdatesThatDependsOnOutdatedVersion:
      return "Import Failed: The dependencies of the importing updates are not included in the "
             "shallow history of the doc.";
    case Kind::SwitchToVersionBeforeShallowRoot:
      return "You cannot switch a document to a version before the shallow history's start "
             "version.";
    case Kind::ContainerDeleted:
      // As with tree_, a missing container gives an empty name instead of dereferencing null.
      return fmt::format(
          "The container {} is deleted. You cannot apply the op on a deleted container.",
          container_ ? container_->to_string() : std::string());
    case Kind::InvalidPeerID:
      return "You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific "
             "value";
    case Kind::ContainersNotFound:
      return fmt::format("The containers {} are not found in the doc",
                         containers_debug(containers_.get()));
    case Kind::ImportUnsupportedEncodingMode: return "Import failed: Deprecated encoding mode";
  }
  // Reached only when kind_ matches none of the cases above.
  return {};
}

namespace {

// Indexed by the numeric value of MavoError::Kind, so the entries must follow the enum's order,
// counted from 0 without gaps. "DecodeError" is entry 2, for example, so Kind::DecodeError has to
// be 2. Adding a kind in the middle of the enum means adding its name at the same place here, or
// each later kind prints its neighbour's name.
constexpr const char* kMavoErrorNames[] = {
    "UnmatchedContext",
    "DecodeVersionVectorError",
    "DecodeError",
    "DecodeDataCorruptionError",
    "DecodeChecksumMismatchError",
    "IncompatibleFutureEncodingError",
    "JsError",
    "LockError",
    "DuplicatedTransactionError",
    "NotFoundError",
    "TransactionError",
    "OutOfBound",
    "UsedOpID",
    "ConcurrentOpsWithSamePeerID",
    "TreeError",
    "ArgErr",
    "AutoCommitNotStarted",
    "StyleConfigMissing",
    "Unknown",
    "FrontiersNotFound",
    "ImportWhenInTxn",
    "MisuseDetachedContainer",
    "NotImplemented",
    "ReattachAttachedContainer",
    "EditWhenDetached",
    "UndoInvalidIdSpan",
    "UndoWithDifferentPeerId",
    "UndoGroupAlreadyStarted",
    "InvalidJsonSchema",
    "UTF8InUnicodeCodePoint",
    "UTF16InUnicodeCodePoint",
    "EndIndexLessThanStartIndex",
    "InvalidRootContainerName",
    "ImportUpdatesThatDependsOnOutdatedVersion",
    "SwitchToVersionBeforeShallowRoot",
    "ContainerDeleted",
    "InvalidPeerID",
    "ContainersNotFound",
    "ImportUnsupportedEncodingMode",
};

}  // namespace

std::string MavoError::debug_string() const {
  // The lookup runs before the switch and has no range check, so even a kind without a payload
  // needs an entry in the table.
  const std::string name = kMavoErrorNames[static_cast<std::size_t>(kind_)];
  switch (kind_) {
    case Kind::UnmatchedContext:
      return fmt::format("{} {{ expected: {}, found: {} }}", name, a_, b_);
    // These kinds carry only text_, which is quoted here so that its start and end stay visible in
    // logs.
    case Kind::DecodeError:
    case Kind::JsError:
    case Kind::NotFoundError:
    case Kind::TransactionError:
    case Kind::ArgErr:
    case Kind::Unknown:
      return fmt::format("{}({})", name, base::debug_quoted(text_));
    case Kind::IncompatibleFutureEncodingError: return fmt::format("{}({})", name, a_);
    case Kind::OutOfBound:
      return fmt::format("{} {{ pos: {}, len: {}, info: {} }}", name, a_, b_,
                         base::debug_quoted(text_));
    case Kind::UsedOpID: return fmt::format("{} {{ id: {} }}", name, id_.debug_string());
    case Kind::ConcurrentOpsWithSamePeerID:
      return fmt::format("{} {{ peer: {}, last_counter: {}, current: {} }}", name, a_, c_, d_);
    case Kind::TreeError:
      return fmt::format("{}({})", name, tree_ ? tree_->debug_string() : std::string());
    case Kind::StyleConfigMissing: return fmt::format("{}({})", name, style_key_debug(text_));
    // The sentence for these kinds is shared, but the name prefix keeps them distinct here.
    case Kind::FrontiersNotFound:
    case Kind::UndoInvalidIdSpan:
      return fmt::format("{}({})", name, id_.debug_string());
    case Kind::MisuseDetachedContainer:
      return fmt::format("{} {{ method: {} }}", name, base::debug_quoted(static_text_));
    case Kind::NotImplemented: return fmt::format("{}({})", name, base::debug_quoted(static_text_));
    case Kind::UndoWithDifferentPeerId:
      return fmt::format("{} {{ expected: {}, actual: {} }}", name, a_, b_);
    case Kind::UTF8InUnicodeCodePoint:
    case Kind::UTF16InUnicodeCodePoint:
      return fmt::format("{} {{ pos: {} }}", name, a_);
    case Kind::EndIndexLessThanStartIndex:
      return fmt::format("{} {{ start: {}, end: {} }}", name, a_, b_);
    case Kind::ContainerDeleted:
      return fmt::format("{} {{ container: {} }}", name,
                         container_ ? container_->debug_string() : std::string());
    case Kind::ContainersNotFound:
      return fmt::format("{} {{ containers: {} }}", name, containers_debug(containers_.get()));
    // Kinds without a case print their bare name. The default also silences compiler warnings, so
    // a new kind with a payload would lose that payload here without notice unless it gets its own
    // case.
    default: return name;
  }
}

bool operator==(const MavoError& a, const MavoError& b) {
  // Compares the slots whatever the kind is, which works because slots a factory does not use keep
  // their defaults. The string_view wrappers compare static_text_ by content rather than by
  // address, and they need it to be non-null for kinds that never set it too.
  if (a.kind_ != b.kind_ || a.text_ != b.text_ || a.a_ != b.a_ || a.b_ != b.b_ ||
      a.c_ != b.c_ || a.d_ != b.d_ || !(a.id_ == b.id_) ||
      std::string_view(a.static_text_) != std::string_view(b.static_text_)) {
    return false;
  }
  // Two null pointers are equal, one null and one set are not, and two set pointers are compared
  // by the objects they point to. Separately created errors with the same payload therefore
  // compare equal.
  const auto same = [](const auto& x, const auto& y) {
    return (!x && !y) || (x && y && *x == *y);
  };
  return same(a.tree_, b.tree_) && same(a.container_, b.container_) &&
         same(a.containers_, b.containers_);
}

// Where a matching kind exists, the raw text is passed on instead of the rendered message.
// DecodeError("x") later renders as "Decode error: (x)"; passing to_string() would give "Decode
// error: (Decode error: (x))".
MavoError MavoError::from_encode_error(MavoEncodeError e) {
  using K = MavoEncodeError::Kind;
  switch (e.kind()) {
    // The encode error holds its frontiers as text, not as an ID, so it maps to the text-based
    // NotFoundError and not to MavoError::FrontiersNotFound.
    case K::FrontiersNotFound: return NotFoundError(e.text());
    case K::DecodeError: return DecodeError(e.text());
    case K::InternalError: return Unknown(e.text());
    // These kinds have no counterpart in MavoError, so the full sentence is stored to keep the
    // reason readable.
    case K::ShallowSnapshotIncompatibleWithOldFormat:
    case K::UnknownContainer: return Unknown(e.to_string());
  }
  return Unknown(e.to_string());
}

MavoError MavoError::from_columnar_error(const base::columnar::ColumnarError& e) {
  using K = base::columnar::ColumnarError::Kind;
  switch (e.kind()) {
    // All four kinds become DecodeError, the encode-side RleEncodeError included, so a caller
    // testing for DecodeError sees them alike. The prefix records that the columnar layer was the
    // source.
    case K::ColumnarDecodeError:
    case K::RleEncodeError:
    case K::RleDecodeError:
    case K::OverflowError: return DecodeError("Failed to decode Columnar: " + e.to_string());
    default: return Unknown(e.to_string());
  }
}

// ---- MavoEncodeError ----

MavoEncodeError MavoEncodeError::internal(const char* message, base::Location loc) {
  return InternalError(format_internal_error_message(std::string(message), loc));
}

// Mirrors from_encode_error for the kinds that hold text: DecodeError keeps its kind,
// NotFoundError pairs with FrontiersNotFound and Unknown with InternalError, so these survive a
// round trip with their text unchanged.
MavoEncodeError MavoEncodeError::from_mavo_error(MavoError e) {
  using K = MavoError::Kind;
  switch (e.kind()) {
    case K::DecodeError: return DecodeError(e.text());
    case K::NotFoundError: return FrontiersNotFound(e.text());
    case K::Unknown: return InternalError(e.text());
    // The ID is flattened to "counter@peer" text. Converting back gives NotFoundError with that
    // text, not the original kind with its ID.
    case K::FrontiersNotFound: return FrontiersNotFound(e.id().to_string());
    // For the remaining kinds only the rendered sentence survives, and to_string will put "Export
    // failed: " in front of it.
    default: return InternalError(e.to_string());
  }
}

std::string MavoEncodeError::to_string() const {
  switch (kind_) {
    case Kind::FrontiersNotFound:
      return fmt::format("The frontiers are not found in this doc: {}", text_);
    case Kind::ShallowSnapshotIncompatibleWithOldFormat:
      return "Shallow snapshot incompatible with old snapshot format. Use new snapshot format or "
             "avoid shallow snapshots for storage.";
    case Kind::UnknownContainer:
      return "Cannot export shallow snapshot with unknown container type. Please upgrade the "
             "Mavo version.";
    case Kind::DecodeError: return fmt::format("Decode error: ({})", text_);
    case Kind::InternalError: return fmt::format("Export failed: {}", text_);
  }
  return {};
}

std::string MavoEncodeError::debug_string() const {
  // text_ is printed only for the kinds that carry it; the two fixed-message kinds print their
  // bare name.
  switch (kind_) {
    case Kind::FrontiersNotFound: return "FrontiersNotFound(" + base::debug_quoted(text_) + ")";
    case Kind::ShallowSnapshotIncompatibleWithOldFormat:
      return "ShallowSnapshotIncompatibleWithOldFormat";
    case Kind::UnknownContainer: return "UnknownContainer";
    case Kind::DecodeError: return "DecodeError(" + base::debug_quoted(text_) + ")";
    case Kind::InternalError: return "InternalError(" + base::debug_quoted(text_) + ")";
  }
  return {};
}

std::string format_internal_error_message(std::string message, base::Location loc) {
  return fmt::format("{} at {}:{}:{}", message, loc.file, loc.line, loc.column);
}

}  // namespace mavo_common::error
