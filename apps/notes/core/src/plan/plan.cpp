/*
 * Converts import plans, import context and export sources between JSON and the plan structs.
 * Reading runs through read_fields, which hands an object's keys to a per-type callback and then
 * checks that the required ones were seen; keys the callback does not know are skipped, and the
 * first error ends the read. Text entry points parse first and then call the same readers as the
 * value entry points, with a flag for plans and pages that lets block arrays be moved out of the
 * parsed tree. The write_json overloads append compact JSON to a caller's string and call each
 * other for nested values, using the key names the readers look for.
 */
#include "notes_core/plan/plan.h"

#include <array>
#include <limits>

#include <fmt/format.h>

namespace notes_core::plan {

namespace {

using strict_json::Error;
using strict_json::invalid_type;
using strict_json::missing_field;
using model_notes::write_json_string;

// For a value of the right JSON type whose content does not fit, such as 300 where a u8 is wanted.
// A wrong JSON type is reported through invalid_type instead, so callers must choose between the
// two.
Error invalid_value(const json& got, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", strict_json::describe(got), expected)};
}

// Null gives an empty optional, the same result a field has when its key is absent. Any other
// value must pass read_string.
JsonResult<std::optional<std::string>> opt_string(const json& v) {
  if (v.is_null()) return std::optional<std::string>();
  BASE_TRY(s, strict_json::read_string(v));
  return std::optional<std::string>(std::move(s));
}

// No conversion takes place: 0, 1 and "true" are errors, not booleans.
JsonResult<bool> read_bool(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return base::Err(invalid_type(v, "a boolean"));
}

// `name` is the type name put into the error text, so it has to agree with T. For T =
// std::uint8_t, 255 is accepted and 300 is an invalid value.
template <class T>
JsonResult<T> read_unsigned(const json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    // Fetched at full 64-bit width so that the range test sees the real number. Reading straight
    // into T would cut 300 down to 44 and let it pass.
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) return base::Err(invalid_value(v, name));
    return static_cast<T>(n);
  }
  // Only numbers held as signed integers get this far, since unsigned ones returned above. So -1
  // is an invalid value, while 1.5 or a string falls through to the type error.
  if (v.is_number_integer()) return base::Err(invalid_value(v, name));
  return base::Err(invalid_type(v, name));
}

JsonResult<std::optional<std::int64_t>> opt_i64(const json& v) {
  if (v.is_null()) return std::optional<std::int64_t>();
  // The unsigned case must come first, because is_number_integer is also true for unsigned
  // numbers. Without the limit check, 9223372036854775808 would turn negative in the cast to
  // int64.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return base::Err(invalid_value(v, "i64"));
    }
    return std::optional<std::int64_t>(static_cast<std::int64_t>(n));
  }
  if (v.is_number_integer()) return std::optional<std::int64_t>(v.get<std::int64_t>());
  return base::Err(invalid_type(v, "i64"));
}

// `steal`: the value is the reader's own parse, so its blocks may be moved
// out rather than copied.
JsonResult<std::vector<json>> read_json_list(const json& v, bool steal) {
  if (!v.is_array()) return base::Err(invalid_type(v, "a sequence"));
  // The const_cast relies on the tree being a non-const object owned by the caller, which holds
  // for the `steal` paths that begin in parse_then. The array in `v` is left moved-from, so it
  // must not be read again. Only the array's contents go; the enclosing object keeps its keys, so
  // a loop over it stays valid.
  if (steal) return std::move(const_cast<json&>(v).get_ref<json::array_t&>());
  return v.get<std::vector<json>>();
}

// Applies `one` to each element in order and gives up at the first failure, dropping what was read
// so far. An empty array gives an empty vector; null is an error, not an empty list.
template <class T, class F>
JsonResult<std::vector<T>> read_list(const json& v, F&& one) {
  if (!v.is_array()) return base::Err(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const json& e : v) {
    auto r = one(e);
    if (!r) return base::Err(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

// The result is sorted by key, which gives write_string_map a stable output order. One value that
// is not accepted by read_string fails the whole map.
JsonResult<std::map<std::string, std::string>> read_string_map(const json& v) {
  if (!v.is_object()) return base::Err(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    BASE_TRY(s, strict_json::read_string(it.value()));
    out.emplace(it.key(), std::move(s));
  }
  return out;
}

// One pass over an object's keys: `on(key, value)` reads the field it knows
// and marks it seen; the required names are checked afterwards in order.
template <std::size_t N, class F>
base::Result<void, Error> read_fields(const json& v, std::string_view expected,
                                      const std::array<std::string_view, N>& required,
                                      std::array<bool, N>& seen, F&& on) {
  if (!v.is_object()) return base::Err(invalid_type(v, expected));
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto r = on(it.key(), it.value());
    if (!r) return base::Err(std::move(r).error());
  }
  // Runs only when every present field was read without error, so a bad value is reported before a
  // missing one: {"level":300} as a page complains about the level, not about the absent title.
  // With N = 0 the loop does nothing and an empty object is valid.
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i]) return base::Err(missing_field(required[i]));
  }
  return {};
}

using Ok = base::Result<void, Error>;

// Only title and blocks are required; other fields keep the PlanPage defaults when their keys are
// absent. `steal` matters just for blocks, whose elements are kept as raw JSON and not interpreted
// here.
JsonResult<PlanPage> read_page(const json& v, bool steal) {
  PlanPage p;
  static constexpr std::array<std::string_view, 2> kReq = {"title", "blocks"};
  // Positions match kReq: seen[0] is for title and seen[1] for blocks. A new required name needs
  // an entry in kReq and its own index here, or the wrong field is reported as missing.
  std::array<bool, 2> seen{};
  BASE_TRY_VOID(read_fields(v, "struct PlanPage", kReq, seen, [&](const std::string& k, const json& val) -> Ok {
    if (k == "title") {
      BASE_TRY(s, strict_json::read_string(val));
      p.title = std::move(s);
      seen[0] = true;
    } else if (k == "level") {
      BASE_TRY(n, read_unsigned<std::uint8_t>(val, "u8"));
      p.level = n;
    } else if (k == "docId") {
      BASE_TRY(s, opt_string(val));
      p.docId = std::move(s);
    } else if (k == "created") {
      BASE_TRY(t, opt_i64(val));
      p.created = t;
    } else if (k == "modified") {
      BASE_TRY(t, opt_i64(val));
      p.modified = t;
    } else if (k == "blocks") {
      BASE_TRY(b, read_json_list(val, steal));
      p.blocks = std::move(b);
      seen[1] = true;
    } else if (k == "canvas") {
      BASE_TRY(b, read_bool(val));
      p.canvas = b;
    } else if (k == "items") {
      BASE_TRY(items, model_notes::read_canvas_items_value(val));
      p.items = std::move(items);
    } else if (k == "strokes") {
      BASE_TRY(strokes, model_notes::read_ink_strokes_value(val));
      p.strokes = std::move(strokes);
    }
    return {};
  }));
  return p;
}

// Declared ahead because read_items and read_item call each other for nested groups.
JsonResult<PlanItem> read_item(const json& v, std::size_t group_depth, bool steal);

// `group_depth` is the number of groups around this list: 0 for the plan's top level, one more for
// the items of each group.
JsonResult<std::vector<PlanItem>> read_items(const json& v, std::size_t group_depth, bool steal) {
  return read_list<PlanItem>(v, [&](const json& e) { return read_item(e, group_depth, steal); });
}

// The "kind" key decides which variant is read, so it is looked up before the field pass and may
// stand anywhere in the object. The pass meets it again and skips it as an unknown key.
JsonResult<PlanItem> read_item(const json& v, std::size_t group_depth, bool steal) {
  if (!v.is_object()) return base::Err(invalid_type(v, "internally tagged enum PlanItem"));
  auto kind = v.find("kind");
  if (kind == v.end()) return base::Err(missing_field("kind"));
  if (!kind->is_string()) return base::Err(invalid_type(*kind, "variant identifier"));
  const auto& name = kind->get_ref<const std::string&>();
  if (name == "section") {
    PlanItem::Section s;
    static constexpr std::array<std::string_view, 2> kReq = {"name", "pages"};
    std::array<bool, 2> seen{};
    BASE_TRY_VOID(read_fields(v, "struct variant PlanItem::Section", kReq, seen,
                              [&](const std::string& k, const json& val) -> Ok {
      if (k == "name") {
        BASE_TRY(x, strict_json::read_string(val));
        s.name = std::move(x);
        seen[0] = true;
      } else if (k == "color") {
        BASE_TRY(x, opt_string(val));
        s.color = std::move(x);
      } else if (k == "pages") {
        BASE_TRY(x, read_list<PlanPage>(val, [&](const json& e) { return read_page(e, steal); }));
        s.pages = std::move(x);
        seen[1] = true;
      }
      return {};
    }));
    return PlanItem{std::move(s)};
  }
  if (name == "group") {
    // Checked before the group's items are read, which bounds the recursion on deeply nested
    // input. Depth starts at 0, so kMaxGroupDepth groups may sit inside one another and the next
    // one fails; a section inside the innermost group is still accepted.
    if (group_depth >= kMaxGroupDepth) {
      return base::Err(Error{fmt::format("groups nest deeper than {} levels", kMaxGroupDepth)});
    }
    PlanItem::Group g;
    static constexpr std::array<std::string_view, 2> kReq = {"name", "items"};
    std::array<bool, 2> seen{};
    BASE_TRY_VOID(read_fields(v, "struct variant PlanItem::Group", kReq, seen,
                              [&](const std::string& k, const json& val) -> Ok {
      if (k == "name") {
        BASE_TRY(x, strict_json::read_string(val));
        g.name = std::move(x);
        seen[0] = true;
      } else if (k == "items") {
        // The depth goes up by one here and nowhere else, as sections hold pages and cannot
        // contain further items.
        BASE_TRY(x, read_items(val, group_depth + 1, steal));
        g.items = std::move(x);
        seen[1] = true;
      }
      return {};
    }));
    return PlanItem{std::move(g)};
  }
  return base::Err(strict_json::unknown_variant(name, {"section", "group"}));
}

// Keeps the parsed tree alive just for the call to `read`, so the result must own its data and not
// refer into the tree. A parse error is returned before `read` runs.
template <class T, class F>
JsonResult<T> parse_then(std::string_view text, F&& read) {
  BASE_TRY(v, strict_json::parse(text));
  return read(v);
}

// Writes its own leading comma, so at least one member must already be in the object. An empty
// optional writes nothing at all, not null. The key is copied without escaping and therefore has
// to be a plain literal.
void write_opt_string_field(std::string& out, std::string_view key, const std::optional<std::string>& s) {
  if (!s) return;
  out += ",\"";
  out += key;
  out += "\":";
  write_json_string(out, *s);
}

// Calls the write_json overload for T on each element, so T needs one. An empty vector gives [].
template <class T>
void write_list(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_json(out, list[i]);
  }
  out += ']';
}

void write_string_map(std::string& out, const std::map<std::string, std::string>& m) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ',';
    first = false;
    write_json_string(out, k);
    out += ':';
    write_json_string(out, v);
  }
  out += '}';
}

void write_tags(std::string& out, const std::vector<model_notes::TagDef>& tags) {
  model_notes::write_json(out, tags);
}

}  // namespace

// Only the name is required. A missing color and a null color both end up as an empty optional.
JsonResult<PlanNotebook> read_plan_notebook_value(const json& v) {
  PlanNotebook n;
  static constexpr std::array<std::string_view, 1> kReq = {"name"};
  std::array<bool, 1> seen{};
  BASE_TRY_VOID(read_fields(v, "struct PlanNotebook", kReq, seen, [&](const std::string& k, const json& val) -> Ok {
    if (k == "name") {
      BASE_TRY(x, strict_json::read_string(val));
      n.name = std::move(x);
      seen[0] = true;
    } else if (k == "color") {
      BASE_TRY(x, opt_string(val));
      n.color = std::move(x);
    }
    return {};
  }));
  return n;
}

// The value readers pass steal = false because the tree belongs to the caller and must be left as
// it was; blocks are copied.
JsonResult<PlanItem> read_plan_item_value(const json& v) { return read_item(v, 0, false); }
JsonResult<PlanPage> read_plan_page_value(const json& v) { return read_page(v, false); }
// The tree is parsed here and dropped afterwards, so the page's blocks can be moved out of it.
JsonResult<PlanPage> read_plan_page(std::string_view text) {
  return parse_then<PlanPage>(text, [](const json& v) { return read_page(v, true); });
}

JsonResult<PlanTag> read_plan_tag_value(const json& v) {
  PlanTag t;
  static constexpr std::array<std::string_view, 3> kReq = {"placeholder", "label", "todo"};
  std::array<bool, 3> seen{};
  BASE_TRY_VOID(read_fields(v, "struct PlanTag", kReq, seen, [&](const std::string& k, const json& val) -> Ok {
    if (k == "placeholder") {
      BASE_TRY(x, strict_json::read_string(val));
      t.placeholder = std::move(x);
      seen[0] = true;
    } else if (k == "label") {
      BASE_TRY(x, strict_json::read_string(val));
      t.label = std::move(x);
      seen[1] = true;
    } else if (k == "todo") {
      BASE_TRY(x, read_bool(val));
      t.todo = x;
      seen[2] = true;
    }
    return {};
  }));
  return t;
}

JsonResult<ImportStats> read_import_stats_value(const json& v) {
  ImportStats s;
  static constexpr std::array<std::string_view, 4> kReq = {"sections", "pages", "images", "attachments"};
  std::array<bool, 4> seen{};
  // Pointers into `s`, in the same order as kReq: "images" is index 2 in both and so fills
  // s.images. Reordering one array without the other would put counts in the wrong fields.
  std::array<std::uint32_t*, 4> fields = {&s.sections, &s.pages, &s.images, &s.attachments};
  BASE_TRY_VOID(read_fields(v, "struct ImportStats", kReq, seen, [&](const std::string& k, const json& val) -> Ok {
    for (std::size_t i = 0; i < kReq.size(); ++i) {
      // The names in kReq differ from each other, so a key matches at most one of them; a key that
      // matches none leaves the loop without effect.
      if (k != kReq[i]) continue;
      BASE_TRY(n, read_unsigned<std::uint32_t>(val, "u32"));
      *fields[i] = n;
      seen[i] = true;
    }
    return {};
  }));
  return s;
}

namespace {

// No field is required, so {} reads as a default ImportPlan. Null stands for "absent" only for
// notebook and page; for items, tags or stats it is a type error.
JsonResult<ImportPlan> read_plan(const json& v, bool steal) {
  ImportPlan p;
  std::array<bool, 0> seen{};
  BASE_TRY_VOID(read_fields(v, "struct ImportPlan", std::array<std::string_view, 0>{}, seen,
                            [&](const std::string& k, const json& val) -> Ok {
    if (k == "notebook") {
      if (val.is_null()) {
        p.notebook.reset();
      } else {
        BASE_TRY(n, read_plan_notebook_value(val));
        p.notebook = std::move(n);
      }
    } else if (k == "items") {
      // Top-level items are inside no group, hence depth 0. `steal` is passed down through
      // sections and groups to the pages they hold.
      BASE_TRY(x, read_items(val, 0, steal));
      p.items = std::move(x);
    } else if (k == "page") {
      if (val.is_null()) {
        p.page.reset();
      } else {
        BASE_TRY(x, read_page(val, steal));
        p.page = std::move(x);
      }
    } else if (k == "tags") {
      BASE_TRY(x, read_list<PlanTag>(val, read_plan_tag_value));
      p.tags = std::move(x);
    } else if (k == "warnings") {
      BASE_TRY(x, notes_convert::warn::read_warnings(val));
      p.warnings = std::move(x);
    } else if (k == "stats") {
      BASE_TRY(x, read_import_stats_value(val));
      p.stats = x;
    }
    return {};
  }));
  return p;
}

}  // namespace

// Copies blocks, so `v` is unchanged and can be read again.
JsonResult<ImportPlan> read_import_plan_value(const json& v) { return read_plan(v, false); }

JsonResult<ImportPlan> read_import_plan(std::string_view text) {
  return parse_then<ImportPlan>(text, [](const json& v) { return read_plan(v, true); });
}

// Both fields may be missing; an empty object gives the default context.
JsonResult<ImportContextData> read_import_context_value(const json& v) {
  ImportContextData c;
  std::array<bool, 0> seen{};
  BASE_TRY_VOID(read_fields(v, "struct ImportContextData", std::array<std::string_view, 0>{}, seen,
                            [&](const std::string& k, const json& val) -> Ok {
    if (k == "titles") {
      BASE_TRY(x, read_string_map(val));
      c.titles = std::move(x);
    } else if (k == "tags") {
      BASE_TRY(x, model_notes::read_tag_defs_value(val));
      c.tags = std::move(x);
    }
    return {};
  }));
  return c;
}

JsonResult<ImportContextData> read_import_context(std::string_view text) {
  return parse_then<ImportContextData>(text, read_import_context_value);
}

JsonResult<ImportKind> read_import_kind_value(const json& v) {
  if (!v.is_string()) return base::Err(invalid_type(v, "variant identifier"));
  const auto& s = v.get_ref<const std::string&>();
  // Compares against import_kind_name so that reading and writing share one spelling. A new kind
  // has to be added to this list, to that switch and to the names in the error below. The match is
  // exact, so "Markdown" is refused.
  for (auto k : {ImportKind::OneNote, ImportKind::Markdown, ImportKind::Html, ImportKind::Docx}) {
    if (import_kind_name(k) == s) return k;
  }
  return base::Err(strict_json::unknown_variant(s, {"oneNote", "markdown", "html", "docx"}));
}

JsonResult<ImportKind> read_import_kind(std::string_view text) {
  return parse_then<ImportKind>(text, read_import_kind_value);
}

std::string_view import_kind_name(ImportKind k) {
  switch (k) {
    case ImportKind::OneNote: return "oneNote";
    case ImportKind::Markdown: return "markdown";
    case ImportKind::Html: return "html";
    case ImportKind::Docx: return "docx";
  }
  // Reached only for a value that none of the cases names, for example one cast from an integer.
  return "oneNote";
}

JsonResult<ExportSourcePage> read_export_source_page_value(const json& v) {
  ExportSourcePage p;
  static constexpr std::array<std::string_view, 3> kReq = {"title", "doc", "level"};
  std::array<bool, 3> seen{};
  BASE_TRY_VOID(read_fields(v, "struct ExportSourcePage", kReq, seen, [&](const std::string& k, const json& val) -> Ok {
    if (k == "title") {
      BASE_TRY(x, strict_json::read_string(val));
      p.title = std::move(x);
      seen[0] = true;
    } else if (k == "doc") {
      // Taken over as it is, with no type check. Having the key is enough to satisfy the
      // requirement, so a null doc is accepted.
      p.doc = val;
      seen[1] = true;
    } else if (k == "level") {
      BASE_TRY(n, read_unsigned<std::uint8_t>(val, "u8"));
      p.level = n;
      seen[2] = true;
    }
    return {};
  }));
  return p;
}

// section, title and pages must be present; titles, tags and blobs may be left out and then keep
// their defaults. One bad page fails the whole source.
JsonResult<ExportSource> read_export_source_value(const json& v) {
  ExportSource s;
  static constexpr std::array<std::string_view, 3> kReq = {"section", "title", "pages"};
  std::array<bool, 3> seen{};
  BASE_TRY_VOID(read_fields(v, "struct ExportSource", kReq, seen, [&](const std::string& k, const json& val) -> Ok {
    if (k == "section") {
      BASE_TRY(x, read_bool(val));
      s.section = x;
      seen[0] = true;
    } else if (k == "title") {
      BASE_TRY(x, strict_json::read_string(val));
      s.title = std::move(x);
      seen[1] = true;
    } else if (k == "pages") {
      BASE_TRY(x, read_list<ExportSourcePage>(val, read_export_source_page_value));
      s.pages = std::move(x);
      seen[2] = true;
    } else if (k == "titles") {
      BASE_TRY(x, read_string_map(val));
      s.titles = std::move(x);
    } else if (k == "tags") {
      BASE_TRY(x, model_notes::read_tag_defs_value(val));
      s.tags = std::move(x);
    } else if (k == "blobs") {
      BASE_TRY(x, read_list<std::string>(val, strict_json::read_string));
      s.blobs = std::move(x);
    }
    return {};
  }));
  return s;
}

JsonResult<ExportSource> read_export_source(std::string_view text) {
  return parse_then<ExportSource>(text, read_export_source_value);
}

// Appends straight to `out` without a temporary string. The replace handler turns invalid UTF-8
// into replacement characters, where the default for dump would throw. The serializer sits in the
// library's detail namespace, so a library upgrade can change this call.
void write_value(std::string& out, const json& v) {
  nlohmann::detail::serializer<json> s(nlohmann::detail::output_adapter<char>(out), ' ',
                                       json::error_handler_t::replace);
  s.dump(v, false, false, 0);
}

void write_json(std::string& out, const PlanNotebook& n) {
  out += "{\"name\":";
  write_json_string(out, n.name);
  write_opt_string_field(out, "color", n.color);
  out += '}';
}

// Anything that is not a Section is taken as a Group, and std::get throws if that does not hold.
// Groups recurse through write_list back into this function, with no depth limit of their own.
void write_json(std::string& out, const PlanItem& item) {
  if (const auto* s = std::get_if<PlanItem::Section>(&item.value)) {
    out += "{\"kind\":\"section\",\"name\":";
    write_json_string(out, s->name);
    write_opt_string_field(out, "color", s->color);
    out += ",\"pages\":";
    write_list(out, s->pages);
    out += '}';
    return;
  }
  const auto& g = std::get<PlanItem::Group>(item.value);
  out += "{\"kind\":\"group\",\"name\":";
  write_json_string(out, g.name);
  out += ",\"items\":";
  write_list(out, g.items);
  out += '}';
}

void write_json(std::string& out, const PlanPage& p) {
  out += "{\"title\":";
  write_json_string(out, p.title);
  out += ",\"level\":";
  // to_string gives decimal digits; appending a small integer type directly to the string would
  // add it as a single character.
  out += std::to_string(p.level);
  write_opt_string_field(out, "docId", p.docId);
  // Empty times are left out entirely, which the reader turns back into empty optionals.
  if (p.created) out += ",\"created\":" + std::to_string(*p.created);
  if (p.modified) out += ",\"modified\":" + std::to_string(*p.modified);
  out += ",\"blocks\":[";
  // Blocks are raw JSON, so they go through write_value one by one and not through write_list.
  for (std::size_t i = 0; i < p.blocks.size(); ++i) {
    if (i) out += ',';
    write_value(out, p.blocks[i]);
  }
  out += "],\"canvas\":";
  out += p.canvas ? "true" : "false";
  out += ",\"items\":";
  model_notes::write_json(out, p.items);
  out += ",\"strokes\":";
  model_notes::write_json(out, p.strokes);
  out += '}';
}

void write_json(std::string& out, const PlanTag& t) {
  out += "{\"placeholder\":";
  write_json_string(out, t.placeholder);
  out += ",\"label\":";
  write_json_string(out, t.label);
  out += ",\"todo\":";
  out += t.todo ? "true" : "false";
  out += '}';
}

void write_json(std::string& out, const ImportStats& s) {
  // Doubled braces are fmt's escape for literal ones. Counts 1, 2, 3, 4 give
  // {"sections":1,"pages":2,"images":3,"attachments":4}.
  out += fmt::format("{{\"sections\":{},\"pages\":{},\"images\":{},\"attachments\":{}}}", s.sections, s.pages,
                     s.images, s.attachments);
}

// Notebook comes before the first unconditional member and so carries a trailing comma; page comes
// after it and carries a leading one. Both are omitted when empty, and the commas stay correct in
// all four combinations.
void write_json(std::string& out, const ImportPlan& p) {
  out += '{';
  if (p.notebook) {
    out += "\"notebook\":";
    write_json(out, *p.notebook);
    out += ',';
  }
  out += "\"items\":";
  write_list(out, p.items);
  if (p.page) {
    out += ",\"page\":";
    write_json(out, *p.page);
  }
  out += ",\"tags\":";
  write_list(out, p.tags);
  out += ',';
  // No key is written here, so write_warnings has to supply the complete member, even for an empty
  // list, because the commas on both sides are unconditional.
  notes_convert::warn::write_warnings(out, p.warnings);
  out += ",\"stats\":";
  write_json(out, p.stats);
  out += '}';
}

// Both members are written even when empty, as {} for titles and whatever the tag writer gives for
// no tags.
void write_json(std::string& out, const ImportContextData& c) {
  out += "{\"titles\":";
  write_string_map(out, c.titles);
  out += ",\"tags\":";
  write_tags(out, c.tags);
  out += '}';
}

void write_json(std::string& out, const ExportSourcePage& p) {
  out += "{\"title\":";
  write_json_string(out, p.title);
  out += ",\"doc\":";
  write_value(out, p.doc);
  out += ",\"level\":";
  out += std::to_string(p.level);
  out += '}';
}

// Every member is written, including the ones the reader treats as optional. Blobs are plain
// strings and are escaped in a loop of their own.
void write_json(std::string& out, const ExportSource& s) {
  out += "{\"section\":";
  out += s.section ? "true" : "false";
  out += ",\"title\":";
  write_json_string(out, s.title);
  out += ",\"pages\":";
  write_list(out, s.pages);
  out += ",\"titles\":";
  write_string_map(out, s.titles);
  out += ",\"tags\":";
  write_tags(out, s.tags);
  out += ",\"blobs\":[";
  for (std::size_t i = 0; i < s.blobs.size(); ++i) {
    if (i) out += ',';
    write_json_string(out, s.blobs[i]);
  }
  out += "]}";
}

}  // namespace notes_core::plan
