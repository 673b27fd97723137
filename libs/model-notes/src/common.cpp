/*
 * Moves values between the engine, plain C++ types and JSON, and commits a document with a
 * caller-supplied time. The readers turn a missing entry, a failed lookup and a value of another
 * type all into an empty optional, so callers cannot tell these apart. In the other direction
 * json_to_mavo builds nested values with its own stack and hands leaves to scalar.
 */
#include "model_notes/common.h"

#include <cmath>
#include <limits>
#include <vector>

#include "base/limits.h"
#include "mavo_internal/mavo/commit_options.h"

namespace model_notes {

using mavo::MavoValue;
using mavo_common::value::MavoListValue;
using mavo_common::value::MavoMapValue;

// C++ division truncates toward zero, so a negative remainder needs one more step down: -1500
// gives q = -1 with remainder -500, and the result is -2, while 1500 gives 1.
std::int64_t floor_seconds(std::int64_t ms) {
  std::int64_t q = ms / 1000;
  if (ms % 1000 < 0) --q;
  return q;
}

// The part below a second is lost: commits at 1200 and 1900 ms both carry timestamp 1.
void commit_at(mavo::MavoDoc& doc, std::int64_t ms) {
  mavo_internal::CommitOptions o;
  o.timestamp = floor_seconds(ms);
  o.immediate_renew = true;
  auto released = doc.inner().commit_with(std::move(o));
  (void)released;
}

std::optional<std::string> string_of(const MavoValue& v) {
  if (const auto* s = v.as_string()) return std::string(s->as_str());
  return std::nullopt;
}

// A stored integer is returned as it is. A double loses its fraction toward zero (2.9 gives 2,
// -2.9 gives -2), NaN becomes 0 and values out of range clamp to the nearest limit.
std::optional<std::int64_t> number_of(const MavoValue& v) {
  if (auto i = v.as_i64()) return *i;
  if (auto d = v.as_double()) {
    double x = *d;
    if (std::isnan(x)) return 0;
    // 2^63 is the first double above the i64 range.
    if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    // Both range tests must come before the cast, because casting a double that does not fit the
    // integer type is undefined behaviour.
    if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
  }
  return std::nullopt;
}

// An entry that holds a child container rather than a value also gives nullopt.
std::optional<MavoValue> plain_value(const mavo::MavoMap& map, std::string_view key) {
  auto r = map.handler().get_(key);
  if (!r || !*r) return std::nullopt;
  if (const MavoValue* v = (*r)->as_value()) return *v;
  return std::nullopt;
}

std::optional<std::string> get_str(const mavo::MavoMap& map, std::string_view key) {
  auto v = plain_value(map, key);
  if (!v) return std::nullopt;
  return string_of(*v);
}

namespace {

// g++ sees a false maybe-uninitialized read of the value variant's other
// alternatives in these returns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Arrays and objects would land in the default branch and lose their content, so callers must pass
// leaves only.
MavoValue scalar(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return MavoValue::from(v.get<bool>());
    case nlohmann::json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return MavoValue::from(static_cast<std::int64_t>(u));
      }
      // The double keeps the magnitude but not every digit: 9223372036854775809 becomes
      // 9223372036854775808.0.
      return MavoValue::from(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_integer: return MavoValue::from(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return MavoValue::from(v.get<double>());
    case nlohmann::json::value_t::string: return MavoValue::from(v.get_ref<const std::string&>());
    default: return MavoValue();
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

// Input that nests too deep gives a default MavoValue for the whole input, not a shortened copy,
// and no error. Callers that must report this have to measure the depth first.
MavoValue json_to_mavo(const nlohmann::json& v) {
  // Built bottom-up with a work list: each frame converts one array or
  // object once its members are done.
  if (!v.is_array() && !v.is_object()) return scalar(v);
  // src points into the caller's JSON, which must outlive the walk. Only one of items and pairs is
  // filled, depending on whether src is an array or an object.
  struct Frame {
    const nlohmann::json* src;
    nlohmann::json::const_iterator next;
    std::vector<MavoValue> items;
    std::vector<std::pair<std::string, MavoValue>> pairs;
  };
  std::vector<Frame> stack;
  stack.push_back({&v, v.begin(), {}, {}});
  MavoValue done;
  bool too_deep = false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next != f.src->end()) {
      // The iterator moves on before a child frame is pushed, so the parent resumes after that
      // child. The push can also reallocate the stack, so f must not be used after it.
      auto it = f.next++;
      const nlohmann::json& child = *it;
      if (child.is_array() || child.is_object()) {
        if (stack.size() >= base::kMaxNestingDepth) {
          too_deep = true;
          break;
        }
        // The key goes in now with a placeholder. The parent adds nothing while the child is open,
        // so pairs.back() is still this entry when the finished child is stored.
        if (f.src->is_object()) f.pairs.emplace_back(it.key(), MavoValue());
        stack.push_back({&child, child.begin(), {}, {}});
        continue;
      }
      if (f.src->is_object()) {
        f.pairs.emplace_back(it.key(), scalar(child));
      } else {
        f.items.push_back(scalar(child));
      }
      continue;
    }
    MavoValue built;
    if (f.src->is_array()) {
      auto l = MavoListValue::try_from(std::move(f.items));
      if (!l) {
        too_deep = true;
        break;
      }
      built = MavoValue::from(std::move(*l));
    } else {
      auto m = MavoMapValue::try_from_iter(std::move(f.pairs));
      if (!m) {
        too_deep = true;
        break;
      }
      built = MavoValue::from(std::move(*m));
    }
    stack.pop_back();
    if (stack.empty()) {
      done = std::move(built);
      break;
    }
    Frame& parent = stack.back();
    if (parent.src->is_object()) {
      parent.pairs.back().second = std::move(built);
    } else {
      parent.items.push_back(std::move(built));
    }
  }
  if (too_deep) return MavoValue();
  return done;
}

// The result is borrowed through v, so it must not be kept longer than the value that owns the
// map.
const mavo_common::value::ValueMap* as_value_map(const mavo::MavoValue& v) {
  if (const auto* m = v.as_map()) return &**m;
  return nullptr;
}

std::optional<std::string> str_of(const mavo_common::value::ValueMap& m, const char* key) {
  const mavo::MavoValue* v = m.get(key);
  return v ? string_of(*v) : std::nullopt;
}

}  // namespace model_notes
