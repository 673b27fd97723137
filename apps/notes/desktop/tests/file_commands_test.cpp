// The file-carrying commands through the command handler, with real
// invocations, the real notes host and converters, and scripted dialogs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "app_notes_lib/app.h"
#include "app_notes_lib/commands.h"
#include "app_notes_lib/file_commands.h"
#include "commands_harness.h"
#include "desktop_shell/dialog.h"
#include "notes_core/effects.h"

using namespace app_notes_lib;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// What a command sent back. `data` holds the raw reply; value() parses it and throws when it is
// not JSON, so replies made of bytes are compared through `data` instead.
struct Answer {
  int status = 0;
  std::string type;
  std::string data;
  bool ok() const { return status == 200; }
  // A rejection's text, or a JSON reply's value.
  json value() const { return json::parse(data); }
};

// Builds the body of a byte-carrying command: the arguments as JSON text, followed by the payload.
std::string framed(const json& args, std::string_view payload = {}) {
  return app_notes_test::frame(args.dump(), std::string(payload));
}
// Packs bytes the way the commands expect a blob or a file header. An EXPECT in a helper records a
// failure but still returns, so the caller goes on with whatever was packed.
std::string record(std::string_view bytes) {
  std::string out;
  EXPECT_TRUE(push_record(out, bytes));
  return out;
}
using app_notes_test::read_file;

// An application with its states over a temporary folder and a shell that
// is never run: its runtime carries the tasks, its dialogs answer `answer`.
struct Files {
  fs::path dir;
  std::unique_ptr<desktop_shell::Shell> shell;
  // Holds a plain pointer to the shell. Being declared after it, the application is destroyed
  // first and never outlives what it points to.
  App app;

  explicit Files(std::optional<std::string> answer = std::nullopt) {
    std::string pattern = (fs::temp_directory_path() / "velkora-files-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    desktop_shell::ShellOptions o;
    o.dialog_answer = std::move(answer);
    shell = std::make_unique<desktop_shell::Shell>(std::move(o));
    app.shell = shell.get();
    app.open_states(dir / "app", dir / "notes");
  }
  ~Files() {
    // Tasks may still be using the application and its folder, so the runtime is stopped before
    // the files are removed and the members are destroyed.
    shell->runtime().shutdown(std::chrono::seconds(10));
    fs::remove_all(dir);
  }

  // Runs one command and waits for its reply. The promise is shared with the callback, which keeps
  // the callback copyable and the promise alive if the answer comes from another thread. get() has
  // no time limit, so a command that never answers hangs the test, and a second answer would throw
  // from set_value.
  Answer call(const std::string& name, std::string body, bool bytes = true) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto inv = desktop_shell::Invocation::detached(
        name, std::move(body), bytes, "main", [promise](int status, std::string_view type, std::string data) {
          promise->set_value({status, std::string(type), std::move(data)});
        });
    EXPECT_TRUE(command_handler(app, inv)) << name;
    // Gives up the test's own hold on the invocation, so that from here on it is up to the command
    // to keep it until the reply.
    inv.reset();
    return future.get();
  }
  Answer call_json(const std::string& name, const json& args) { return call(name, args.dump(), false); }

  void open_notebook(const std::string& id) {
    // The request is JSON text inside the JSON arguments, hence the inner dump(), and the reply is
    // wrapped the same way and parsed twice. A failed ASSERT leaves this helper but not the test
    // that called it.
    auto r = call_json("dispatch", {{"request", json{{"type", "createNotebook"}, {"name", "Work"}, {"id", id}, {"now", 1000}}.dump()}});
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(json::parse(r.value().get<std::string>()).contains("ok")) << r.data;
  }
};

// The error code inside a rejection's envelope text, or of a JSON-text reply.
std::string envelope_code(const Answer& a) {
  // The envelope is itself a JSON string within the reply, so it takes two parses. An envelope
  // without an error gives an empty code.
  auto inner = json::parse(a.value().get<std::string>());
  return inner.contains("err") ? inner["err"]["code"].get<std::string>() : "";
}

}  // namespace

TEST(FileCommands, BlobsAndBackups) {
  Files f;
  f.open_notebook("nb-1");
  const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  // No payload is still a valid blob with an id of its own.
  EXPECT_EQ(f.call("blob_id", framed(json::object())).value(), empty_sha);

  auto id = f.call("blob_id", framed(json::object(), "picture")).value();
  auto put1 = f.call("put_blob", framed({{"notebook", "nb-1"}}, "picture"));
  auto put2 = f.call("put_blob", framed({{"notebook", "nb-1"}}, "picture"));
  ASSERT_TRUE(put1.ok()) << put1.data;
  // Storing a blob answers the same id that blob_id computed without storing it, so the id can be
  // known beforehand.
  EXPECT_EQ(put1.value(), id);
  EXPECT_EQ(put2.value(), id);
  auto effects = f.call("take_persist_effects", framed(json::object()));
  auto list = notes_core::effects::decode_effects(
      {reinterpret_cast<const std::uint8_t*>(effects.data.data()), effects.data.size()});
  ASSERT_TRUE(list);
  int blobs = 0;
  // The queue can hold effects of other kinds, so the blob effects are counted instead of checking
  // the length of the list. Each match adds 1.
  for (const auto& e : *list) blobs += e.kind == notes_core::effects::PersistEffect::Kind::PutBlob;
  EXPECT_EQ(blobs, 1) << "the same blob twice is queued once";

  auto nowhere = f.call("put_blob", framed({{"notebook", "nb-x"}}, "picture"));
  EXPECT_EQ(nowhere.status, 400);
  EXPECT_EQ(envelope_code(nowhere), "unknown_notebook");

  // Two records back to back; the second is empty and still has to be accepted.
  const std::string blob_records = record("picture") + record("");
  auto backup = f.call("export_backup", framed({{"notebook", "nb-1"}}, blob_records));
  ASSERT_TRUE(backup.ok()) << backup.data;
  EXPECT_EQ(backup.type, "application/octet-stream");
  EXPECT_FALSE(backup.data.empty());

  // The archive of an open notebook: answered, with the engine's error.
  auto again = f.call("import_backup", framed(json::object(), backup.data));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(envelope_code(again), "notebook_open");
  // Like the import above, unreadable input is answered with status 200 and the error inside the
  // envelope, unlike export_backup below, which rejects with 400. A caller must look into the
  // envelope to learn that an import failed.
  auto garbage = f.call("import_backup", framed(json::object(), "not a backup"));
  ASSERT_TRUE(garbage.ok());
  EXPECT_NE(envelope_code(garbage), "");

  struct Refused {
    const char* what;
    std::string body;
    std::string text;  // the rejection's text; empty: an envelope with `code`
    const char* code;
  };
  // Malformed bytes are refused with a plain text and an unknown notebook with the engine's
  // envelope, both under status 400. That is why a row fills in either the text or the code.
  const Refused refused[] = {
      {"cut record", framed({{"notebook", "nb-1"}}, record("picture") + "\x09\0\0\0abc"),
       "bad arguments: bad blob records", ""},
      {"length only", framed({{"notebook", "nb-1"}}, "\x01\0"), "bad arguments: bad blob records", ""},
      {"short body", "\x02\0", "bad arguments: short body", ""},
      {"not open", framed({{"notebook", "nb-x"}}), "", "unknown_notebook"},
  };
  for (const auto& c : refused) {
    auto r = f.call("export_backup", c.body);
    EXPECT_EQ(r.status, 400) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(r.value(), c.text) << c.what;
    } else {
      EXPECT_EQ(envelope_code(r), c.code) << c.what;
    }
  }
}

TEST(FileCommands, ConversionsAndImports) {
  Files f;
  f.open_notebook("nb-1");
  // The request travels as JSON text in the arguments, and the file to convert is the payload.
  auto frame = f.call("convert_import", framed({{"request", R"({"kind":"markdown","fileName":"a.md"})"}}, "# Title\n\nText"));
  ASSERT_TRUE(frame.ok()) << frame.data;
  EXPECT_EQ(frame.type, "application/octet-stream");

  auto pasted = f.call_json("convert_paste_html", {{"request", R"({"html":"<p>Hi <b>there</b></p>"})"}});
  ASSERT_TRUE(pasted.ok()) << pasted.data;
  EXPECT_NE(pasted.data.find("there"), std::string::npos);

  auto md = f.call("convert_export",
                   framed({{"request", R"({"format":"markdown","source":{"kind":"page","title":"T","content":{"type":"doc","content":[]}}})"}}));
  // Either a finished export or a bad_request envelope passes. The order matters: a successful
  // reply need not be JSON, and || keeps envelope_code from parsing it.
  EXPECT_TRUE(md.ok() || envelope_code(md) == "bad_request") << md.data;

  struct Case {
    const char* what;
    const char* command;
    std::string body;
    bool bytes;
    int status;
    const char* code;      // inside the envelope, or nullptr
    const char* message;   // the envelope's message, or the rejection's text
  };
  // The conversions reject with 400, while apply_import answers 200 and puts the error in the
  // envelope. A null code marks a refusal in plain text, which comes before any envelope exists,
  // and a null message beside a code leaves the wording unchecked.
  const Case cases[] = {
      {"import, request not JSON", "convert_import", framed({{"request", "{"}}, "x"), true, 400, "bad_request", nullptr},
      {"export, request not JSON", "convert_export", framed({{"request", "nope"}}), true, 400, "bad_request", nullptr},
      {"paste, bad html", "convert_paste_html", json{{"request", R"({"html":1})"}}.dump(), false, 400, "bad_request",
       "invalid type: integer `1`, expected a string"},
      {"paste, no request", "convert_paste_html", "{}", false, 400, nullptr,
       "invalid args `request` for command `convert_paste_html`: missing or not a string"},
      {"import, short body", "convert_import", "\x01", true, 400, nullptr, "bad arguments: short body"},
      {"apply, another request", "apply_import", framed({{"request", R"({"type":"listNotebooks"})"}}), true, 200,
       "bad_request", "apply_import takes an import request"},
      {"apply, no frame", "apply_import",
       framed({{"request", R"({"type":"importMarkdown","fileName":"a.md","notebook":"nb-1","parent":"s","now":1})"}}, "xx"),
       true, 200, "bad_request", nullptr},
  };
  for (const auto& c : cases) {
    auto r = f.call(c.command, c.body, c.bytes);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.data;
    if (c.code) {
      auto inner = json::parse(r.value().get<std::string>());
      EXPECT_EQ(inner["err"]["code"], c.code) << c.what << ": " << r.data;
      if (c.message) {
        EXPECT_EQ(inner["err"]["message"], c.message) << c.what;
      }
    } else {
      EXPECT_EQ(r.value(), c.message) << c.what;
    }
  }
}

TEST(FileCommands, SaveAndOpenThroughScriptedDialogs) {
  std::string pattern = (fs::temp_directory_path() / "velkora-picked-XXXXXX").string();
  // This folder is separate from the one Files makes and removes, so the saved file can outlive
  // one application and be used with the next.
  const fs::path picked = ::mkdtemp(pattern.data());
  const fs::path target = picked / "saved.md";
  {
    Files f(target.string());
    // The suggested name only fills in the dialog. The scripted answer decides, so the file is
    // saved.md and not page.md.
    auto saved = f.call("save_file", framed({{"suggestedName", "page.md"}, {"dialog", {{"filterName", "MD"}}}}, "first"));
    ASSERT_TRUE(saved.ok()) << saved.data;
    EXPECT_EQ(saved.value(), "saved.md") << "the name only, not its folder";
    EXPECT_EQ(read_file(target), "first");
    ::chmod(target.c_str(), 0604);
    // 0604 is not a mode a new file would usually get, so finding it after this save shows that
    // the old file's bits were carried over.
    ASSERT_TRUE(f.call("save_file", framed({{"suggestedName", "page.md"}}, "second")).ok());
    EXPECT_EQ(read_file(target), "second");
    struct stat st;
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    auto listing = std::distance(fs::directory_iterator(picked), fs::directory_iterator());
    EXPECT_EQ(listing, 1) << "no temporary file left";

    auto opened = f.call("open_file", framed({{"dialog", {{"title", "Restore"}}}, {"filters", json::array()}}, "ignored"));
    ASSERT_TRUE(opened.ok());
    // The reply is one record with the name as JSON, then the file's bytes up to the end of the
    // body with no length of their own. The request's payload plays no part.
    EXPECT_EQ(opened.data, record(R"({"name":"saved.md"})") + "second");
  }
  {
    // An empty file and a name that is not UTF-8.
    const fs::path odd = picked / "n\xff.md";
    // Opening the stream is what creates the file; nothing is written to it.
    std::ofstream(odd).flush();
    Files f(odd.string());
    auto opened = f.call("open_file", framed(json::object()));
    ASSERT_TRUE(opened.ok()) << opened.data;
    // With no contents the reply ends right after the name record. JSON text has to be UTF-8, so
    // the byte FF in the name is replaced, although the file is still opened by its real name.
    EXPECT_EQ(opened.data, record("{\"name\":\"n\xEF\xBF\xBD.md\"}"));
  }
  struct Case {
    std::string answer;
    std::string open;  // the rejection text, or the reply bytes
    json save;         // the reply value, or the rejection text
    int status;
  };
  // A cancelled dialog is no error: open answers with no bytes and save with null, both under
  // status 200. The other answers fail both commands with the same text.
  const Case cases[] = {
      {"cancel", "", nullptr, 200},
      {"file://nas/share/x.md", "the dialog returned a non-file path", "the dialog returned a non-file path", 400},
      {(picked / "missing" / "x.md").string(), "i/o error: No such file or directory",
       "i/o error: No such file or directory", 400},
  };
  for (const auto& c : cases) {
    Files f(c.answer);
    auto opened = f.call("open_file", framed({{"filters", {{{"name", "Backups"}, {"extensions", {"vnotes"}}}}}}));
    auto saved = f.call("save_file", framed({{"suggestedName", "x.md"}}, "bytes"));
    EXPECT_EQ(opened.status, c.status) << c.answer;
    EXPECT_EQ(saved.status, c.status) << c.answer;
    // On success the reply is raw bytes and is compared as it is; a rejection is a JSON string and
    // has to be parsed first.
    EXPECT_EQ(c.status == 200 ? opened.data : opened.value().get<std::string>(), c.open) << c.answer;
    EXPECT_EQ(saved.value(), c.save) << c.answer;
  }
  {
    Files f("cancel");
    // A cancel would have answered null, so getting this text shows that a bad argument is
    // reported even when the dialog would be cancelled.
    auto bad = f.call("save_file", framed({{"suggestedName", 3}}));
    EXPECT_EQ(bad.value(), "bad arguments: invalid type: integer `3`, expected a string");
  }
  fs::remove_all(picked);
}

TEST(FileCommands, ExportPdfRefusals) {
  std::string pattern = (fs::temp_directory_path() / "velkora-pdf-XXXXXX").string();
  const fs::path picked = ::mkdtemp(pattern.data());
  const json a4 = {{"widthMm", 210}, {"heightMm", 297}};
  struct Case {
    const char* what;
    std::string answer;
    json args;
    json reply;  // the value, or the rejection's text
    int status;
  };
  // The rows with missing arguments also script a cancel, yet get an error, so arguments are
  // checked before a cancel can count. The invalid paper is given as an array, width then height,
  // which is read like the object form; its 1.0 is printed as 1. The remaining rows are refused
  // because of the path the dialog returned.
  const Case cases[] = {
      {"cancel", "cancel", {{"suggestedName", "Page"}, {"paper", a4}}, nullptr, 200},
      {"no paper", "cancel", {{"suggestedName", "Page"}}, "invalid args `paper` for command `export_pdf`: missing field `paper`", 400},
      {"paper without height", "cancel", {{"suggestedName", "Page"}, {"paper", {{"widthMm", 210}}}},
       "invalid args `paper` for command `export_pdf`: missing field `heightMm`", 400},
      {"no name", "cancel", {{"paper", a4}},
       "invalid args `suggestedName` for command `export_pdf`: missing or not a string", 400},
      {"invalid paper", (picked / "a.pdf").string(), {{"suggestedName", "Page"}, {"paper", {1.0, 297}}},
       "invalid paper size 1 × 297 mm", 400},
      {"relative path", "a.pdf", {{"suggestedName", "Page"}, {"paper", a4}}, "not an absolute path: a.pdf", 400},
      {"missing folder", (picked / "gone" / "a.pdf").string(), {{"suggestedName", "Page"}, {"paper", a4}},
       "i/o error: No such file or directory", 400},
      {"host", "file://nas/a.pdf", {{"suggestedName", "Page"}, {"paper", a4}}, "the dialog returned a non-file path", 400},
  };
  for (const auto& c : cases) {
    Files f(c.answer);
    auto r = f.call_json("export_pdf", c.args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.data;
    EXPECT_EQ(r.value(), c.reply) << c.what;
  }
  EXPECT_TRUE(fs::is_empty(picked)) << "nothing written";
  // The list of requests can be read after the shells are gone, and its last entry belongs to the
  // last row. The suggested name Page has gained the extension .pdf by then.
  auto requests = desktop_shell::scripted_dialogs();
  ASSERT_FALSE(requests.empty());
  const auto& last = requests.back();
  EXPECT_EQ(last.kind, desktop_shell::DialogKind::SaveFile);
  EXPECT_EQ(last.file_name, "Page.pdf");
  EXPECT_EQ(last.filters, (std::vector<desktop_shell::DialogFilter>{{"PDF", {"pdf"}}}));
  fs::remove_all(picked);

  Files f;
  // The shell is never run and so has no window to print.
  EXPECT_EQ(f.call_json("print_webview", json::object()).value(), "window not found");
}

TEST(FileCommands, FolderPickersThroughScriptedDialogs) {
  std::string pattern = (fs::temp_directory_path() / "velkora-where-XXXXXX").string();
  const fs::path where = ::mkdtemp(pattern.data());
  struct Case {
    std::string answer;
    json location;  // "notebook_pick_location": the value, or the rejection's text
    json opened;    // "notebook_open_folder": the same
  };
  // The folder is real but empty. Picking it as a location succeeds, while opening it as a
  // notebook fails for lack of notebook.json. A path and its file URL must give the same results,
  // and the location command answers only whether a folder was picked, not which one.
  const Case cases[] = {
      {where.string(), true, where.string() + " holds no notebook (notebook.json is missing)"},
      {"file://" + where.string(), true, where.string() + " holds no notebook (notebook.json is missing)"},
      {"cancel", false, nullptr},
      {"file://nas/share", "the dialog returned a non-file path", "the dialog returned a non-file path"},
  };
  for (const auto& c : cases) {
    Files f(c.answer);
    // The picker is installed by hand here and uses this row's shell, so its dialogs get this
    // row's answer.
    f.app.pick_folder = dialog_folder_picker(*f.shell);
    auto location = f.call_json("notebook_pick_location", {{"dialog", {{"title", "Where?"}}}});
    EXPECT_EQ(location.value(), c.location) << c.answer;
    // Read before the second command runs, because that one shows a folder dialog too and the last
    // entry would no longer be this one.
    auto requests = desktop_shell::scripted_dialogs();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().kind, desktop_shell::DialogKind::PickFolder);
    EXPECT_EQ(requests.back().title, "Where?");
    EXPECT_EQ(requests.back().directory, f.dir / "notes") << "starts in the notes root";
    auto opened = f.call_json("notebook_open_folder", json::object());
    EXPECT_EQ(opened.value(), c.opened) << c.answer;
  }
  fs::remove_all(where);
}
