/*
 * Commits the held document at most once, by commit() or at destruction, first passing options_ to
 * the open transaction as defaults.
 */
#include "mavo_internal/txn/commit_when_drop.h"

#include <exception>
#include <string>

#include "base/log.h"

namespace mavo_internal::txn {

void CommitWhenDrop::commit() {
  if (!doc_) return;
  MavoDoc doc = std::move(*doc_);
  // A moved-from optional still holds a value; emptying it first keeps the destructor from
  // committing again if commit_internal throws.
  doc_.reset();
  {
    auto slot = doc.inner()->txn->lock();
    if (slot->has_value()) (*slot)->set_default_options(options_);
  }
  // The slot guard it hands back is released at once.
  (void)doc.commit_internal(CommitOptions::default_(), false);
}

CommitWhenDrop::~CommitWhenDrop() {
  if (!doc_) return;
  try {
    commit();
  } catch (const std::exception& e) {
    base::log::error("mavo::txn", std::string("a commit when a guard dropped failed: ") + e.what());
  } catch (...) {
    base::log::error("mavo::txn", "a commit when a guard dropped failed");
  }
}

}  // namespace mavo_internal::txn
