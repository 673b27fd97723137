/*
 * Commits a document's transaction with the stored options at most once, on request or on
 * destruction, where exceptions are logged instead of escaping the destructor.
 */
#include "mavo_internal/mavo/commit_when_drop.h"

#include <exception>
#include <string>

#include "base/log.h"

namespace mavo_internal {

void CommitWhenDrop::commit() {
  if (!doc_) return;
  MavoDoc doc = std::move(*doc_);
  // Emptied before committing, so a commit that throws is not retried by the destructor.
  doc_.reset();
  {
    auto slot = doc.inner()->txn->lock();
    if (slot->has_value()) (*slot)->set_default_options(options_);
  }
  doc.commit_internal(CommitOptions::default_(), false);
}

CommitWhenDrop::~CommitWhenDrop() {
  if (!doc_) return;
  try {
    commit();
  } catch (const std::exception& e) {
    base::log::error("mavo::undo", std::string("the commit of an undo step failed: ") + e.what());
  } catch (...) {
    base::log::error("mavo::undo", "the commit of an undo step failed");
  }
}

}  // namespace mavo_internal
