#include "mavo_internal/lock.h"

#if MAVO_LOCK_ORDER_CHECK
#include <cstdio>
#include <cstdlib>

namespace mavo_internal::lock {
namespace {

// A thread holds the locks of only a few documents at once; past this many
// tables it stops recording rather than allocate.
constexpr int kSlots = 8;

struct Slot {
  const LockInfo* table;
  std::uint8_t held;  // bit (kind - 1) per held kind
};

thread_local Slot slots[kSlots];

Slot* find(const LockInfo* table) noexcept {
  for (Slot& s : slots) {
    if (s.table == table) return &s;
  }
  return nullptr;
}

const char* kind_name(std::uint8_t kind) noexcept {
  switch (kind) {
    case kTxnKind: return "transaction slot";
    case kOpLogKind: return "op log";
    case kDocStateKind: return "state";
    case kDiffCalculatorKind: return "diff calculator";
    default: return "unknown";
  }
}

std::uint8_t bit(std::uint8_t kind) noexcept {
  return kind >= 1 && kind <= 8 ? static_cast<std::uint8_t>(1u << (kind - 1)) : 0;
}

}  // namespace

std::uint8_t LockInfo::held_by_this_thread() const noexcept {
  const Slot* s = find(this);
  return s ? s->held : 0;
}

void LockInfo::check_order(std::uint8_t kind) const noexcept {
  const Slot* s = find(this);
  if (s == nullptr || kind < 1) return;
  // Held kinds at or above the one asked for: the same kind would deadlock
  // on the spot, a higher one can deadlock against a thread in the right order.
  const unsigned offending = static_cast<unsigned>(s->held) >> (kind - 1);
  if (offending == 0) return;
  std::uint8_t highest = kind;
  for (unsigned rest = offending >> 1; rest != 0; rest >>= 1) ++highest;
  std::fprintf(stderr,
               "lock order violation: taking the %s lock (kind %u) while holding the %s lock "
               "(kind %u) of the same document\n",
               kind_name(kind), static_cast<unsigned>(kind), kind_name(highest),
               static_cast<unsigned>(highest));
  std::abort();
}

void LockInfo::mark_held(std::uint8_t kind) const noexcept {
  Slot* s = find(this);
  if (s == nullptr) s = find(nullptr);
  if (s == nullptr) return;
  s->table = this;
  s->held = static_cast<std::uint8_t>(s->held | bit(kind));
}

void LockInfo::mark_released(std::uint8_t kind) const noexcept {
  Slot* s = find(this);
  if (s == nullptr) return;
  s->held = static_cast<std::uint8_t>(s->held & ~bit(kind));
  if (s->held == 0) s->table = nullptr;
}

}  // namespace mavo_internal::lock
#endif
