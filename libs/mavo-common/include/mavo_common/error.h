/*
 * Represents engine failures as plain copyable values: a kind, plus payload fields filled by named
 * factories and read back through accessors. The constructors that take a kind are private, so new
 * errors start from a factory. One class covers tree moves, one covers general engine failures and
 * can wrap a tree error, and one covers encoding. The last two convert into each other through
 * from_encode_error and from_mavo_error. Callers test kind() before they read a payload, because
 * an accessor does not check that its field belongs to the kind.
 */
#pragma once
// The engine's three error types. Each kind renders one fixed English text;
// the application embeds these texts, so they are external behaviour.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/location.h"
#include "mavo_common/container_id.h"
#include "mavo_common/fmt_plain.h"
#include "mavo_common/id.h"
#include "mavo_common/internal_string.h"

namespace base::columnar {
// Only a reference to this type appears below, so a declaration is enough and users of this header
// do not pull in the columnar coder.
class ColumnarError;
}

namespace mavo_common::error {

// A kind with flat payload fields. Fields that a factory leaves alone keep their zero defaults, so
// each accessor can be called for any kind.
class MavoTreeError {
 public:
  // The enumerators share their names with the static factories; the scoped enum keeps the two
  // apart, as in Kind::InvalidParent and InvalidParent().
  enum class Kind : std::uint8_t {
    CyclicMoveError,
    InvalidParent,
    TreeNodeParentNotFound,
    TreeNodeNotExist,
    IndexOutOfBound,
    FractionalIndexNotEnabled,
    TreeNodeDeletedOrNotExist,
  };

  static MavoTreeError CyclicMoveError() { return MavoTreeError(Kind::CyclicMoveError); }
  static MavoTreeError InvalidParent() { return MavoTreeError(Kind::InvalidParent); }
  static MavoTreeError TreeNodeParentNotFound(TreeID id);
  static MavoTreeError TreeNodeNotExist(TreeID id);
  // The length comes first, the reverse of MavoError::OutOfBound. Index 5 in a list of 3 is
  // IndexOutOfBound(3, 5) here but OutOfBound(5, 3, info) there, and a swap compiles silently
  // because both are the same integer type.
  static MavoTreeError IndexOutOfBound(std::uint64_t len, std::uint64_t index);
  static MavoTreeError FractionalIndexNotEnabled() {
    return MavoTreeError(Kind::FractionalIndexNotEnabled);
  }
  static MavoTreeError TreeNodeDeletedOrNotExist(TreeID id);

  Kind kind() const { return kind_; }
  // For kinds without a node this is the default id, peer 0 and counter 0, which cannot be told
  // from a real id by its value.
  TreeID tree_id() const { return tree_id_; }
  std::uint64_t len() const { return len_; }
  std::uint64_t index() const { return index_; }

  std::string to_string() const;  // the message
  std::string debug_string() const;

  // Compares the payload as well as the kind: TreeNodeNotExist for two different nodes gives
  // unequal errors.
  friend bool operator==(const MavoTreeError&, const MavoTreeError&) = default;

 private:
  explicit MavoTreeError(Kind kind) : kind_(kind) {}

  Kind kind_;
  TreeID tree_id_{};
  std::uint64_t len_ = 0;
  std::uint64_t index_ = 0;
};

// Declared ahead because from_encode_error takes it by value; a function declaration may name an
// incomplete type, but the definition needs the full class.
class MavoEncodeError;

// The id headers only forward-declare this class, since this header includes them. Code that uses
// the Result of a call such as ID::try_from_str therefore needs this header for the complete type.
class MavoError {
 public:
  // The kind decides which payload fields carry meaning. Several kinds reuse the same number
  // slots, so a new kind with numbers needs a slot chosen along with accessors that read it.
  enum class Kind : std::uint8_t {
    UnmatchedContext,
    DecodeVersionVectorError,
    DecodeError,
    DecodeDataCorruptionError,
    DecodeChecksumMismatchError,
    IncompatibleFutureEncodingError,
    JsError,
    LockError,
    DuplicatedTransactionError,
    NotFoundError,
    TransactionError,
    OutOfBound,
    UsedOpID,
    ConcurrentOpsWithSamePeerID,
    TreeError,
    ArgErr,
    AutoCommitNotStarted,
    StyleConfigMissing,
    Unknown,
    FrontiersNotFound,
    ImportWhenInTxn,
    MisuseDetachedContainer,
    NotImplemented,
    ReattachAttachedContainer,
    EditWhenDetached,
    UndoInvalidIdSpan,
    UndoWithDifferentPeerId,
    UndoGroupAlreadyStarted,
    InvalidJsonSchema,
    UTF8InUnicodeCodePoint,
    UTF16InUnicodeCodePoint,
    EndIndexLessThanStartIndex,
    InvalidRootContainerName,
    ImportUpdatesThatDependsOnOutdatedVersion,
    SwitchToVersionBeforeShallowRoot,
    ContainerDeleted,
    InvalidPeerID,
    ContainersNotFound,
    ImportUnsupportedEncodingMode,
  };

  // The expected value goes first; expected() and found() read the pair back.
  static MavoError UnmatchedContext(std::uint64_t expected, std::uint64_t found);
  static MavoError DecodeVersionVectorError() { return MavoError(Kind::DecodeVersionVectorError); }
  static MavoError DecodeError(std::string text) { return with_text(Kind::DecodeError, std::move(text)); }
  static MavoError DecodeDataCorruptionError() { return MavoError(Kind::DecodeDataCorruptionError); }
  static MavoError DecodeChecksumMismatchError() {
    return MavoError(Kind::DecodeChecksumMismatchError);
  }
  static MavoError IncompatibleFutureEncodingError(std::uint64_t mode);
  static MavoError JsError(std::string text) { return with_text(Kind::JsError, std::move(text)); }
  static MavoError LockError() { return MavoError(Kind::LockError); }
  static MavoError DuplicatedTransactionError() { return MavoError(Kind::DuplicatedTransactionError); }
  static MavoError NotFoundError(std::string text) {
    return with_text(Kind::NotFoundError, std::move(text));
  }
  static MavoError TransactionError(std::string text) {
    return with_text(Kind::TransactionError, std::move(text));
  }
  static MavoError OutOfBound(std::uint64_t pos, std::uint64_t len, std::string info);
  static MavoError UsedOpID(ID id);
  // Both counters have the same type, so their order matters: the last known counter, then the
  // current one.
  static MavoError ConcurrentOpsWithSamePeerID(PeerID peer, Counter last_counter, Counter current);
  static MavoError TreeError(MavoTreeError e);
  static MavoError ArgErr(std::string text) { return with_text(Kind::ArgErr, std::move(text)); }
  static MavoError AutoCommitNotStarted() { return MavoError(Kind::AutoCommitNotStarted); }
  // The style key; its debug form goes into the message.
  static MavoError StyleConfigMissing(const InternalString& key) {
    // The key is stored as ordinary text, so it is read back through text() and not as an
    // InternalString.
    return with_text(Kind::StyleConfigMissing, key.to_string());
  }
  static MavoError Unknown(std::string text) { return with_text(Kind::Unknown, std::move(text)); }
  static MavoError FrontiersNotFound(ID id);
  static MavoError ImportWhenInTxn() { return MavoError(Kind::ImportWhenInTxn); }
  // `method` must be a literal: it is kept by pointer.
  static MavoError MisuseDetachedContainer(const char* method);
  // `what` follows the same rule as `method`: the error keeps just the pointer, so the characters
  // of a temporary string would be gone by the time the message is built.
  static MavoError NotImplemented(const char* what);
  static MavoError ReattachAttachedContainer() { return MavoError(Kind::ReattachAttachedContainer); }
  static MavoError EditWhenDetached() { return MavoError(Kind::EditWhenDetached); }
  static MavoError UndoInvalidIdSpan(ID id);
  // Read back through expected() and actual(); found() shares a slot with actual().
  static MavoError UndoWithDifferentPeerId(PeerID expected, PeerID actual);
  static MavoError UndoGroupAlreadyStarted() { return MavoError(Kind::UndoGroupAlreadyStarted); }
  // Its text is the one about a missing undo group; raise it only where the
  // name says (a JSON schema that does not fit).
  static MavoError InvalidJsonSchema() { return MavoError(Kind::InvalidJsonSchema); }
  static MavoError UTF8InUnicodeCodePoint(std::uint64_t pos);
  static MavoError UTF16InUnicodeCodePoint(std::uint64_t pos);
  static MavoError EndIndexLessThanStartIndex(std::uint64_t start, std::uint64_t end);
  static MavoError InvalidRootContainerName() { return MavoError(Kind::InvalidRootContainerName); }
  static MavoError ImportUpdatesThatDependsOnOutdatedVersion() {
    return MavoError(Kind::ImportUpdatesThatDependsOnOutdatedVersion);
  }
  static MavoError SwitchToVersionBeforeShallowRoot() {
    return MavoError(Kind::SwitchToVersionBeforeShallowRoot);
  }
  // Read back through container(), which is a different field from the list behind containers().
  static MavoError ContainerDeleted(ContainerID container);
  static MavoError InvalidPeerID() { return MavoError(Kind::InvalidPeerID); }
  static MavoError ContainersNotFound(std::vector<ContainerID> containers);
  static MavoError ImportUnsupportedEncodingMode() {
    return MavoError(Kind::ImportUnsupportedEncodingMode);
  }

  // A columnar coder failure: decoding, run-length and overflow failures
  // become DecodeError("Failed to decode Columnar: " + message), the rest
  // Unknown(message).
  static MavoError from_columnar_error(const base::columnar::ColumnarError& e);
  static MavoError from_encode_error(MavoEncodeError e);

  Kind kind() const { return kind_; }

  // Payloads; each reads the fields of the kinds that carry them.
  // The text of DecodeError, JsError, NotFoundError, TransactionError,
  // ArgErr, Unknown, the info of OutOfBound, the key of StyleConfigMissing.
  const std::string& text() const { return text_; }
  // The literal of MisuseDetachedContainer and NotImplemented.
  const char* static_text() const { return static_text_; }
  // The number accessors from here to peer() are names for two shared slots. After
  // UnmatchedContext(7, 9), expected() is 7 and found() is 9, but pos() also gives 7 and len()
  // also gives 9, so only the kind tells which name applies.
  std::uint64_t expected() const { return a_; }  // UnmatchedContext, UndoWithDifferentPeerId
  std::uint64_t found() const { return b_; }     // UnmatchedContext
  std::uint64_t actual() const { return b_; }    // UndoWithDifferentPeerId
  std::uint64_t pos() const { return a_; }       // OutOfBound, UTF8/UTF16InUnicodeCodePoint
  std::uint64_t len() const { return b_; }       // OutOfBound
  std::uint64_t mode() const { return a_; }      // IncompatibleFutureEncodingError
  std::uint64_t start() const { return a_; }     // EndIndexLessThanStartIndex
  std::uint64_t end() const { return b_; }       // EndIndexLessThanStartIndex
  // The peer fits the unsigned 64-bit slot, while the two signed counters of the same kind have
  // fields of their own.
  PeerID peer() const { return a_; }             // ConcurrentOpsWithSamePeerID
  Counter last_counter() const { return c_; }
  Counter current() const { return d_; }
  // Other kinds return the default 0@0, which is also a well-formed id, so the value alone does
  // not show that an id was set.
  ID id() const { return id_; }  // UsedOpID, FrontiersNotFound, UndoInvalidIdSpan
  // Null unless a tree error was stored. The error keeps ownership: the pointer stays valid while
  // this error or a copy sharing the same payload still holds it.
  const MavoTreeError* tree_error() const { return tree_.get(); }
  const ContainerID* container() const { return container_.get(); }
  // Null, not an empty list, when no list was stored; test the pointer before iterating.
  const std::vector<ContainerID>* containers() const { return containers_.get(); }

  // The kind's message with its payload filled in.
  std::string to_string() const;
  std::string debug_string() const;

  // Not defaulted, because a defaulted comparison would compare the shared pointers and the
  // literal by address. Two errors built separately from equal container ids would then be
  // unequal.
  friend bool operator==(const MavoError& a, const MavoError& b);

 private:
  explicit MavoError(Kind kind) : kind_(kind) {}
  // Common path of the factories whose whole payload is one string. The text is taken by value and
  // moved in, so a caller passing a temporary pays for no copy, and the remaining fields keep
  // their defaults.
  static MavoError with_text(Kind kind, std::string text) {
    MavoError e(kind);
    e.text_ = std::move(text);
    return e;
  }

  Kind kind_;
  std::string text_;
  // Starts as a non-null pointer, so static_text() can be read as a C string for kinds that never
  // set it.
  const char* static_text_ = "";
  // Meaning depends on the kind; see the accessors that read these two slots.
  std::uint64_t a_ = 0;
  std::uint64_t b_ = 0;
  Counter c_ = 0;
  Counter d_ = 0;
  ID id_{};
  // Held through shared pointers so that errors stay cheap to copy.
  std::shared_ptr<const MavoTreeError> tree_;
  // The pointee is const, so copies of an error can share it without one copy changing what
  // another reports.
  std::shared_ptr<const ContainerID> container_;
  std::shared_ptr<const std::vector<ContainerID>> containers_;
};

// Needs no slots or pointers: its payload is a single string, left empty by the kinds that take no
// argument.
class MavoEncodeError {
 public:
  enum class Kind : std::uint8_t {
    FrontiersNotFound,
    ShallowSnapshotIncompatibleWithOldFormat,
    UnknownContainer,
    DecodeError,
    InternalError,
  };

  static MavoEncodeError FrontiersNotFound(std::string text) {
    return MavoEncodeError(Kind::FrontiersNotFound, std::move(text));
  }
  static MavoEncodeError ShallowSnapshotIncompatibleWithOldFormat() {
    // The braces build an empty string for text_, since this kind carries no text.
    return MavoEncodeError(Kind::ShallowSnapshotIncompatibleWithOldFormat, {});
  }
  static MavoEncodeError UnknownContainer() { return MavoEncodeError(Kind::UnknownContainer, {}); }
  static MavoEncodeError DecodeError(std::string text) {
    return MavoEncodeError(Kind::DecodeError, std::move(text));
  }
  static MavoEncodeError InternalError(std::string text) {
    return MavoEncodeError(Kind::InternalError, std::move(text));
  }
  // InternalError with format_internal_error_message(message, caller location).
  static MavoEncodeError internal(const char* message, base::Location loc = BASE_HERE());

  // The direction opposite to MavoError::from_encode_error, for encoding code that calls functions
  // reporting a MavoError.
  static MavoEncodeError from_mavo_error(MavoError e);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  std::string to_string() const;
  std::string debug_string() const;

  // Text counts too. Errors made by internal() carry their source location in the text, so the
  // same message raised at two places compares unequal.
  friend bool operator==(const MavoEncodeError&, const MavoEncodeError&) = default;

 private:
  MavoEncodeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// "{message} at {file}:{line}:{column}". Stack traces are not captured on
// our platforms, so no "Backtrace:" section is ever appended.
std::string format_internal_error_message(std::string message, base::Location loc);

}  // namespace mavo_common::error

namespace mavo_common {
using error::format_internal_error_message;
using error::MavoEncodeError;
using error::MavoError;
using error::MavoTreeError;
}  // namespace mavo_common

// These lines specialise fmt::formatter, so they stand outside the namespaces, after the classes
// are complete and before any code formats them. They print to_string(), the message, and not the
// debug form.
MAVO_PLAIN_FORMATTER(mavo_common::error::MavoError);
MAVO_PLAIN_FORMATTER(mavo_common::error::MavoTreeError);
MAVO_PLAIN_FORMATTER(mavo_common::error::MavoEncodeError);
