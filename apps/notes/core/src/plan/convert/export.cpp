/*
 * Converts pasted HTML into document content and writes export sources out as Markdown, HTML or
 * Word bytes. Both directions hand the work to the notes_convert library and turn its errors into
 * CoreError. For exports, two overloads build a page list from the source, one copying and one
 * moving, and pass it to the overload that takes a PageSource, where the format is chosen. That
 * overload can also be given pages that are produced one at a time.
 */
#include "notes_convert/docx.h"
#include "notes_convert/html.h"
#include "notes_convert/markdown.h"
#include "notes_core/plan/convert.h"

namespace notes_core::plan::convert {

namespace nc = notes_convert;

base::Result<Pasted, CoreError> paste_html(std::string_view html, const ImportContextData& ctx) {
  auto r = nc::html::import(html, page_context(ctx));
  if (!r) return base::Err(convert_error(std::move(r).error()));
  Pasted out;
  out.content = nlohmann::json::object();
  out.content["type"] = "doc";
  // The converted nodes become the content of a `doc` node, so the caller gets a complete document
  // rather than a bare list.
  out.content["content"] = nlohmann::json(std::move(r->value));
  out.blobs = std::move(r->blobs);
  out.warnings = std::move(r->warnings);
  return out;
}

// The pointer refers to bytes the map still owns, so it is good only while that entry lives. An
// unknown id gives null.
const Bytes* Blobs::blob(std::string_view id) const {
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : &it->second;
}

base::Result<Bytes, CoreError> run_export(const ExportSource& source, nc::PageSource& pages,
                                          nc::ExportFormat format, const Blobs& blobs) {
  nc::ExportContext ctx;
  ctx.defs = source.tags;
  // The titles are captured by reference, not copied; `source` outlives the context, which is
  // local to this call. An id without a title gives nullopt.
  ctx.resolve_page = [&titles = source.titles](std::string_view id) -> std::optional<std::string> {
    auto it = titles.find(std::string(id));
    if (it == titles.end()) return std::nullopt;
    return it->second;
  };
  // Has to come before the switch, because the single-page branches ask for page 0 without
  // checking.
  if (pages.size() == 0) return base::Err(CoreError::bad_request("nothing to export"));

  auto text_bytes = [](std::string s) { return Bytes(s.begin(), s.end()); };
  switch (format) {
    case nc::ExportFormat::Markdown: {
      // A section export already comes back as bytes, while a single page comes back as text and
      // is converted. Without the section flag, only the first page is written.
      if (source.section) {
        auto r = nc::markdown::export_section(pages, blobs, ctx);
        if (!r) return base::Err(convert_error(std::move(r).error()));
        return std::move(*r);
      }
      auto r = nc::markdown::export_page(pages.page(0), blobs, ctx);
      if (!r) return base::Err(convert_error(std::move(r).error()));
      return text_bytes(std::move(*r));
    }
    case nc::ExportFormat::Html: {
      auto r = source.section ? nc::html::export_section(source.title, pages, blobs, ctx)
                              : nc::html::export_page(pages.page(0), blobs, ctx);
      if (!r) return base::Err(convert_error(std::move(r).error()));
      return text_bytes(std::move(*r));
    }
    case nc::ExportFormat::Docx: {
      // The section flag plays no part here: all the pages go in, whether there is one or many.
      auto r = nc::docx::export_(pages, blobs, ctx);
      if (!r) return base::Err(convert_error(std::move(r).error()));
      return std::move(*r);
    }
  }
  // Reached only if `format` holds none of the three values above, since each case returns.
  return base::Err(CoreError::bad_request("nothing to export"));
}

// Copies each page's title and document, so the caller's source is left as it was.
base::Result<Bytes, CoreError> run_export(const ExportSource& source, nc::ExportFormat format,
                                          const Blobs& blobs) {
  std::vector<nc::ExportPage> pages;
  pages.reserve(source.pages.size());
  for (const ExportSourcePage& p : source.pages) pages.push_back(nc::ExportPage{p.title, p.doc, p.level});
  nc::PageList list(pages);
  return run_export(source, list, format, blobs);
}

// For callers that are done with the source: titles and documents are moved, which avoids holding
// every page tree twice. The emptied pages are then cleared; the shared overload reads only the
// source's title, section flag, titles and tags.
base::Result<Bytes, CoreError> run_export(ExportSource&& source, nc::ExportFormat format, const Blobs& blobs) {
  std::vector<nc::ExportPage> pages;
  pages.reserve(source.pages.size());
  for (ExportSourcePage& p : source.pages) {
    pages.push_back(nc::ExportPage{std::move(p.title), std::move(p.doc), p.level});
  }
  source.pages.clear();
  nc::PageList list(pages);
  return run_export(source, list, format, blobs);
}

}  // namespace notes_core::plan::convert
