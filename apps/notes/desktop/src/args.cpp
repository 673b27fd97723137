/*
 * Turns a command's body into a typed argument record and frames reply records. args accepts plain
 * JSON, or a four-byte length, that much JSON and a tail of raw bytes. read_record then fills the
 * record from an object or an array, guided by the type's Fields description. Reading stops at the
 * first fault, whose text travels up as a string until args wraps it in a ShellError. push_record
 * writes the same kind of length prefix that args reads.
 */
#include "app_notes_lib/args.h"

#include <array>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "strict_json/strict_json.h"

namespace app_notes_lib {

namespace {

using json = nlohmann::json;
using Fault = std::string;
template <class T>
using R = base::Result<T, Fault>;

R<std::string> text(const json& v) {
  auto r = strict_json::read_string(v);
  if (!r) return base::Err(r.error().message);
  return std::move(*r);
}

R<std::uint64_t> u64(const json& v) {
  auto r = strict_json::read_u64(v);
  if (!r) return base::Err(r.error().message);
  return *r;
}

// Null is a valid way to say none; any other value must be a string.
R<std::optional<std::string>> optional_text(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  BASE_TRY(t, text(v));
  return std::optional<std::string>{std::move(t)};
}

// One element that is not a string fails the whole list.
R<std::vector<std::string>> text_list(const json& v) {
  if (!v.is_array()) return base::Err(strict_json::invalid_type(v, "a sequence").message);
  std::vector<std::string> out;
  for (const auto& e : v) {
    BASE_TRY(t, text(e));
    out.push_back(std::move(t));
  }
  return out;
}

// The required flag matters only for objects. For arrays, min_array decides how many fields must
// be there.
struct Field {
  std::string_view key;
  bool required;
};

// One record's description: its name, fields in order, the fewest array
// elements it takes, and how each field reads.
template <class T>
struct Fields;

// The index given to set is the position in fields, which is also the element order of the array
// form. Reordering fields therefore means changing set as well, and it changes which arrays are
// accepted.
template <>
struct Fields<Nb> {
  static constexpr std::string_view name = "Nb";
  static constexpr std::array<Field, 1> fields = {{{"notebook", true}}};
  static constexpr std::size_t min_array = 1;
  static R<void> set(Nb& r, std::size_t, const json& v) {
    BASE_TRY(t, text(v));
    r.notebook = std::move(t);
    return {};
  }
};
template <>
struct Fields<Doc> {
  static constexpr std::string_view name = "Doc";
  static constexpr std::array<Field, 1> fields = {{{"doc", true}}};
  static constexpr std::size_t min_array = 1;
  static R<void> set(Doc& r, std::size_t, const json& v) {
    BASE_TRY(t, text(v));
    r.doc = std::move(t);
    return {};
  }
};
template <>
struct Fields<Req> {
  static constexpr std::string_view name = "Req";
  static constexpr std::array<Field, 1> fields = {{{"request", true}}};
  static constexpr std::size_t min_array = 1;
  static R<void> set(Req& r, std::size_t, const json& v) {
    BASE_TRY(t, text(v));
    r.request = std::move(t);
    return {};
  }
};
template <>
struct Fields<NbDoc> {
  static constexpr std::string_view name = "NbDoc";
  // The array ["a", "b"] reads as notebook a and doc b.
  static constexpr std::array<Field, 2> fields = {{{"notebook", true}, {"doc", true}}};
  static constexpr std::size_t min_array = 2;
  static R<void> set(NbDoc& r, std::size_t i, const json& v) {
    BASE_TRY(t, text(v));
    (i == 0 ? r.notebook : r.doc) = std::move(t);
    return {};
  }
};
template <>
struct Fields<DocChunks> {
  static constexpr std::string_view name = "DocChunks";
  // The array ["d", 4096] gives doc d and max_bytes 4096; swapped, it fails at the first element,
  // which must be a string.
  static constexpr std::array<Field, 2> fields = {{{"doc", true}, {"maxBytes", true}}};
  static constexpr std::size_t min_array = 2;
  static R<void> set(DocChunks& r, std::size_t i, const json& v) {
    if (i == 0) {
      BASE_TRY(t, text(v));
      r.doc = std::move(t);
    } else {
      BASE_TRY(n, u64(v));
      r.max_bytes = n;
    }
    return {};
  }
};
// With no fields, set is not reached: an object passes whatever its keys, and an array passes only
// when empty.
template <>
struct Fields<NoArgs> {
  static constexpr std::string_view name = "NoArgs";
  static constexpr std::array<Field, 0> fields = {};
  static constexpr std::size_t min_array = 0;
  static R<void> set(NoArgs&, std::size_t, const json&) { return {}; }
};
template <>
struct Fields<DialogText> {
  static constexpr std::string_view name = "DialogText";
  static constexpr std::array<Field, 2> fields = {{{"title", false}, {"filterName", false}}};
  // An object may leave out either key, but an array must have both elements, with null for one
  // that is not given.
  static constexpr std::size_t min_array = 2;
  static R<void> set(DialogText& r, std::size_t i, const json& v) {
    BASE_TRY(t, optional_text(v));
    (i == 0 ? r.title : r.filter_name) = std::move(t);
    return {};
  }
};
template <>
struct Fields<FileFilter> {
  static constexpr std::string_view name = "FileFilter";
  static constexpr std::array<Field, 2> fields = {{{"name", true}, {"extensions", true}}};
  static constexpr std::size_t min_array = 2;
  static R<void> set(FileFilter& r, std::size_t i, const json& v) {
    if (i == 0) {
      BASE_TRY(t, text(v));
      r.name = std::move(t);
    } else {
      BASE_TRY(l, text_list(v));
      r.extensions = std::move(l);
    }
    return {};
  }
};

// Null gives none; anything else must read as a full record, and its fault is passed on unchanged.
template <class T>
R<std::optional<T>> optional_record(const json& v) {
  if (v.is_null()) return std::optional<T>{};
  auto r = read_record<T>(v);
  if (!r) return base::Err(std::move(r).error());
  return std::optional<T>{std::move(*r)};
}

template <>
struct Fields<OpenArgs> {
  static constexpr std::string_view name = "OpenArgs";
  static constexpr std::array<Field, 2> fields = {{{"dialog", false}, {"filters", false}}};
  // An array may stop after the dialog, so [null] is enough, and filters then keeps its initial
  // value.
  static constexpr std::size_t min_array = 1;
  static R<void> set(OpenArgs& r, std::size_t i, const json& v) {
    if (i == 0) {
      BASE_TRY(d, optional_record<DialogText>(v));
      r.dialog = std::move(d);
      return {};
    }
    // Leaving filters out of an object is allowed, but a null here is a fault, unlike for dialog.
    if (!v.is_array()) return base::Err(strict_json::invalid_type(v, "a sequence").message);
    // Starting from empty makes the list hold only this value's filters, whatever the record began
    // with.
    r.filters.clear();
    for (const auto& e : v) {
      auto f = read_record<FileFilter>(e);
      if (!f) return base::Err(std::move(f).error());
      r.filters.push_back(std::move(*f));
    }
    return {};
  }
};
template <>
struct Fields<SaveArgs> {
  static constexpr std::string_view name = "SaveArgs";
  static constexpr std::array<Field, 2> fields = {{{"suggestedName", true}, {"dialog", false}}};
  // The dialog is optional only as an object key; the shortest array is a name followed by null.
  static constexpr std::size_t min_array = 2;
  static R<void> set(SaveArgs& r, std::size_t i, const json& v) {
    if (i == 0) {
      BASE_TRY(t, text(v));
      r.suggested_name = std::move(t);
      return {};
    }
    BASE_TRY(d, optional_record<DialogText>(v));
    r.dialog = std::move(d);
    return {};
  }
};

// Gives the expected shape for a length fault, such as "struct Nb with 1 element" or "struct NbDoc
// with 2 elements".
template <class T>
std::string with_count() {
  std::size_t n = Fields<T>::fields.size();
  return fmt::format("struct {} with {} element{}", Fields<T>::name, n, n == 1 ? "" : "s");
}

}  // namespace

// Keys that match no field are ignored, while surplus array elements are a fault. The framed flag
// changes only the wording of that fault, not what is accepted.
template <class T>
base::Result<T, std::string> read_record(const json& v, bool framed) {
  using S = Fields<T>;
  T out{};
  if (v.is_object()) {
    // The extra slot keeps the array from being empty for NoArgs, which has no fields.
    std::array<bool, S::fields.size() + 1> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < S::fields.size(); ++i) {
        if (it.key() != S::fields[i].key) continue;
        // Nothing of an optional field that is null is kept.
        BASE_TRY_VOID(S::set(out, i, *it));
        seen[i] = true;
      }
    }
    // Missing fields are looked for only after all present ones were read, so a value of the wrong
    // type is reported ahead of an absent key.
    for (std::size_t i = 0; i < S::fields.size(); ++i) {
      if (S::fields[i].required && !seen[i]) {
        return base::Err(strict_json::missing_field(S::fields[i].key).message);
      }
    }
    return out;
  }
  if (v.is_array()) {
    std::size_t n = v.size();
    // For NbDoc, one element is below the minimum of 2 and fails here; three elements pass this
    // test and fail the next.
    if (n < S::min_array) return base::Err(strict_json::invalid_length(n, with_count<T>()).message);
    if (n > S::fields.size()) {
      if (framed) return base::Err(std::string("trailing characters"));
      return base::Err(strict_json::invalid_length(n, "fewer elements in array").message);
    }
    // Fields past the last element keep their initial values. Only OpenArgs, whose minimum is
    // below its field count, can get here with fewer elements than fields.
    for (std::size_t i = 0; i < n; ++i) BASE_TRY_VOID(S::set(out, i, v[i]));
    return out;
  }
  return base::Err(strict_json::invalid_type(v, fmt::format("struct {}", S::name)).message);
}

// A JSON body gives an empty tail. The tail of a raw body is copied into its own string, so it
// does not depend on the body's bytes afterwards.
template <class T>
base::Result<Framed<T>, ShellError> args(Body body) {
  if (!body.raw) {
    auto parsed = strict_json::parse(body.data, kArgsMaxDepth);
    if (!parsed) return base::Err(ShellError::bad_args(parsed.error().message));
    auto rec = read_record<T>(*parsed, false);
    if (!rec) return base::Err(ShellError::bad_args(std::move(rec).error()));
    return Framed<T>{std::move(*rec), {}};
  }
  const std::string_view b = body.data;
  if (b.size() < 4) return base::Err(ShellError::bad_args("short body"));
  // The length is stored low byte first: bytes 05 01 00 00 give 261. The unsigned casts stop a
  // byte of 0x80 or more from being sign-extended over the higher bits.
  std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 8 |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 16 |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(b[3])) << 24;
  // The sum is made in 64 bits because a length of 4294967295 would wrap to 3 in 32 bits and pass
  // the size test below.
  const std::uint64_t end = 4 + static_cast<std::uint64_t>(n);
  // A size equal to end is fine and leaves an empty tail. With n of 10, end is 14, so a body of 20
  // bytes has a tail of 6.
  if (b.size() < end) return base::Err(ShellError::bad_args("short body"));
  auto parsed = strict_json::parse(b.substr(4, n), kArgsMaxDepth);
  if (!parsed) return base::Err(ShellError::bad_args(parsed.error().message));
  auto rec = read_record<T>(*parsed, true);
  if (!rec) return base::Err(ShellError::bad_args(std::move(rec).error()));
  return Framed<T>{std::move(*rec), std::string(b.substr(static_cast<std::size_t>(end)))};
}

// The template bodies live in this source file, so other files can link only against the types
// listed here. A new argument type needs both a Fields specialization and a line below.
#define VELKORA_ARGS(T)                                                                  \
  template base::Result<Framed<T>, ShellError> args<T>(Body);                            \
  template base::Result<T, std::string> read_record<T>(const nlohmann::json&, bool);
VELKORA_ARGS(Nb)
VELKORA_ARGS(Doc)
VELKORA_ARGS(Req)
VELKORA_ARGS(NbDoc)
VELKORA_ARGS(DocChunks)
VELKORA_ARGS(NoArgs)
VELKORA_ARGS(OpenArgs)
VELKORA_ARGS(SaveArgs)
VELKORA_ARGS(FileFilter)
VELKORA_ARGS(DialogText)
#undef VELKORA_ARGS

base::Result<void, ShellError> push_record(std::string& reply, std::string_view bytes) {
  // Checked before narrowing to 32 bits, which would otherwise write a wrong length. Nothing has
  // been appended yet, so on failure the reply is unchanged.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return base::Err(ShellError::message(std::string(kReplyTooLarge)));
  }
  auto n = static_cast<std::uint32_t>(bytes.size());
  // Low byte first, the order args reads: 261 becomes 05 01 00 00.
  char len[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                 static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
  reply.append(len, 4);
  reply.append(bytes);
  return {};
}

}  // namespace app_notes_lib
