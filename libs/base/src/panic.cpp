/*
 * Raises a panic as a thrown Panic exception that carries the message.
 */
#include "base/panic.h"

namespace base {

void panic(std::string message) { throw Panic(std::move(message)); }

}  // namespace base
