#pragma once
// One JSON request of the front end: 45 kinds told apart by "type", each
// with its fields in a fixed order, and the request's clock ("now").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "model_notes/records.h"
#include "strict_json/strict_json.h"

namespace notes_core::dispatch {

using OptText = std::optional<std::string>;
using OptU32 = std::optional<std::uint32_t>;
using Texts = std::vector<std::string>;
using model_notes::TagKind;

enum class TaskFilter : std::uint8_t { Open, Done, All };
enum class ExportFormat : std::uint8_t { Md, Html, Docx };
std::string_view task_filter_name(TaskFilter f);
std::string_view export_format_name(ExportFormat f);

struct Hello { std::string device_id; };
struct CreateNotebook { std::string name; OptText id; };
struct OpenNotebook { std::string id; };
struct CloseNotebook { std::string id; };
struct ListNotebooks {};
struct RenameNotebook { std::string notebook; std::string name; };
struct SetNotebookColor { std::string notebook; OptText color; };
struct GetTree { std::string notebook; };
struct RecycleBin { std::string notebook; };
struct CreateGroup { std::string notebook; OptText parent; OptU32 index; std::string title; };
struct CreateSection { std::string notebook; OptText parent; OptU32 index; std::string title; };
struct CreatePage { std::string notebook; std::string parent; OptU32 index; std::string title; };
struct Rename { std::string notebook; std::string node; std::string title; };
struct SetColor { std::string notebook; std::string node; OptText color; };
struct Move { std::string notebook; std::string node; OptText parent; std::uint32_t index = 0; };
struct Delete { std::string notebook; std::string node; };
struct RestoreNode { std::string notebook; std::string node; OptText to; };
struct Purge { std::string notebook; };
struct PurgeNode { std::string notebook; std::string node; };
struct Undo { std::string notebook; };
struct Redo { std::string notebook; };
struct Tags { std::string notebook; };
struct AddTag { std::string notebook; std::string label; OptText icon; OptText color; TagKind kind = TagKind::Custom; };
struct UpdateTag { std::string notebook; std::string id; OptText label; OptText icon; OptText color; };
struct OpenPage { std::string doc_id; };
struct ClosePage { std::string doc_id; };
struct SetCanvas { std::string doc_id; bool canvas = false; };
struct Search { std::string query; OptText notebook; OptU32 limit; };
struct Tasks { TaskFilter filter = TaskFilter::All; };
struct Backlinks { std::string page_id; };
struct ReferencedBlobs { std::string notebook; };
struct History { std::string doc_id; };
struct CheckoutPreview { std::string doc_id; Texts frontiers; };
struct Restore { std::string doc_id; Texts frontiers; };
struct Compact { std::string doc_id; };
struct ImportOneNote { std::string file_name; OptText notebook; OptText parent; OptText id; };
struct ImportMarkdown { std::string file_name; std::string notebook; std::string parent; OptText text; };
struct ImportHtml { std::string file_name; std::string notebook; std::string parent; OptText html; };
struct ImportDocx { std::string file_name; std::string notebook; std::string parent; };
struct PasteHtml { std::string notebook; std::string html; };
struct ExportPage { std::string doc_id; ExportFormat format = ExportFormat::Md; };
struct ExportSection { std::string notebook; std::string section; ExportFormat format = ExportFormat::Md; };
struct ImportContext { std::string notebook; };
struct PageExportSource { std::string doc_id; };
struct SectionExportSource { std::string notebook; std::string section; };

// In catalogue order: the variant index is the kind's number.
using Request = std::variant<
    Hello, CreateNotebook, OpenNotebook, CloseNotebook, ListNotebooks, RenameNotebook, SetNotebookColor,
    GetTree, RecycleBin, CreateGroup, CreateSection, CreatePage, Rename, SetColor, Move, Delete,
    RestoreNode, Purge, PurgeNode, Undo, Redo, Tags, AddTag, UpdateTag, OpenPage, ClosePage, SetCanvas,
    Search, Tasks, Backlinks, ReferencedBlobs, History, CheckoutPreview, Restore, Compact, ImportOneNote,
    ImportMarkdown, ImportHtml, ImportDocx, PasteHtml, ExportPage, ExportSection, ImportContext,
    PageExportSource, SectionExportSource>;
inline constexpr std::size_t kRequestKinds = std::variant_size_v<Request>;

// The four file-import kinds.
inline bool is_import(const Request& r) {
  return std::holds_alternative<ImportOneNote>(r) || std::holds_alternative<ImportMarkdown>(r) ||
         std::holds_alternative<ImportHtml>(r) || std::holds_alternative<ImportDocx>(r);
}

// The tag ("hello" … "sectionExportSource") of a kind number.
std::string_view request_tag(std::size_t kind);

// The request's "now" as the host clock: absent when the key is missing or
// null, repeated, or not a number.
struct Clock {
  std::optional<std::int64_t> now;
};
// A JSON number as the host clock: the fraction dropped, saturated to the
// signed 64-bit range, NaN as 0.
std::int64_t clock_from(double v);

struct ReadRequest {
  Request request;
  Clock clock;
};

// Reads one whole request text (white space may follow the object) and its
// clock in one pass. The failure's message is the reader's description.
base::Result<ReadRequest, strict_json::Error> read_request(std::string_view text);

}  // namespace notes_core::dispatch
