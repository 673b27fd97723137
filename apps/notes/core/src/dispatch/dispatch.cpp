#include "notes_core/dispatch/dispatch.h"

#include <exception>
#include <type_traits>

namespace notes_core::dispatch {

namespace {

using host::CoreError;
using host::NotesHost;
using host::Result;

std::function<void()>& hook() {
  static std::function<void()> h;
  return h;
}

Result<std::vector<TreeNode>> tree_of(NotesHost& h, std::string_view notebook) {
  BASE_TRY(doc, h.notebook_doc(notebook));
  return doc->tree();
}

Result<Response> with_tree(NotesHost& h, Result<NotebookSummary> s) {
  if (!s) return base::Err(std::move(s).error());
  BASE_TRY(tree, tree_of(h, s->id));
  return Response(reply::Notebook{std::move(*s), std::move(tree)});
}

Result<Response> done(Result<void> r) {
  if (!r) return base::Err(std::move(r).error());
  return Response(reply::Done{});
}

Result<Response> not_yet(std::size_t kind) {
  return base::Err(CoreError::bad_request(
      std::string("\"") + std::string(request_tag(kind)) + "\" is not served by this build of the notes engine"));
}

constexpr const char* kExportRefused = "exports return bytes: use the binary export function";
constexpr const char* kImportRefused = "this import takes the file's bytes: use import_file";

struct Handler {
  NotesHost& h;
  std::size_t kind;

  Result<Response> operator()(Hello& r) {
    h.device_id = std::move(r.device_id);
    return Response(reply::Hello{std::string(kVersion), h.peer, h.mirror_peer});
  }
  Result<Response> operator()(CreateNotebook& r) { return with_tree(h, h.create_notebook(r.name, r.id)); }
  Result<Response> operator()(OpenNotebook& r) { return with_tree(h, h.open_notebook(r.id)); }
  Result<Response> operator()(CloseNotebook& r) { return done(h.close_notebook(r.id)); }
  Result<Response> operator()(ListNotebooks&) { return Response(reply::Notebooks{h.list_notebooks()}); }
  Result<Response> operator()(GetTree& r) {
    BASE_TRY(tree, tree_of(h, r.notebook));
    return Response(reply::Tree{std::move(tree)});
  }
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

  template <class R>
  Result<Response> operator()(R&) {
    return not_yet(kind);
  }
};

}  // namespace

namespace testing {
void set_host_hook(std::function<void()> h) { hook() = std::move(h); }
}  // namespace testing

namespace detail {
void host_hook() {
  if (hook()) hook()();
}
}  // namespace detail

host::Result<Response> import(NotesHost& h, Request req) {
  (void)h;
  auto inline_text = [&]() -> const OptText* {
    if (auto* m = std::get_if<ImportMarkdown>(&req)) return &m->text;
    if (auto* m = std::get_if<ImportHtml>(&req)) return &m->html;
    return nullptr;
  }();
  if (inline_text == nullptr || !*inline_text) return base::Err(CoreError::bad_request(kImportRefused));
  return not_yet(req.index());
}

host::Result<Response> handle(NotesHost& h, Request req) {
  if (is_import(req)) return import(h, std::move(req));
  std::size_t kind = req.index();
  return std::visit(Handler{h, kind}, req);
}

std::string internal_error(std::string_view what) {
  return to_json(DispatchError{"internal", std::string(what)});
}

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
    if (read->clock.now) h.now = *read->clock.now;
    detail::host_hook();
    auto r = handle(h, std::move(read->request));
    if (!r) return to_json(DispatchError::from(std::move(r).error()));
    return to_json(*r);
  });
}

}  // namespace notes_core::dispatch
