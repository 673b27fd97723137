// The envelope writer: one buffer, every record through its compact writer.
#include "notes_core/dispatch/response.h"

#include <array>
#include <exception>

#include "model_notes/records.h"
#include "notes_convert/warn.h"

namespace notes_core::dispatch {

namespace {

using model_notes::write_json_string;

// The position of a tag is the variant index of its reply: to_json looks up kTags[r.index()], so
// the order here has to follow the order of the alternatives in Response. The size comes from the
// variant, and an initialiser that is too short still compiles and leaves empty tags at the end,
// so a new reply needs its tag added at the matching place.
constexpr std::array<std::string_view, std::variant_size_v<Response>> kTags = {
    "hello", "notebook", "notebooks", "done", "tree", "recycleBin", "created", "pageCreated", "purged",
    "undone", "tags", "page", "searchHits", "tasks", "pages", "blobIds", "history", "preview", "version",
    "loaded", "imported", "fileImported", "pasted", "importContext", "exportSource", "backupImported"};

// ,"key":
void key(std::string& out, std::string_view k) {
  // The name is copied without escaping, so it has to be a plain word such as docId.
  out += ",\"";
  out += k;
  out += "\":";
}

// An absent value becomes null, so the member stays in the object and differs from an empty text.
void opt_text(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    write_json_string(out, *s);
  } else {
    out += "null";
  }
}

void boolean(std::string& out, bool b) { out += b ? "true" : "false"; }

// Writes one member with its comma in front, so something must already stand in the object before
// it. The form is chosen at compile time by exact type: a std::string is quoted and escaped, a
// Written is copied as finished JSON, and types without a branch go to a write_json overload.
template <class T>
void member(std::string& out, std::string_view k, const T& v) {
  key(out, k);
  if constexpr (std::is_same_v<T, std::string>) {
    write_json_string(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    boolean(out, v);
  } else if constexpr (std::is_same_v<T, Written>) {
    out += v.json;
  } else {
    using model_notes::write_json;
    using dispatch::write_json;
    // Overloads from model_notes and from this namespace compete here, so one call serves the
    // records of both.
    write_json(out, v);
  }
}

// Writes what follows the type tag. Each reply with members starts with a comma, so one without
// any adds nothing and the envelope still closes properly: Done gives {"ok":{"type":"done"}}.
// There is no catch-all overload, so std::visit does not compile for a reply type that lacks one.
struct Body {
  std::string& out;
  void operator()(const reply::Hello& r) const {
    member(out, "version", r.version);
    // Peer ids go out as text, since a reader that holds numbers as doubles would round 64-bit
    // values above 2^53.
    member(out, "peer", std::to_string(r.peer));
    member(out, "mirrorPeer", std::to_string(r.mirror_peer));
  }
  void operator()(const reply::Notebook& r) const {
    member(out, "notebook", r.notebook);
    member(out, "tree", r.tree);
  }
  void operator()(const reply::Notebooks& r) const { member(out, "notebooks", r.notebooks); }
  void operator()(const reply::Done&) const {}
  void operator()(const reply::Tree& r) const { member(out, "tree", r.tree); }
  void operator()(const reply::RecycleBin& r) const { member(out, "entries", r.entries); }
  void operator()(const reply::Created& r) const { member(out, "id", r.id); }
  void operator()(const reply::PageCreated& r) const { member(out, "page", r.page); }
  void operator()(const reply::Purged& r) const { member(out, "docIds", r.doc_ids); }
  void operator()(const reply::Undone& r) const { member(out, "changed", r.changed); }
  void operator()(const reply::Tags& r) const { member(out, "tags", r.tags); }
  void operator()(const reply::Page& r) const { member(out, "page", r.page); }
  void operator()(const reply::SearchHits& r) const { member(out, "hits", r.hits); }
  void operator()(const reply::Tasks& r) const { member(out, "tasks", r.tasks); }
  void operator()(const reply::Pages& r) const { member(out, "pages", r.pages); }
  void operator()(const reply::BlobIds& r) const { member(out, "ids", r.ids); }
  void operator()(const reply::History& r) const { member(out, "entries", r.entries); }
  void operator()(const reply::Preview& r) const { member(out, "preview", r.preview); }
  void operator()(const reply::Version& r) const { member(out, "version", r.version); }
  void operator()(const reply::Loaded& r) const { member(out, "warnings", r.warnings); }
  void operator()(const reply::Imported& r) const { member(out, "result", r.result); }
  void operator()(const reply::FileImported& r) const {
    // The entries are a ready run of members, in the form file_import_members builds, so they need
    // a comma but no key.
    out += ',';
    out += r.entries.json;
  }
  void operator()(const reply::Pasted& r) const {
    member(out, "content", r.content);
    member(out, "warnings", r.warnings);
  }
  void operator()(const reply::ImportContext& r) const { member(out, "context", r.context); }
  void operator()(const reply::ExportSource& r) const { member(out, "source", r.source); }
  void operator()(const reply::BackupImported& r) const {
    member(out, "notebook", r.notebook);
    member(out, "tree", r.tree);
    member(out, "warnings", r.warnings);
  }
};

// Last step for a failed write: if building this envelope throws as well, a fixed one with an
// empty message is returned.
std::string internal(const char* what) {
  try {
    std::string out = R"({"err":{"code":"internal","message":)";
    write_json_string(out, what);
    out += "}}";
    return out;
  } catch (...) {
    return R"({"err":{"code":"internal","message":""}})";
  }
}

}  // namespace

// An index past the table gives an empty view instead of a read beyond its end.
std::string_view response_tag(std::size_t kind) { return kind < kTags.size() ? kTags[kind] : std::string_view(); }

std::string to_json(const Response& r) {
  try {
    // The text grows in a local string, so a throw halfway discards the partial envelope and the
    // handlers below return a complete error envelope in its place.
    std::string out;
    out.reserve(128);
    out += R"({"ok":{"type":")";
    out += kTags[r.index()];
    out += '"';
    std::visit(Body{out}, r);
    out += "}}";
    return out;
  } catch (const std::exception& e) {
    return internal(e.what());
  } catch (...) {
    return internal("the reply could not be written");
  }
}

std::string to_json(const DispatchError& e) {
  try {
    std::string out;
    out.reserve(128);
    out += R"({"err":{"code":)";
    write_json_string(out, e.code);
    out += R"(,"message":)";
    write_json_string(out, e.message);
    out += "}}";
    return out;
  } catch (const std::exception& x) {
    return internal(x.what());
  } catch (...) {
    return internal("the reply could not be written");
  }
}

void write_json(std::string& out, const NotebookSummary& s) {
  // The first member is written by hand, because key() and member() would put a comma right after
  // the brace.
  out += "{\"id\":";
  write_json_string(out, s.id);
  out += ",\"info\":";
  model_notes::write_json(out, s.info);
  out += ",\"pages\":";
  out += std::to_string(s.pages);
  out += '}';
}

void write_json(std::string& out, const host::OpenedPage& p) {
  out += "{\"notebookId\":";
  write_json_string(out, p.notebook_id);
  member(out, "docId", p.doc_id);
  key(out, "nodeId");
  opt_text(out, p.node_id);
  member(out, "title", p.title);
  member(out, "canvas", p.canvas);
  member(out, "version", p.version);
  member(out, "mirrorPeer", std::to_string(p.mirror_peer));
  // member() has no integer branch of its own, so the number is appended after its key and stays
  // unquoted, unlike mirrorPeer.
  key(out, "mergeIntervalSecs");
  out += std::to_string(p.merge_interval_secs);
  out += '}';
}

void write_json(std::string& out, const host::ImportResult& r) {
  out += "{\"notebookId\":";
  write_json_string(out, r.notebook_id);
  member(out, "docId", r.doc_id);
  member(out, "changed", r.changed);
  member(out, "pending", r.pending);
  member(out, "version", r.version);
  out += '}';
}

void write_json(std::string& out, const host::LoadWarning& w) {
  out += "{\"code\":";
  write_json_string(out, w.code);
  member(out, "doc", w.doc);
  member(out, "message", w.message);
  out += '}';
}

void write_json(std::string& out, const Texts& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_json_string(out, list[i]);
  }
  out += ']';
}

void write_json(std::string& out, const std::vector<plan::ConvertWarning>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    notes_convert::warn::write_warning(out, list[i]);
  }
  out += ']';
}

// Leaves out the braces and the first comma, as the text is spliced into an object that is already
// open.
Written file_import_members(const host::FileImported& f) {
  Written w;
  w.json += "\"notebook\":";
  write_json(w.json, f.notebook);
  key(w.json, "tree");
  model_notes::write_json(w.json, f.tree);
  key(w.json, "nodes");
  write_json(w.json, f.nodes);
  key(w.json, "pages");
  write_json(w.json, f.pages);
  key(w.json, "warnings");
  write_json(w.json, f.warnings);
  return w;
}

// An indent of -1 gives one line without spaces. The replace handler puts U+FFFD in place of
// invalid UTF-8, where the default handler would throw and cost the whole reply.
void write_json(std::string& out, const nlohmann::json& v) {
  out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_json(std::string& out, const nlohmann::ordered_json& v) {
  out += v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace notes_core::dispatch
