#pragma once
// A guard that commits the document's open transaction when it goes away;
// its options fill in only what the transaction has not set itself.
#include "mavo_internal/mavo/commit_options.h"
#include "mavo_internal/mavo_doc.h"

namespace mavo_internal::txn {

class CommitWhenDrop {
 public:
  explicit CommitWhenDrop(MavoDoc& doc, CommitOptions options = CommitOptions::default_())
      : doc_(doc), options_(std::move(options)) {}
  CommitWhenDrop(const CommitWhenDrop&) = delete;
  CommitWhenDrop& operator=(const CommitWhenDrop&) = delete;
  // Never throws: a failed commit or a subscriber's stop is logged.
  ~CommitWhenDrop();

 private:
  MavoDoc& doc_;
  CommitOptions options_;
};

}  // namespace mavo_internal::txn
