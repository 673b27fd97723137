#include "base/poison_mutex.h"

#include <string>

#include "base/panic.h"

namespace base {

void panic_poisoned(std::string_view kind) {
  std::string msg = "poisoned ";
  msg.append(kind);
  panic(std::move(msg));
}

}  // namespace base
