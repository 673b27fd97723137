/*
 * Turns JSON text into nlohmann's value model under stricter rules, and words the faults for
 * readers built on top of it. parse drives a Builder through the SAX parser: each event adds a
 * value to the container on top of a stack, and a handler that returns false stops the parse.
 * Builder keeps the reason in its fault text, which parse hands back as an Error. The typed
 * readers and the fault functions share describe, so a value is named the same way everywhere.
 */
#include "strict_json/strict_json.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/limits.h"

namespace strict_json {

namespace {

using json = nlohmann::json;

// Builds the value like nlohmann's own DOM parser; the object being built
// is itself the set of its keys seen so far.
class Builder : public nlohmann::json_sax<json> {
 public:
  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}
  json root;
  std::string fault;

  // put returns a pointer that is never null, which converts to true and lets the parser go on.
  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    // A key event comes only inside an object, so the top of the stack is that object. Checking
    // here refuses the repeat before its value is read.
    if (stack_.back()->contains(k)) {
      fault = duplicate_field(k).message;
      return false;
    }
    // One pending key is enough: put uses it up when the value starts, before a nested object can
    // bring keys of its own.
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // A reason already recorded by a handler is more precise and is kept.
    if (fault.empty()) fault = e.what();
    return false;
  }

 private:
  bool fail(std::string m) {
    fault = std::move(m);
    return false;
  }
  // Stores a value as the root, as the next array element or under the pending key, and returns
  // where it now lives so that open can push it.
  json* put(json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // emplace would keep an old value under the same key, but key() has already refused repeats,
    // so this inserts.
    return &top.get_ref<json::object_t&>().emplace(std::move(key_), std::move(v)).first->second;
  }
  bool open(json v) {
    // The stack size is the number of containers now open. With a limit of 1, "[" passes at size 0
    // and the second "[" of "[[" is refused at size 1.
    if (stack_.size() >= max_depth_) {
      return fail(fmt::format("the JSON nests deeper than {} levels", max_depth_));
    }
    stack_.push_back(put(std::move(v)));
    return true;
  }

  std::size_t max_depth_;
  // The pointers stay valid because only the top container grows: an array can move its elements
  // only after containers inside it have been closed and popped.
  std::vector<json*> stack_;
  std::string key_;
};

}  // namespace

base::Result<json, Error> parse(std::string_view text) { return parse(text, base::kMaxNestingDepth); }

base::Result<json, Error> parse(std::string_view text, std::size_t max_depth) {
  // A caller can lower the bound but not raise it above base::kMaxNestingDepth.
  Builder b(std::min(max_depth, base::kMaxNestingDepth));
  // The final true makes the parser insist on the end of the input, so "1 2" is refused and not
  // read as 1.
  bool ok = json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json,
                            true);
  if (!ok) return base::Err(Error{b.fault.empty() ? "unreadable JSON" : b.fault});
  return std::move(b.root);
}

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    // dump keeps the mark of a float: 1.0 is shown as 1.0, where plain formatting would give 1 and
    // look like an integer.
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    // dump adds the quotes and escapes, so a quote inside the text cannot be taken for its end.
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const json& got, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", describe(got), expected)};
}
Error invalid_length(std::size_t got, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", got, expected)};
}
Error missing_field(std::string_view name) { return {fmt::format("missing field `{}`", name)}; }
Error duplicate_field(std::string_view name) {
  return {fmt::format("duplicate field `{}`", name)};
}
Error unknown_variant(std::string_view got, std::initializer_list<std::string_view> expected) {
  return unknown_variant(got, std::span<const std::string_view>(expected.begin(), expected.size()));
}
Error unknown_variant(std::string_view got, std::span<const std::string_view> expected) {
  std::string list;
  for (auto e : expected) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", e);
  }
  return {fmt::format("unknown variant `{}`, expected one of {}", got, list)};
}

Error invalid_value(const json& got, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", describe(got), expected)};
}

base::Result<std::string, Error> read_string(const json& v) {
  if (!v.is_string()) return base::Err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Goes by the stored type, not the value: 1.0 and -3 are refused, and so is json(5) built from a
// signed int in C++.
base::Result<std::uint64_t, Error> read_u64(const json& v) {
  // nlohmann reads every non-negative integer as unsigned.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  return base::Err(invalid_type(v, "u64"));
}

}  // namespace strict_json
