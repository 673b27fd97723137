// The request reader: one pass of nlohmann's SAX parser keeps the object's
// top-level members (values of unknown keys are checked for syntax and
// depth, not kept), reads "type" where it stands and "now" beside it; the
// kind's fields are then taken from the kept members.
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "base/limits.h"
#include "notes_core/dispatch/request.h"

namespace notes_core::dispatch {

namespace {

using json = nlohmann::json;
using strict_json::Error;

// The position of a name is the request's tag: read_tag stores it and take_fields uses it as the
// index into kinds(). Both lists must keep the same order; "rename" is entry 12 in each. A name
// inserted in one list alone would build the wrong request for the names after it.
constexpr std::array<std::string_view, kRequestKinds> kTags = {
    "hello", "createNotebook", "openNotebook", "closeNotebook", "listNotebooks", "renameNotebook",
    "setNotebookColor", "getTree", "recycleBin", "createGroup", "createSection", "createPage", "rename",
    "setColor", "move", "delete", "restoreNode", "purge", "purgeNode", "undo", "redo", "tags", "addTag",
    "updateTag", "openPage", "closePage", "setCanvas", "search", "tasks", "backlinks", "referencedBlobs",
    "history", "checkoutPreview", "restore", "compact", "importOneNote", "importMarkdown", "importHtml",
    "importDocx", "pasteHtml", "exportPage", "exportSection", "importContext", "pageExportSource",
    "sectionExportSource"};

// A position here is cast to TaskFilter, and task_filter_name goes the other way, so the order
// must follow the enum's values. kFormats is tied to ExportFormat in the same way.
constexpr std::array<std::string_view, 3> kFilters = {"open", "done", "all"};
constexpr std::array<std::string_view, 3> kFormats = {"md", "html", "docx"};

// Every key that is a field of some kind; members under other keys are not kept.
constexpr std::array<std::string_view, 25> kFieldKeys = {
    "deviceId", "name", "id", "notebook", "node", "parent", "index", "title", "color",
    "to", "label", "icon", "kind", "docId", "canvas", "query", "limit", "filter",
    "pageId", "frontiers", "fileName", "text", "html", "section", "format"};

// A field named in kinds() but absent from kFieldKeys is dropped while parsing. A required one
// would then be reported as missing even though the request has it.
bool is_field_key(std::string_view k) {
  return std::find(kFieldKeys.begin(), kFieldKeys.end(), k) != kFieldKeys.end();
}

// A char iterator that leaves where the lexer stands in `*mark`, so that
// faults found in the handler can say where they were met.
struct Cursor {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* p = nullptr;
  // The parser works on its own copies of the iterator, so the position is shared through a
  // pointer to a variable that read_request owns.
  const char** mark = nullptr;
  reference operator*() const { return *p; }
  Cursor& operator++() {
    *mark = ++p;
    return *this;
  }
  Cursor operator++(int) {
    Cursor c = *this;
    ++*this;
    return c;
  }
  bool operator==(const Cursor& o) const { return p == o.p; }
};

std::string at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, offset - start);
}

struct Member {
  std::string key;
  json value;
};

// Receives the parser's events. depth_ is 0 outside the root object, 1 among its members and
// higher inside a nested value. Each top-level key sets mode_, which decides what happens to
// everything up to the next top-level key. A callback that returns false stops the parse, with the
// reason left in fault.
class Reader final : public nlohmann::json_sax<json> {
 public:
  std::string fault;
  // Starts out of range. A finished parse has replaced it: close demands a "type" key, and the
  // value of that key either passes read_tag or fails the parse.
  std::size_t tag = kRequestKinds;
  std::vector<Member> members;
  Clock clock;

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  bool string(string_t& v) override {
    // Only a string directly under the top-level "type" is a tag; strings nested in a kept value
    // are plain data, whatever their key.
    if (depth_ == 1 && mode_ == Mode::Type) return read_tag(v);
    return scalar(json(std::move(v)));
  }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    // The root is never built as a JSON value; only its depth is counted, and its members are
    // collected one by one.
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return open(json::object());
  }
  bool key(string_t& k) override {
    // Inside a nested value "type" and "now" have no special meaning. The key is remembered only
    // if the value is being kept.
    if (depth_ > 1) {
      if (mode_ == Mode::Keep) key_ = std::move(k);
      return true;
    }
    if (k == "type") {
      if (seen_type_) return fail(strict_json::duplicate_field("type").message);
      seen_type_ = true;
      mode_ = Mode::Type;
    } else if (k == "now") {
      mode_ = Mode::Now;
    } else if (is_field_key(k)) {
      mode_ = Mode::Keep;
      // The value stays null until its event arrives. A repeated key adds a second member and
      // overwrites nothing, which lets take_fields see and report the duplicate.
      members.push_back(Member{std::move(k), json()});
    } else {
      mode_ = Mode::Skip;
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return fail(strict_json::invalid_type(json::array(), "internally tagged enum Request").message);
    return open(json::array());
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // A fault that is already set is more exact than the parser's text, so it stays.
    if (!fault.empty()) return false;
    // nlohmann's text without its exception id and position; ours follows.
    std::string_view w = e.what();
    if (auto p = w.find("parse error"); p != std::string_view::npos) {
      if (auto c = w.find(": ", p); c != std::string_view::npos) w.remove_prefix(c + 2);
    }
    fault = std::string(w);
    return false;
  }

  // Where the root object ended, for the check of trailing text.
  bool done() const { return depth_ == 0 && ended_; }

 private:
  enum class Mode : std::uint8_t { Type, Now, Keep, Skip };

  bool fail(std::string m) {
    fault = std::move(m);
    return false;
  }
  bool read_tag(const std::string& v) {
    auto it = std::find(kTags.begin(), kTags.end(), v);
    if (it == kTags.end()) return fail(strict_json::unknown_variant(v, kTags).message);
    tag = static_cast<std::size_t>(it - kTags.begin());
    return true;
  }
  // A bad "now" never fails the request. A repeated one, or one that is neither a number nor null,
  // sets now_bad_, and close then clears the clock. A null leaves the clock unset but still counts
  // as seen, so a second "now" after it is bad too.
  void read_now(const json& v) {
    if (now_seen_) {
      // This only sets the flag, because clock.now may already hold the first value; the reset
      // waits until the root closes.
      now_bad_ = true;
    } else if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      clock.now = n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                      ? std::numeric_limits<std::int64_t>::max()
                      : static_cast<std::int64_t>(n);
    } else if (v.is_number_integer()) {
      clock.now = v.get<std::int64_t>();
    } else if (v.is_number_float()) {
      clock.now = clock_from(v.get<double>());
    } else if (!v.is_null()) {
      now_bad_ = true;
    }
    now_seen_ = true;
  }
  // Takes a value that has no children. At depth 1 it is a whole member, so the mode decides;
  // deeper down it is part of a nested value and is stored only when that value is kept.
  bool scalar(json v) {
    if (depth_ == 0) return fail(strict_json::invalid_type(v, "internally tagged enum Request").message);
    if (depth_ == 1) {
      switch (mode_) {
        case Mode::Type: return fail(strict_json::invalid_type(v, "variant identifier").message);
        case Mode::Now: read_now(v); return true;
        case Mode::Keep: members.back().value = std::move(v); return true;
        case Mode::Skip: return true;
      }
    }
    if (mode_ == Mode::Keep) put(std::move(v));
    return true;
  }
  // Stores a value in the innermost open container, or as the member itself when none is open, and
  // returns where it now lives. The pointers in stack_ stay valid because a container gets no new
  // element while one of its children is open, and members grows only at depth 1, when the stack
  // is empty.
  json* put(json v) {
    if (stack_.empty()) {
      members.back().value = std::move(v);
      return &members.back().value;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // In a nested object a repeated key overwrites the earlier value; only top-level fields are
    // checked for duplicates.
    return &(top[key_] = std::move(v));
  }
  bool open(json v) {
    // Tested before the mode is looked at, so the limit also covers values that are skipped.
    // depth_ is already 1 inside the root, so the root's own level is not counted against it.
    if (depth_ > base::kMaxNestingDepth) {
      return fail(fmt::format("the JSON nests deeper than {} levels", base::kMaxNestingDepth));
    }
    if (depth_ == 1) {
      if (mode_ == Mode::Type) return fail(strict_json::invalid_type(v, "variant identifier").message);
      if (mode_ == Mode::Now) {
        now_seen_ = true;
        now_bad_ = true;
        // The rest of this array or object is then passed over; "now" is marked bad and the
        // request still goes on.
        mode_ = Mode::Skip;
      }
    }
    ++depth_;
    // The container is stored empty first, and the pointer to its place goes on the stack, so that
    // its children are written straight into the member.
    if (mode_ == Mode::Keep) stack_.push_back(put(std::move(v)));
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 0) {
      ended_ = true;
      // The check has to wait for the closing brace because "type" may stand anywhere among the
      // members.
      if (!seen_type_) return fail(strict_json::missing_field("type").message);
      if (now_bad_) clock.now.reset();
      return true;
    }
    if (mode_ == Mode::Keep) stack_.pop_back();
    return true;
  }

  std::size_t depth_ = 0;
  Mode mode_ = Mode::Skip;
  bool seen_type_ = false;
  bool now_seen_ = false;
  bool now_bad_ = false;
  bool ended_ = false;
  // The open containers of the kept member, outermost first. It is empty between top-level
  // members.
  std::vector<json*> stack_;
  // The latest key inside a kept value. put uses it as soon as the value starts, before a nested
  // object can replace it.
  std::string key_;
};

// ---- the kinds' fields ----

enum class Type : std::uint8_t { Text, U32, Bool, TextList, Tag, Filter, Format };

struct FieldSpec {
  std::string_view key;
  Type type;
  // An optional field may be absent or null, with the same result. A required one must be present,
  // and null is a type error for it.
  bool optional;
};

using Value = std::variant<std::monostate, std::string, std::uint32_t, bool, Texts, TagKind, TaskFilter, ExportFormat>;

// Turns one JSON value into the alternative of Value that belongs to the type, which is the one
// the matching Slots accessor reads. Strings are moved out, so v is used up on success.
base::Result<Value, Error> convert(json& v, Type t) {
  switch (t) {
    case Type::Text:
      if (!v.is_string()) return base::Err(strict_json::invalid_type(v, "a string"));
      return Value(std::move(v.get_ref<std::string&>()));
    case Type::U32:
      // 4294967295 passes and 4294967296 is an invalid value. A negative number, which is integer
      // but not unsigned, is an invalid value too, while 3.0 is a float and so an invalid type.
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
          return base::Err(strict_json::invalid_value(v, "u32"));
        }
        return Value(static_cast<std::uint32_t>(v.get<std::uint64_t>()));
      }
      if (v.is_number_integer()) return base::Err(strict_json::invalid_value(v, "u32"));
      return base::Err(strict_json::invalid_type(v, "u32"));
    case Type::Bool:
      if (!v.is_boolean()) return base::Err(strict_json::invalid_type(v, "a boolean"));
      return Value(v.get<bool>());
    case Type::TextList: {
      if (!v.is_array()) return base::Err(strict_json::invalid_type(v, "a sequence"));
      Texts out;
      out.reserve(v.size());
      for (json& e : v) {
        if (!e.is_string()) return base::Err(strict_json::invalid_type(e, "a string"));
        out.push_back(std::move(e.get_ref<std::string&>()));
      }
      return Value(std::move(out));
    }
    case Type::Tag: {
      if (!v.is_string()) return base::Err(strict_json::invalid_type(v, "variant identifier"));
      BASE_TRY(k, model_notes::read_tag_kind_value(v));
      return Value(k);
    }
    case Type::Filter:
    case Type::Format: {
      if (!v.is_string()) return base::Err(strict_json::invalid_type(v, "variant identifier"));
      const auto& s = v.get_ref<const std::string&>();
      std::span<const std::string_view> names = t == Type::Filter ? std::span<const std::string_view>(kFilters)
                                                                  : std::span<const std::string_view>(kFormats);
      auto it = std::find(names.begin(), names.end(), s);
      if (it == names.end()) return base::Err(strict_json::unknown_variant(s, names));
      // The position in the name list is the enum value: "html" is found at 1 and becomes
      // ExportFormat value 1.
      auto i = static_cast<std::uint8_t>(it - names.begin());
      if (t == Type::Filter) return Value(static_cast<TaskFilter>(i));
      return Value(static_cast<ExportFormat>(i));
    }
  }
  return base::Err(Error{"unreadable field"});
}

// The kind's values in catalogue order; monostate where none was given.
struct Slots {
  // Five is the largest number of fields any kind has (addTag and updateTag). A kind with a sixth
  // field needs a larger array here and in take_fields.
  std::array<Value, 5> v;
  // Throws if the slot holds no string. take_fields rules that out for required fields, so use
  // this for those alone and opt_text for optional ones. The string is moved out, so each slot
  // should be read once.
  std::string text(std::size_t i) { return std::move(std::get<std::string>(v[i])); }
  OptText opt_text(std::size_t i) {
    if (auto* s = std::get_if<std::string>(&v[i])) return std::move(*s);
    return std::nullopt;
  }
  OptU32 opt_u32(std::size_t i) {
    if (auto* n = std::get_if<std::uint32_t>(&v[i])) return *n;
    return std::nullopt;
  }
  std::uint32_t u32(std::size_t i) { return std::get<std::uint32_t>(v[i]); }
  bool boolean(std::size_t i) { return std::get<bool>(v[i]); }
  Texts texts(std::size_t i) { return std::move(std::get<Texts>(v[i])); }
  TagKind tag(std::size_t i) { return std::get<TagKind>(v[i]); }
  TaskFilter filter(std::size_t i) { return std::get<TaskFilter>(v[i]); }
  ExportFormat format(std::size_t i) { return std::get<ExportFormat>(v[i]); }
};

// The slot numbers used in make are positions in fields, so reordering or inserting a field means
// renumbering the calls in its lambda, and each accessor must match the field's type.
struct KindSpec {
  std::vector<FieldSpec> fields;
  Request (*make)(Slots&);
};

constexpr FieldSpec T(std::string_view k) { return {k, Type::Text, false}; }
constexpr FieldSpec OT(std::string_view k) { return {k, Type::Text, true}; }
constexpr FieldSpec OU(std::string_view k) { return {k, Type::U32, true}; }

// Indexed by tag, in the order of kTags. Built once, on the first call.
const std::array<KindSpec, kRequestKinds>& kinds() {
  static const std::array<KindSpec, kRequestKinds> k = {{
      {{T("deviceId")}, [](Slots& s) -> Request { return Hello{s.text(0)}; }},
      {{T("name"), OT("id")}, [](Slots& s) -> Request { return CreateNotebook{s.text(0), s.opt_text(1)}; }},
      {{T("id")}, [](Slots& s) -> Request { return OpenNotebook{s.text(0)}; }},
      {{T("id")}, [](Slots& s) -> Request { return CloseNotebook{s.text(0)}; }},
      {{}, [](Slots&) -> Request { return ListNotebooks{}; }},
      {{T("notebook"), T("name")}, [](Slots& s) -> Request { return RenameNotebook{s.text(0), s.text(1)}; }},
      {{T("notebook"), OT("color")},
       [](Slots& s) -> Request { return SetNotebookColor{s.text(0), s.opt_text(1)}; }},
      {{T("notebook")}, [](Slots& s) -> Request { return GetTree{s.text(0)}; }},
      {{T("notebook")}, [](Slots& s) -> Request { return RecycleBin{s.text(0)}; }},
      {{T("notebook"), OT("parent"), OU("index"), T("title")},
       [](Slots& s) -> Request { return CreateGroup{s.text(0), s.opt_text(1), s.opt_u32(2), s.text(3)}; }},
      {{T("notebook"), OT("parent"), OU("index"), T("title")},
       [](Slots& s) -> Request { return CreateSection{s.text(0), s.opt_text(1), s.opt_u32(2), s.text(3)}; }},
      {{T("notebook"), T("parent"), OU("index"), T("title")},
       [](Slots& s) -> Request { return CreatePage{s.text(0), s.text(1), s.opt_u32(2), s.text(3)}; }},
      {{T("notebook"), T("node"), T("title")},
       [](Slots& s) -> Request { return Rename{s.text(0), s.text(1), s.text(2)}; }},
      {{T("notebook"), T("node"), OT("color")},
       [](Slots& s) -> Request { return SetColor{s.text(0), s.text(1), s.opt_text(2)}; }},
      {{T("notebook"), T("node"), OT("parent"), {"index", Type::U32, false}},
       [](Slots& s) -> Request { return Move{s.text(0), s.text(1), s.opt_text(2), s.u32(3)}; }},
      {{T("notebook"), T("node")}, [](Slots& s) -> Request { return Delete{s.text(0), s.text(1)}; }},
      {{T("notebook"), T("node"), OT("to")},
       [](Slots& s) -> Request { return RestoreNode{s.text(0), s.text(1), s.opt_text(2)}; }},
      {{T("notebook")}, [](Slots& s) -> Request { return Purge{s.text(0)}; }},
      {{T("notebook"), T("node")}, [](Slots& s) -> Request { return PurgeNode{s.text(0), s.text(1)}; }},
      {{T("notebook")}, [](Slots& s) -> Request { return Undo{s.text(0)}; }},
      {{T("notebook")}, [](Slots& s) -> Request { return Redo{s.text(0)}; }},
      {{T("notebook")}, [](Slots& s) -> Request { return Tags{s.text(0)}; }},
      {{T("notebook"), T("label"), OT("icon"), OT("color"), {"kind", Type::Tag, false}},
       [](Slots& s) -> Request {
         return AddTag{s.text(0), s.text(1), s.opt_text(2), s.opt_text(3), s.tag(4)};
       }},
      {{T("notebook"), T("id"), OT("label"), OT("icon"), OT("color")},
       [](Slots& s) -> Request {
         return UpdateTag{s.text(0), s.text(1), s.opt_text(2), s.opt_text(3), s.opt_text(4)};
       }},
      {{T("docId")}, [](Slots& s) -> Request { return OpenPage{s.text(0)}; }},
      {{T("docId")}, [](Slots& s) -> Request { return ClosePage{s.text(0)}; }},
      {{T("docId"), {"canvas", Type::Bool, false}},
       [](Slots& s) -> Request { return SetCanvas{s.text(0), s.boolean(1)}; }},
      {{T("query"), OT("notebook"), OU("limit")},
       [](Slots& s) -> Request { return Search{s.text(0), s.opt_text(1), s.opt_u32(2)}; }},
      {{{"filter", Type::Filter, false}}, [](Slots& s) -> Request { return Tasks{s.filter(0)}; }},
      {{T("pageId")}, [](Slots& s) -> Request { return Backlinks{s.text(0)}; }},
      {{T("notebook")}, [](Slots& s) -> Request { return ReferencedBlobs{s.text(0)}; }},
      {{T("docId")}, [](Slots& s) -> Request { return History{s.text(0)}; }},
      {{T("docId"), {"frontiers", Type::TextList, false}},
       [](Slots& s) -> Request { return CheckoutPreview{s.text(0), s.texts(1)}; }},
      {{T("docId"), {"frontiers", Type::TextList, false}},
       [](Slots& s) -> Request { return Restore{s.text(0), s.texts(1)}; }},
      {{T("docId")}, [](Slots& s) -> Request { return Compact{s.text(0)}; }},
      {{T("fileName"), OT("notebook"), OT("parent"), OT("id")},
       [](Slots& s) -> Request {
         return ImportOneNote{s.text(0), s.opt_text(1), s.opt_text(2), s.opt_text(3)};
       }},
      {{T("fileName"), T("notebook"), T("parent"), OT("text")},
       [](Slots& s) -> Request { return ImportMarkdown{s.text(0), s.text(1), s.text(2), s.opt_text(3)}; }},
      {{T("fileName"), T("notebook"), T("parent"), OT("html")},
       [](Slots& s) -> Request { return ImportHtml{s.text(0), s.text(1), s.text(2), s.opt_text(3)}; }},
      {{T("fileName"), T("notebook"), T("parent")},
       [](Slots& s) -> Request { return ImportDocx{s.text(0), s.text(1), s.text(2)}; }},
      {{T("notebook"), T("html")}, [](Slots& s) -> Request { return PasteHtml{s.text(0), s.text(1)}; }},
      {{T("docId"), {"format", Type::Format, false}},
       [](Slots& s) -> Request { return ExportPage{s.text(0), s.format(1)}; }},
      {{T("notebook"), T("section"), {"format", Type::Format, false}},
       [](Slots& s) -> Request { return ExportSection{s.text(0), s.text(1), s.format(2)}; }},
      {{T("notebook")}, [](Slots& s) -> Request { return ImportContext{s.text(0)}; }},
      {{T("docId")}, [](Slots& s) -> Request { return PageExportSource{s.text(0)}; }},
      {{T("notebook"), T("section")},
       [](Slots& s) -> Request { return SectionExportSource{s.text(0), s.text(1)}; }},
  }};
  return k;
}

// Matches kept members against the kind's fields by key. A member that belongs only to other
// kinds, such as "html" in a hello request, finds no match and is ignored without a type check.
base::Result<Request, Error> take_fields(std::size_t tag, std::vector<Member>& members) {
  const KindSpec& spec = kinds()[tag];
  Slots slots;
  std::array<bool, 5> seen{};
  for (Member& m : members) {
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      const FieldSpec& f = spec.fields[i];
      if (f.key != m.key) continue;
      if (seen[i]) return base::Err(strict_json::duplicate_field(f.key));
      // Set before the null test, so a field given as null and then again with a value still
      // counts as a duplicate.
      seen[i] = true;
      // The slot stays monostate, which opt_text and opt_u32 return as an empty optional.
      if (m.value.is_null() && f.optional) break;
      BASE_TRY(v, convert(m.value, f.type));
      slots.v[i] = std::move(v);
      break;
    }
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    // This check makes the throwing accessors in make usable without tests of their own.
    if (!spec.fields[i].optional && std::holds_alternative<std::monostate>(slots.v[i])) {
      return base::Err(strict_json::missing_field(spec.fields[i].key));
    }
  }
  return spec.make(slots);
}

}  // namespace

// An index past the end gives an empty view, so callers may pass any number.
std::string_view request_tag(std::size_t kind) { return kind < kTags.size() ? kTags[kind] : std::string_view(); }
std::string_view task_filter_name(TaskFilter f) { return kFilters[static_cast<std::size_t>(f)]; }
std::string_view export_format_name(ExportFormat f) { return kFormats[static_cast<std::size_t>(f)]; }

// Casting a double outside the int64 range is undefined, so NaN becomes 0 and large values stop at
// the limits. Values within range lose their fraction: 1.9 gives 1 and -1.9 gives -1.
std::int64_t clock_from(double v) {
  if (std::isnan(v)) return 0;
  // The bound is 2^63, as the int64 maximum itself has no exact double; 2^63 is already too large,
  // hence >=. The lower bound is exact and in range, hence < in the next test.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Parses first, then takes the fields, then looks for trailing text, so a field fault is reported
// ahead of trailing characters. Faults met during the parse get a line and column; those from
// take_fields are passed on as they are.
base::Result<ReadRequest, Error> read_request(std::string_view text) {
  Reader r;
  const char* mark = text.data();
  Cursor first{text.data(), &mark};
  Cursor last{text.data() + text.size(), &mark};
  // The false turns off the parser's own end-of-input check. It stops right after the root's
  // closing brace, which leaves the mark there for the loop below.
  bool ok = json::sax_parse(first, last, &r, nlohmann::detail::input_format_t::json, false);
  auto offset = static_cast<std::size_t>(mark - text.data());
  if (!ok || !r.done()) {
    std::string m = r.fault.empty() ? std::string("unreadable JSON") : std::move(r.fault);
    return base::Err(Error{m + at(text, offset)});
  }
  BASE_TRY(req, take_fields(r.tag, r.members));
  for (std::size_t i = offset; i < text.size(); ++i) {
    char c = text[i];
    // Only JSON whitespace may follow the object. i + 1 counts the offending character as
    // consumed, so the column names that character itself.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return base::Err(Error{"trailing characters" + at(text, i + 1)});
  }
  return ReadRequest{std::move(req), r.clock};
}

}  // namespace notes_core::dispatch
