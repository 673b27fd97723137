#pragma once
// A guard that commits the document's open transaction: explicitly through
// `commit`, which raises a failure, or when dropped, which logs it. Its
// options fill in only what the transaction has not set itself.
#include <optional>

#include "mavo_internal/mavo/commit_options.h"
#include "mavo_internal/mavo_doc.h"

namespace mavo_internal::txn {

class CommitWhenDrop {
 public:
  explicit CommitWhenDrop(const MavoDoc& doc, CommitOptions default_options = CommitOptions::default_())
      : doc_(doc), options_(std::move(default_options)) {}
  CommitWhenDrop(CommitWhenDrop&& o) noexcept : doc_(std::move(o.doc_)), options_(std::move(o.options_)) {
    o.doc_.reset();
  }
  CommitWhenDrop& operator=(CommitWhenDrop&&) = delete;
  CommitWhenDrop(const CommitWhenDrop&) = delete;
  ~CommitWhenDrop();

  const CommitOptions& default_options() const { return options_; }
  // Commits once and opens the next transaction; later calls do nothing.
  void commit();

 private:
  std::optional<MavoDoc> doc_;
  CommitOptions options_;
};

}  // namespace mavo_internal::txn
