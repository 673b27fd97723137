#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/columnar.h"
#include "mavo_common/error.h"

namespace mavo_common {
namespace {

struct TextCase {
  MavoError error;
  std::string message;
  std::string debug;
};

TEST(MavoErrorText, EveryKind) {
  const ID id(1, 2);
  const auto normal = ContainerID::new_normal(ID(7, 3), ContainerType::Text);
  const auto root = ContainerID::new_root("r", ContainerType::Map);
  const TextCase cases[] = {
      {MavoError::UnmatchedContext(1, 2),
       "Context's client_id(2) does not match Container's client_id(1)",
       "UnmatchedContext { expected: 1, found: 2 }"},
      {MavoError::DecodeVersionVectorError(),
       "Decode error: Version vector error. Please provide correct version.",
       "DecodeVersionVectorError"},
      {MavoError::DecodeError("bad \"x\""), "Decode error: (bad \"x\")",
       "DecodeError(\"bad \\\"x\\\"\")"},
      {MavoError::DecodeDataCorruptionError(),
       "Decode error: The data is either corrupted or originates from an older version that is "
       "incompatible due to a breaking change.",
       "DecodeDataCorruptionError"},
      {MavoError::DecodeChecksumMismatchError(),
       "Decode error: Checksum mismatch. The data is corrupted.", "DecodeChecksumMismatchError"},
      {MavoError::IncompatibleFutureEncodingError(9),
       "Decode error: Encoding version \"9\" is incompatible. Mavo's encoding is backward "
       "compatible but not forward compatible. Please upgrade the version of Mavo to support this "
       "version of the exported data.",
       "IncompatibleFutureEncodingError(9)"},
      {MavoError::JsError("j"), "Js error (j)", "JsError(\"j\")"},
      {MavoError::LockError(), "Cannot get lock or the lock is poisoned", "LockError"},
      {MavoError::DuplicatedTransactionError(),
       "Each AppState can only have one transaction at a time", "DuplicatedTransactionError"},
      {MavoError::NotFoundError("n"), "Cannot find (n)", "NotFoundError(\"n\")"},
      {MavoError::TransactionError("t"), "Transaction error (t)", "TransactionError(\"t\")"},
      {MavoError::OutOfBound(10, 3, ""),
       "Index out of bound. The given pos is 10, but the length is 3. ",
       "OutOfBound { pos: 10, len: 3, info: \"\" }"},
      {MavoError::UsedOpID(id),
       "Every op id should be unique. ID 2@1 has been used. You should use a new PeerID to edit "
       "the content. ",
       "UsedOpID { id: 2@1 }"},
      {MavoError::ConcurrentOpsWithSamePeerID(5, -1, 3),
       "Concurrent ops with the same peer id is not allowed. PeerID: 5, LastCounter: -1, "
       "CurrentCounter: 3",
       "ConcurrentOpsWithSamePeerID { peer: 5, last_counter: -1, current: 3 }"},
      {MavoError::TreeError(MavoTreeError::IndexOutOfBound(2, 5)),
       "Movable Tree Error: The index(5) should be <= the length of children (2)",
       "TreeError(IndexOutOfBound { len: 2, index: 5 })"},
      {MavoError::ArgErr("a"), "Invalid argument (a)", "ArgErr(\"a\")"},
      {MavoError::AutoCommitNotStarted(),
       "Auto commit has not started. The doc is readonly when detached and detached editing is "
       "not enabled.",
       "AutoCommitNotStarted"},
      {MavoError::StyleConfigMissing("bold"),
       "Style configuration missing for \"(InternalString(\"bold\"))\". Please provide the style "
       "configuration using `configTextStyle` on your Mavo doc.",
       "StyleConfigMissing(InternalString(\"bold\"))"},
      {MavoError::Unknown("u"), "Unknown Error (u)", "Unknown(\"u\")"},
      {MavoError::FrontiersNotFound(id), "The given ID (2@1) is not contained by the doc",
       "FrontiersNotFound(2@1)"},
      {MavoError::ImportWhenInTxn(), "Cannot import when the doc is in a transaction",
       "ImportWhenInTxn"},
      {MavoError::MisuseDetachedContainer("insert"),
       "The given method (insert) is not allowed when the container is detached. You should "
       "insert the container to the doc first.",
       "MisuseDetachedContainer { method: \"insert\" }"},
      {MavoError::NotImplemented("x"), "Not implemented: x", "NotImplemented(\"x\")"},
      {MavoError::ReattachAttachedContainer(), "Reattach a container that is already attached",
       "ReattachAttachedContainer"},
      {MavoError::EditWhenDetached(), "Edit is not allowed when the doc is in the detached mode.",
       "EditWhenDetached"},
      {MavoError::UndoInvalidIdSpan(id), "The given ID (2@1) is not contained by the doc",
       "UndoInvalidIdSpan(2@1)"},
      {MavoError::UndoWithDifferentPeerId(1, 2), "PeerID cannot be changed. Expected: 1, Actual: 2",
       "UndoWithDifferentPeerId { expected: 1, actual: 2 }"},
      {MavoError::UndoGroupAlreadyStarted(),
       "There is already an active undo group, call `group_end` first", "UndoGroupAlreadyStarted"},
      {MavoError::InvalidJsonSchema(), "There is no active undo group, call `group_start` first",
       "InvalidJsonSchema"},
      {MavoError::UTF8InUnicodeCodePoint(4),
       "Cannot insert or delete utf-8 in the middle of the codepoint in Unicode",
       "UTF8InUnicodeCodePoint { pos: 4 }"},
      {MavoError::UTF16InUnicodeCodePoint(4),
       "Cannot insert or delete utf-16 in the middle of the codepoint in Unicode",
       "UTF16InUnicodeCodePoint { pos: 4 }"},
      {MavoError::EndIndexLessThanStartIndex(5, 2),
       "The end index cannot be less than the start index",
       "EndIndexLessThanStartIndex { start: 5, end: 2 }"},
      {MavoError::InvalidRootContainerName(),
       "Invalid root container name! Don't include '/' or '\\0'", "InvalidRootContainerName"},
      {MavoError::ImportUpdatesThatDependsOnOutdatedVersion(),
       "Import Failed: The dependencies of the importing updates are not included in the shallow "
       "history of the doc.",
       "ImportUpdatesThatDependsOnOutdatedVersion"},
      {MavoError::SwitchToVersionBeforeShallowRoot(),
       "You cannot switch a document to a version before the shallow history's start version.",
       "SwitchToVersionBeforeShallowRoot"},
      {MavoError::ContainerDeleted(normal),
       "The container cid:3@7:Text is deleted. You cannot apply the op on a deleted container.",
       "ContainerDeleted { container: Normal(Text 3@7) }"},
      {MavoError::InvalidPeerID(),
       "You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific value",
       "InvalidPeerID"},
      {MavoError::ContainersNotFound({normal, root}),
       "The containers [Normal(Text 3@7), Root(\"r\" Map)] are not found in the doc",
       "ContainersNotFound { containers: [Normal(Text 3@7), Root(\"r\" Map)] }"},
      {MavoError::ImportUnsupportedEncodingMode(), "Import failed: Deprecated encoding mode",
       "ImportUnsupportedEncodingMode"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i);
    EXPECT_EQ(c.error.to_string(), c.message);
    EXPECT_EQ(fmt::format("{}", c.error), c.message);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

TEST(MavoTreeErrorText, EveryKind) {
  const TreeID t(7, 2);
  const std::pair<MavoTreeError, std::string> cases[] = {
      {MavoTreeError::CyclicMoveError(), "`Cycle move` occurs when moving tree nodes."},
      {MavoTreeError::InvalidParent(), "The provided parent id is invalid"},
      {MavoTreeError::TreeNodeParentNotFound(t),
       "The parent of tree node is not found TreeID { peer: 7, counter: 2 }"},
      {MavoTreeError::TreeNodeNotExist(t), "TreeID TreeID { peer: 7, counter: 2 } doesn't exist"},
      {MavoTreeError::IndexOutOfBound(2, 5), "The index(5) should be <= the length of children (2)"},
      {MavoTreeError::FractionalIndexNotEnabled(),
       "Fractional index is not enabled, you should enable it first by "
       "`MavoTree::set_enable_fractional_index`"},
      {MavoTreeError::TreeNodeDeletedOrNotExist(t),
       "TreeID TreeID { peer: 7, counter: 2 } is deleted or does not exist"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind()), i);
    EXPECT_EQ(cases[i].first.to_string(), cases[i].second);
  }
  EXPECT_EQ(MavoTreeError::TreeNodeNotExist(t).debug_string(),
            "TreeNodeNotExist(TreeID { peer: 7, counter: 2 })");
}

TEST(MavoEncodeErrorText, EveryKind) {
  const std::pair<MavoEncodeError, std::string> cases[] = {
      {MavoEncodeError::FrontiersNotFound("f"), "The frontiers are not found in this doc: f"},
      {MavoEncodeError::ShallowSnapshotIncompatibleWithOldFormat(),
       "Shallow snapshot incompatible with old snapshot format. Use new snapshot format or avoid "
       "shallow snapshots for storage."},
      {MavoEncodeError::UnknownContainer(),
       "Cannot export shallow snapshot with unknown container type. Please upgrade the Mavo "
       "version."},
      {MavoEncodeError::DecodeError("d"), "Decode error: (d)"},
      {MavoEncodeError::InternalError("i"), "Export failed: i"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind()), i);
    EXPECT_EQ(cases[i].first.to_string(), cases[i].second);
  }
}

TEST(ErrorConversions, EncodeErrorAndBack) {
  using EK = MavoEncodeError::Kind;
  using K = MavoError::Kind;
  struct Case { MavoError from; EK to_kind; std::string to_text; K back_kind; std::string back_text; };
  const Case cases[] = {
      {MavoError::NotFoundError("x"), EK::FrontiersNotFound, "x", K::NotFoundError, "x"},
      {MavoError::FrontiersNotFound(ID(1, 2)), EK::FrontiersNotFound, "2@1", K::NotFoundError,
       "2@1"},
      {MavoError::DecodeError("d"), EK::DecodeError, "d", K::DecodeError, "d"},
      {MavoError::Unknown("u"), EK::InternalError, "u", K::Unknown, "u"},
      {MavoError::LockError(), EK::InternalError, "Cannot get lock or the lock is poisoned",
       K::Unknown, "Cannot get lock or the lock is poisoned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.debug_string());
    const auto enc = MavoEncodeError::from_mavo_error(c.from);
    EXPECT_EQ(enc.kind(), c.to_kind);
    EXPECT_EQ(enc.text(), c.to_text);
    const auto back = MavoError::from_encode_error(enc);
    EXPECT_EQ(back.kind(), c.back_kind);
    EXPECT_EQ(back.text(), c.back_text);
  }
  EXPECT_EQ(MavoEncodeError::from_mavo_error(MavoError::LockError()).to_string(),
            "Export failed: Cannot get lock or the lock is poisoned");
  const auto unknown = MavoError::from_encode_error(MavoEncodeError::UnknownContainer());
  EXPECT_EQ(unknown.to_string(),
            "Unknown Error (Cannot export shallow snapshot with unknown container type. Please "
            "upgrade the Mavo version.)");
  EXPECT_EQ(MavoError::from_encode_error(MavoEncodeError::ShallowSnapshotIncompatibleWithOldFormat())
                .kind(),
            K::Unknown);
}

TEST(ErrorConversions, ColumnarErrors) {
  using CE = base::columnar::ColumnarError;
  struct Case { CE from; MavoError::Kind kind; std::string text; };
  const Case cases[] = {
      {CE::ColumnarDecodeError("c"), MavoError::Kind::DecodeError,
       "Failed to decode Columnar: `c` during columnar decoding"},
      {CE::RleEncodeError("e"), MavoError::Kind::DecodeError,
       "Failed to decode Columnar: `e` during rle encoding"},
      {CE::RleDecodeError("Invalid count"), MavoError::Kind::DecodeError,
       "Failed to decode Columnar: `Invalid count` during rle decoding"},
      {CE::OverflowError(), MavoError::Kind::DecodeError, "Failed to decode Columnar: overflow error"},
      {CE::SerializeError(base::compact::Error(base::compact::Error::Kind::UnexpectedEnd)),
       MavoError::Kind::Unknown, "compact record serialiser error: unexpected end of input"},
      {CE::ColumnarEncodeError("x"), MavoError::Kind::Unknown, "`x` during columnar encoding"},
      {CE::InvalidStrategy(3), MavoError::Kind::Unknown, "invalid strategy code `3`"},
      {CE::IOError("disk"), MavoError::Kind::Unknown, "io error: disk"},
      {CE::Unknown(), MavoError::Kind::Unknown, "unknown data store error"},
  };
  for (const auto& c : cases) {
    const auto e = MavoError::from_columnar_error(c.from);
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.text(), c.text);
  }
}

TEST(InternalErrors, MessageCarriesTheRaisingLocation) {
  const base::Location loc{"src/x.cpp", 12, 5};
  EXPECT_EQ(format_internal_error_message("boom", loc), "boom at src/x.cpp:12:5");

  const auto line = __LINE__ + 1;
  const auto e = MavoEncodeError::internal("encode_snapshot_at: shallow root frontiers are inconsistent");
  EXPECT_EQ(e.kind(), MavoEncodeError::Kind::InternalError);
  const std::string prefix = "encode_snapshot_at: shallow root frontiers are inconsistent at ";
  ASSERT_EQ(e.text().substr(0, prefix.size()), prefix);
  // The caller's file and line, not those of `internal` itself.
  EXPECT_NE(e.text().find("error_test.cpp:" + std::to_string(line) + ":"), std::string::npos)
      << e.text();
  EXPECT_EQ(e.to_string(), "Export failed: " + e.text());
}

}  // namespace
}  // namespace mavo_common
