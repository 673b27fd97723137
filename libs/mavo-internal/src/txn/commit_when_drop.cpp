#include "mavo_internal/txn/commit_when_drop.h"

#include <exception>
#include <string>

#include "base/log.h"

namespace mavo_internal::txn {

CommitWhenDrop::~CommitWhenDrop() {
  try {
    {
      auto slot = doc_.inner()->txn->lock();
      if (slot->has_value()) {
        (*slot)->set_default_options(std::exchange(options_, CommitOptions::default_()));
      }
    }
    auto done = doc_.commit_internal(CommitOptions::default_(), false);
    done.second.reset();
  } catch (const std::exception& e) {
    base::log::error("mavo::txn", std::string("a commit when a guard dropped failed: ") + e.what());
  } catch (...) {
    base::log::error("mavo::txn", "a commit when a guard dropped failed");
  }
}

}  // namespace mavo_internal::txn
