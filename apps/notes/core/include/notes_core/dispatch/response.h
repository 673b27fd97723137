#pragma once
// The reply of a request: 26 kinds, each written as one object whose first
// key is "type", and the envelope writer for a reply or an error.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "model_notes/notebook_doc.h"
#include "notes_core/host/error.h"
#include "notes_core/host/host.h"

namespace notes_core::dispatch {

using host::DispatchError;
using host::NotebookSummary;
using model_notes::TreeNode;
using Texts = std::vector<std::string>;

// A nested record written by its own writer when the reply is made: a JSON
// value, or for `entries` the members it adds to the enclosing object.
struct Written {
  std::string json;
};

namespace reply {
struct Hello { std::string version; std::uint64_t peer = 0; std::uint64_t mirror_peer = 0; };
struct Notebook { NotebookSummary notebook; std::vector<TreeNode> tree; };
struct Notebooks { std::vector<NotebookSummary> notebooks; };
struct Done {};
struct Tree { std::vector<TreeNode> tree; };
struct RecycleBin { std::vector<model_notes::DeletedNode> entries; };
struct Created { std::string id; };
struct PageCreated { model_notes::NewPage page; };
struct Purged { Texts doc_ids; };
struct Undone { bool changed = false; };
struct Tags { std::vector<model_notes::TagDef> tags; };
struct Page { host::OpenedPage page; };
struct SearchHits { Written hits; };
struct Tasks { Written tasks; };
struct Pages { Written pages; };
struct BlobIds { Texts ids; };
struct History { Written entries; };
struct Preview { Written preview; };
struct Version { Texts version; };
struct Loaded { std::vector<host::LoadWarning> warnings; };
struct Imported { host::ImportResult result; };
// The five members of the file-import record, without braces.
struct FileImported { Written entries; };
struct Pasted { nlohmann::json content; Written warnings; };
struct ImportContext { Written context; };
struct ExportSource { Written source; };
struct BackupImported {
  NotebookSummary notebook;
  std::vector<TreeNode> tree;
  std::vector<host::LoadWarning> warnings;
};
}  // namespace reply

// In reply-catalogue order.
using Response = std::variant<reply::Hello, reply::Notebook, reply::Notebooks, reply::Done, reply::Tree,
                              reply::RecycleBin, reply::Created, reply::PageCreated, reply::Purged,
                              reply::Undone, reply::Tags, reply::Page, reply::SearchHits, reply::Tasks,
                              reply::Pages, reply::BlobIds, reply::History, reply::Preview, reply::Version,
                              reply::Loaded, reply::Imported, reply::FileImported, reply::Pasted,
                              reply::ImportContext, reply::ExportSource, reply::BackupImported>;

// The "type" of a reply kind number.
std::string_view response_tag(std::size_t kind);

// The envelope: {"ok":{…}} or {"err":{"code","message"}}, compact. Never
// fails: a reply that cannot be written becomes an "internal" error.
std::string to_json(const Response& r);
std::string to_json(const DispatchError& e);

// Compact writers of the host's records; ill-formed UTF-8 becomes U+FFFD.
void write_json(std::string& out, const NotebookSummary& s);
void write_json(std::string& out, const host::OpenedPage& p);
void write_json(std::string& out, const host::ImportResult& r);
void write_json(std::string& out, const host::LoadWarning& w);
void write_json(std::string& out, const Texts& list);
void write_json(std::string& out, const std::vector<plan::ConvertWarning>& list);
// The five members of "fileImported", without braces; the tree goes through
// the model's work-list writer.
Written file_import_members(const host::FileImported& f);
// A JSON value; strings with ill-formed UTF-8 are written with U+FFFD.
void write_json(std::string& out, const nlohmann::json& v);
void write_json(std::string& out, const nlohmann::ordered_json& v);
template <class T>
void write_json(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_json(out, list[i]);
  }
  out += ']';
}

}  // namespace notes_core::dispatch
