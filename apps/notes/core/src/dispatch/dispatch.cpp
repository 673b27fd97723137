/*
 * Answers one JSON request with one JSON reply, run against a NotesHost. dispatch_with reads the
 * text, sets the host's clock if the request carries one, and passes the request to handle, which
 * sends file imports to import and visits Handler with the rest. Small helpers wrap host results
 * into reply kinds and let a host error through unchanged, so it becomes JSON in one place at the
 * end. guarded wraps the whole run and turns exceptions into "internal" error replies.
 */
#include "notes_core/dispatch/dispatch.h"

#include <exception>
#include <type_traits>

namespace notes_core::dispatch {

namespace {

using host::CoreError;
using host::NotesHost;
using host::Result;

// The static lives inside a function, so it is built on first use and does not depend on the
// initialization order of other globals. The returned reference is what set_host_hook assigns
// through.
std::function<void()>& hook() {
  static std::function<void()> h;
  return h;
}

// Create and open share this: the host gives a summary, and the reply pairs it with the tree
// looked up by its id. The id must be read before the summary is moved into the reply.
Result<Response> with_tree(NotesHost& h, Result<NotebookSummary> s) {
  if (!s) return base::Err(std::move(s).error());
  BASE_TRY(tree, h.tree(s->id));
  return Response(reply::Notebook{std::move(*s), std::move(tree)});
}

Result<Response> done(Result<void> r) {
  if (!r) return base::Err(std::move(r).error());
  return Response(reply::Done{});
}

// The reply kind `K` around the operation's value.
template <class K, class T>
Result<Response> as(Result<T> r) {
  if (!r) return base::Err(std::move(r).error());
  return Response(K{std::move(*r)});
}

// A list of host records, each through its JSON value.
template <class T>
Written written(const std::vector<T>& list) {
  Written w{"["};
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The comma goes before each element but the first, so an empty list gives [] and two records
    // a and b give [a,b].
    if (i) w.json += ',';
    write_json(w.json, list[i].to_json());
  }
  w.json += ']';
  return w;
}

// A record through its compact writer.
template <class T>
Written written_one(const T& v) {
  Written w;
  plan::write_json(w.json, v);
  return w;
}

Result<Response> export_source(Result<plan::ExportSource> r) {
  if (!r) return base::Err(std::move(r).error());
  return Response(reply::ExportSource{written_one(*r)});
}

// Tasks casts the request's filter straight to the host's enum, so the two must agree in value. If
// they drift apart, the build stops here and the cast cannot pick another filter.
static_assert(static_cast<int>(TaskFilter::Open) == static_cast<int>(host::TaskFilter::Open) &&
              static_cast<int>(TaskFilter::Done) == static_cast<int>(host::TaskFilter::Done) &&
              static_cast<int>(TaskFilter::All) == static_cast<int>(host::TaskFilter::All));

// Hits of a search that names no limit.
constexpr std::uint32_t kSearchLimit = 50;

constexpr const char* kExportRefused = "exports return bytes: use the binary export function";
constexpr const char* kImportRefused = "this import takes the file's bytes: use import_file";

// One overload per request kind, chosen by std::visit in handle. Requests arrive as non-const
// references to a request that handle owns, so an overload may move strings out of them, as Hello
// does with the device id.
struct Handler {
  NotesHost& h;

  Result<Response> operator()(Hello& r) {
    h.device_id = std::move(r.device_id);
    return Response(reply::Hello{std::string(kVersion), h.peer, h.mirror_peer});
  }
  Result<Response> operator()(CreateNotebook& r) { return with_tree(h, h.create_notebook(r.name, r.id)); }
  Result<Response> operator()(OpenNotebook& r) { return with_tree(h, h.open_notebook(r.id)); }
  Result<Response> operator()(CloseNotebook& r) { return done(h.close_notebook(r.id)); }
  Result<Response> operator()(ListNotebooks&) { return Response(reply::Notebooks{h.list_notebooks()}); }
  Result<Response> operator()(RenameNotebook& r) { return done(h.rename_notebook(r.notebook, r.name)); }
  Result<Response> operator()(SetNotebookColor& r) { return done(h.set_notebook_color(r.notebook, r.color)); }
  Result<Response> operator()(GetTree& r) { return as<reply::Tree>(h.tree(r.notebook)); }
  Result<Response> operator()(RecycleBin& r) { return as<reply::RecycleBin>(h.recycle_bin(r.notebook)); }
  Result<Response> operator()(CreateGroup& r) {
    return as<reply::Created>(h.create_group(r.notebook, r.parent, r.index, r.title));
  }
  Result<Response> operator()(CreateSection& r) {
    return as<reply::Created>(h.create_section(r.notebook, r.parent, r.index, r.title));
  }
  Result<Response> operator()(CreatePage& r) {
    return as<reply::PageCreated>(h.create_page(r.notebook, r.parent, r.index, r.title));
  }
  Result<Response> operator()(Rename& r) { return done(h.rename(r.notebook, r.node, r.title)); }
  Result<Response> operator()(SetColor& r) { return done(h.set_color(r.notebook, r.node, r.color)); }
  Result<Response> operator()(Move& r) { return done(h.move_node(r.notebook, r.node, r.parent, r.index)); }
  Result<Response> operator()(Delete& r) { return done(h.delete_node(r.notebook, r.node)); }
  Result<Response> operator()(RestoreNode& r) { return done(h.restore_node(r.notebook, r.node, r.to)); }
  Result<Response> operator()(Purge& r) { return as<reply::Purged>(h.purge_expired(r.notebook)); }
  Result<Response> operator()(PurgeNode& r) { return as<reply::Purged>(h.purge_node(r.notebook, r.node)); }
  Result<Response> operator()(Undo& r) { return as<reply::Undone>(h.undo(r.notebook)); }
  Result<Response> operator()(Redo& r) { return as<reply::Undone>(h.redo(r.notebook)); }
  Result<Response> operator()(AddTag& r) {
    return as<reply::Created>(h.add_tag(r.notebook, r.label, r.icon, r.color, r.kind));
  }
  Result<Response> operator()(UpdateTag& r) { return done(h.update_tag(r.notebook, r.id, r.label, r.icon, r.color)); }
  Result<Response> operator()(SetCanvas& r) { return done(h.set_canvas(r.doc_id, r.canvas)); }
  Result<Response> operator()(Tasks& r) {
    return Response(reply::Tasks{written(h.tasks(static_cast<host::TaskFilter>(r.filter)))});
  }
  Result<Response> operator()(Search& r) {
    std::optional<std::string_view> notebook;
    // The view points into the request's own string, which outlives the host call. Without a
    // notebook the optional stays empty.
    if (r.notebook) notebook = *r.notebook;
    // Only an absent limit gets the default; an explicit 0 is passed to the host as 0.
    auto hits = h.search(r.query, notebook, r.limit.value_or(kSearchLimit));
    Written w{"["};
    for (std::size_t i = 0; i < hits.size(); ++i) {
      if (i) w.json += ',';
      hits[i].write_json(w.json);
    }
    w.json += ']';
    return Response(reply::SearchHits{std::move(w)});
  }
  Result<Response> operator()(Backlinks& r) { return Response(reply::Pages{written(h.backlinks(r.page_id))}); }
  Result<Response> operator()(ReferencedBlobs& r) { return as<reply::BlobIds>(h.referenced_blobs(r.notebook)); }
  Result<Response> operator()(History& r) {
    BASE_TRY(entries, h.history(r.doc_id));
    return Response(reply::History{written(entries)});
  }
  Result<Response> operator()(CheckoutPreview& r) {
    BASE_TRY(p, h.checkout_preview(r.doc_id, r.frontiers));
    Written w;
    write_json(w.json, p.to_json());
    return Response(reply::Preview{std::move(w)});
  }
  Result<Response> operator()(Restore& r) { return as<reply::Version>(h.restore_version(r.doc_id, r.frontiers)); }
  Result<Response> operator()(Tags& r) {
    BASE_TRY(doc, h.notebook_doc(r.notebook));
    return Response(reply::Tags{doc->tags()});
  }
  Result<Response> operator()(OpenPage& r) {
    BASE_TRY(p, h.open_page(r.doc_id));
    return Response(reply::Page{std::move(p)});
  }
  Result<Response> operator()(ClosePage& r) { return done(h.close_page(r.doc_id)); }
  Result<Response> operator()(Compact& r) { return done(h.compact(r.doc_id)); }
  Result<Response> operator()(ExportPage&) { return base::Err(CoreError::bad_request(kExportRefused)); }
  Result<Response> operator()(ExportSection&) { return base::Err(CoreError::bad_request(kExportRefused)); }
  Result<Response> operator()(PasteHtml& r) {
    BASE_TRY(pasted, h.paste_html(r.notebook, r.html));
    Written warnings;
    // The warnings are written out as JSON here, while the pair is still whole; its first half is
    // moved into the reply on the next line.
    write_json(warnings.json, pasted.second);
    return Response(reply::Pasted{std::move(pasted.first), std::move(warnings)});
  }
  Result<Response> operator()(ImportContext& r) {
    BASE_TRY(context, h.import_context(r.notebook));
    return Response(reply::ImportContext{written_one(context)});
  }
  Result<Response> operator()(PageExportSource& r) { return export_source(h.page_export_source(r.doc_id)); }
  Result<Response> operator()(SectionExportSource& r) {
    return export_source(h.section_export_source(r.notebook, r.section));
  }
  // Only the four file imports are left, and `handle` sends them to `import`.
  template <class R>
  Result<Response> operator()(R&) {
    // Overload resolution prefers the non-template overloads, so this template is used only for a
    // kind that has none. A new request kind added without a handler therefore fails to compile
    // here, and does not answer with the import refusal at run time.
    static_assert(std::is_same_v<R, ImportOneNote> || std::is_same_v<R, ImportMarkdown> ||
                  std::is_same_v<R, ImportHtml> || std::is_same_v<R, ImportDocx>);
    return base::Err(CoreError::bad_request(kImportRefused));
  }
};

Result<Response> file_imported(Result<host::FileImported> r) {
  if (!r) return base::Err(std::move(r).error());
  return Response(reply::FileImported{file_import_members(*r)});
}

}  // namespace

namespace testing {
void set_host_hook(std::function<void()> h) { hook() = std::move(h); }
}  // namespace testing

namespace detail {
void host_hook() {
  // An empty std::function throws when called, hence the test. Callers run this inside guarded, so
  // a hook that throws shows up as an "internal" error reply.
  if (hook()) hook()();
}
}  // namespace detail

// Imports a file whose content travels inside the JSON request, which only Markdown and HTML can
// do. The other kinds, and these two when their text is absent, get the refusal.
host::Result<Response> import(NotesHost& h, Request req) {
  auto inline_import = [&](plan::ImportKind kind, const auto& r, const OptText& text) -> host::Result<Response> {
    // Absent and empty differ: a missing text is refused, while "" goes on to the host as a view
    // of zero bytes.
    if (!text) return base::Err(CoreError::bad_request(kImportRefused));
    // The view borrows the text held by req, which this function owns until the host call has
    // returned.
    effects::ByteView bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    return file_imported(h.import_page(kind, r.file_name, bytes, r.notebook, r.parent));
  };
  if (auto* m = std::get_if<ImportMarkdown>(&req)) return inline_import(plan::ImportKind::Markdown, *m, m->text);
  if (auto* m = std::get_if<ImportHtml>(&req)) return inline_import(plan::ImportKind::Html, *m, m->html);
  return base::Err(CoreError::bad_request(kImportRefused));
}

// Imports must be split off before the visit, because Handler has only a refusal for them.
host::Result<Response> handle(NotesHost& h, Request req) {
  if (is_import(req)) return import(h, std::move(req));
  return std::visit(Handler{h}, req);
}

std::string internal_error(std::string_view what) {
  return to_json(DispatchError{"internal", std::string(what)});
}

// The callable's string is returned as it is; an exception is replaced by an error reply. The
// second handler catches thrown values not derived from std::exception, so those do not leave this
// function either.
std::string guarded(const std::function<std::string()>& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return internal_error(e.what());
  } catch (...) {
    return internal_error("unknown failure");
  }
}

std::string dispatch_with(NotesHost& h, std::string_view text) {
  return guarded([&] {
    auto read = read_request(text);
    if (!read) return to_json(DispatchError{"bad_request", std::move(read).error().message});
    // Set before the operation, so that the host works with the request's time. When the request
    // has no usable "now", the host keeps the time it had.
    if (read->clock.now) h.now = *read->clock.now;
    detail::host_hook();
    auto r = handle(h, std::move(read->request));
    if (!r) return to_json(DispatchError::from(std::move(r).error()));
    return to_json(*r);
  });
}

}  // namespace notes_core::dispatch
