/*
 * Answers import, paste and export requests given as JSON text, returning bytes on success and a
 * JSON error envelope on failure. Each entry point runs inside guarded, reads its request, calls
 * the conversion and maps failures to an envelope. Import and paste reply with a frame of JSON
 * text followed by the blobs, while export returns what run_export produced. Export first tries a
 * reader that leaves the docs as text and falls back to a full parse of the same request.
 */
#include "notes_core/plan/wire.h"

#include <array>
#include <new>
#include <stdexcept>

#include "base/limits.h"
#include "notes_core/plan/frame.h"
#include "../fields.h"

namespace notes_core::plan::convert::wire {

namespace {

using strict_json::Error;
using detail::Ok;

// One request object, the whole text.
template <std::size_t N, class F>
Ok read_request(std::string_view text, std::string_view expected, const std::array<std::string_view, N>& required,
                std::array<bool, N>& seen, F&& on) {
  BASE_TRY(v, strict_json::parse(text));
  return detail::read_fields(v, expected, required, seen, on);
}

Ok read_context(const json& v, ImportContextData& out) {
  // A null context counts as absent and leaves out at its defaults.
  if (v.is_null()) return {};
  BASE_TRY(c, read_import_context_value(v));
  out = std::move(c);
  return {};
}

// The deepest nesting of arrays and objects in a JSON text.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Runs one conversion; an allocation that fails answers "internal" and
// leaves the caller usable.
template <class F>
base::Result<Bytes, std::string> guarded(F&& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return base::Err(envelope("internal", kOutOfMemory));
  } catch (const std::length_error&) {
    // Standard containers throw length_error when asked for more than they can ever hold, so it is
    // reported like a failed allocation. Other exceptions pass through.
    return base::Err(envelope("internal", kOutOfMemory));
  }
}

base::Result<Bytes, std::string> framed(const std::string& json_text, const std::vector<Blob>& blobs) {
  auto frame = encode_frame(json_text, blobs);
  // No frame means that a part exceeded the limit or the total doesn't fit a size_t.
  if (!frame) return base::Err(envelope("format", kTooLarge));
  return std::move(*frame);
}

}  // namespace

JsonResult<ImportRequest> read_import_request(std::string_view text) {
  ImportRequest r;
  // The positions here are the indexes set in seen below, and missing fields are reported in this
  // order. Keep both in step when adding a required field.
  static constexpr std::array<std::string_view, 2> kReq = {"kind", "fileName"};
  std::array<bool, 2> seen{};
  BASE_TRY_VOID(read_request(text, "struct ImportRequest", kReq, seen, [&](const std::string& k, const json& v) -> Ok {
    if (k == "kind") {
      BASE_TRY(x, read_import_kind_value(v));
      r.kind = x;
      seen[0] = true;
    } else if (k == "fileName") {
      BASE_TRY(x, strict_json::read_string(v));
      r.fileName = std::move(x);
      seen[1] = true;
    } else if (k == "seed") {
      // A null seed is the same as none: r.seed keeps its default.
      if (v.is_null()) return {};
      BASE_TRY(x, strict_json::read_u64(v));
      r.seed = x;
    } else if (k == "context") {
      return read_context(v, r.context);
    }
    // Unknown keys are accepted and ignored.
    return {};
  }));
  return r;
}

JsonResult<PasteRequest> read_paste_request(std::string_view text) {
  PasteRequest r;
  static constexpr std::array<std::string_view, 1> kReq = {"html"};
  std::array<bool, 1> seen{};
  BASE_TRY_VOID(read_request(text, "struct PasteRequest", kReq, seen, [&](const std::string& k, const json& v) -> Ok {
    if (k == "html") {
      BASE_TRY(x, strict_json::read_string(v));
      r.html = std::move(x);
      seen[0] = true;
    } else if (k == "context") {
      return read_context(v, r.context);
    }
    return {};
  }));
  return r;
}

JsonResult<ExportRequest> read_export_request_tree(std::string_view text) {
  ExportRequest r;
  static constexpr std::array<std::string_view, 2> kReq = {"format", "source"};
  std::array<bool, 2> seen{};
  BASE_TRY_VOID(read_request(text, "struct ExportRequest", kReq, seen, [&](const std::string& k, const json& v) -> Ok {
    if (k == "format") {
      BASE_TRY(x, notes_convert::read_export_format_value(v));
      r.format = x;
      seen[0] = true;
    } else if (k == "source") {
      // The request is this reader's own parse: its pages move out.
      BASE_TRY(x, take_export_source_value(const_cast<json&>(v)));
      r.source = std::move(x);
      seen[1] = true;
    }
    return {};
  }));
  return r;
}

JsonResult<ExportRequest> read_export_request(std::string_view text) {
  // A miss in the direct reader is not yet an error. The tree reader decides, and its error is the
  // one the caller sees.
  if (auto r = read_export_request_direct(text)) return std::move(*r);
  return read_export_request_tree(text);
}

// Code "format" with message "x" gives {"err":{"code":"format","message":"x"}}. Both strings go
// through the JSON writer, so quotes in a message can't break the envelope.
std::string envelope(std::string_view code, std::string_view message) {
  std::string out = "{\"err\":{\"code\":";
  model_notes::write_json_string(out, code);
  out += ",\"message\":";
  model_notes::write_json_string(out, message);
  out += "}}";
  return out;
}

std::string error_envelope(const CoreError& e) { return envelope(e.code(), e.to_string()); }
std::string bad(const JsonError& e) { return envelope("bad_request", e.to_string()); }

base::Result<Bytes, std::string> import_file(std::string_view request, ByteView bytes) {
  return guarded([&]() -> base::Result<Bytes, std::string> {
    auto req = read_import_request(request);
    if (!req) return base::Err(bad(req.error()));
    auto imported = build_import(req->kind, req->fileName, bytes, req->context, req->seed);
    if (!imported) return base::Err(error_envelope(imported.error()));
    std::string text = to_json_text(imported->plan);
    // The page trees are the bulk of the memory: gone before the frame is made.
    imported->plan = {};
    // The plan must read back where the notes engine applies it.
    if (nesting_depth(text) > base::kMaxNestingDepth) return base::Err(envelope("format", kTooDeep));
    return framed(text, imported->blobs);
  });
}

base::Result<Bytes, std::string> paste_html(std::string_view request) {
  return guarded([&]() -> base::Result<Bytes, std::string> {
    auto req = read_paste_request(request);
    if (!req) return base::Err(bad(req.error()));
    auto pasted = convert::paste_html(req->html, req->context);
    if (!pasted) return base::Err(error_envelope(pasted.error()));
    // The object is put together by hand. After the comma, write_warnings has to supply its own
    // key as well as the value.
    std::string text = "{\"content\":";
    write_value(text, pasted->content);
    text += ',';
    notes_convert::warn::write_warnings(text, pasted->warnings);
    text += '}';
    return framed(text, pasted->blobs);
  });
}

base::Result<Bytes, std::string> export_(std::string_view request, ByteView records) {
  return guarded([&]() -> base::Result<Bytes, std::string> {
    // The one pass leaves each doc as text, read as its page is written.
    // Where it declines, at the start or at a page, the tree reader reads
    // the request or answers for it.
    std::optional<DeferredExportRequest> deferred = read_export_request_deferred(request);
    JsonResult<ExportRequest> tree = ExportRequest{};
    auto read_tree = [&] {
      tree = read_export_request_tree(request);
      return tree.has_value();
    };
    // The tree is read here only if the deferred reader gave nothing; a failure then ends the
    // call.
    if (!deferred && !read_tree()) return base::Err(bad(tree.error()));
    base::HashMap<std::string, Bytes> map;
    // Remaining lengths, never positions plus lengths: a 32-bit size_t wraps.
    std::size_t p = 0;
    // Records are a 4-byte little-endian length and that many bytes. p never passes the end, so
    // the subtraction can't wrap. With 9 bytes and a first length of 3, p becomes 7 and the 2
    // bytes left over end the loop.
    while (records.size() - p >= 4) {
      const std::uint8_t* at = records.data() + p;
      std::uint32_t m = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                        static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
      // A length beyond what remains stops the reading, and the records already stored are kept.
      if (m > records.size() - p - 4) break;
      ByteView rec = records.subspan(p + 4, m);
      // The key is computed from the bytes, so identical records share one entry.
      map.insert_or_assign(notes_convert::pm::blob_id(rec), Bytes(rec.begin(), rec.end()));
      p += 4 + static_cast<std::size_t>(m);
    }
    Blobs blobs(map);
    std::optional<base::Result<Bytes, CoreError>> out;
    if (deferred) {
      try {
        DeferredPages pages(deferred->pages);
        out = run_export(deferred->source, pages, deferred->format, blobs);
      } catch (const PageDeclined&) {
        // The exception came before out was assigned, so out is still empty and the export below
        // starts over from the tree.
        if (!read_tree()) return base::Err(bad(tree.error()));
      }
    }
    // Reached with out empty only when read_tree has succeeded, either up front or after a
    // declined page.
    if (!out) out = run_export(std::move(tree->source), tree->format, blobs);
    if (!*out) return base::Err(error_envelope(out->error()));
    return std::move(**out);
  });
}

}  // namespace notes_core::plan::convert::wire
