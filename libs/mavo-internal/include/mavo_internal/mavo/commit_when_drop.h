#pragma once
// Commits the document's open transaction with default options: explicitly
// through `commit`, which raises a failure, or when dropped, which logs it.
#include <optional>

#include "mavo_internal/mavo/commit_options.h"
#include "mavo_internal/mavo_doc.h"

namespace mavo_internal {

class CommitWhenDrop {
 public:
  CommitWhenDrop(const MavoDoc& doc, CommitOptions default_options)
      : doc_(doc), options_(std::move(default_options)) {}
  CommitWhenDrop(CommitWhenDrop&& o) noexcept : doc_(std::move(o.doc_)), options_(std::move(o.options_)) {
    o.doc_.reset();
  }
  CommitWhenDrop& operator=(CommitWhenDrop&&) = delete;
  CommitWhenDrop(const CommitWhenDrop&) = delete;
  ~CommitWhenDrop();

  const CommitOptions& default_options() const { return options_; }
  // Gives the open transaction the default options where its own are
  // unset, commits it and opens the next one.
  void commit();

 private:
  std::optional<MavoDoc> doc_;
  CommitOptions options_;
};

}  // namespace mavo_internal
