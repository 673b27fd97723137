/*
 * Runs commands through Harness and compares replies, engine state and the files left on disk. The
 * main route is an engine edit, take_persist_effects, store_apply, store_load and load_doc, which
 * carries a notebook to disk and into a second engine. Around it are tests for refused ids, moved
 * or cleared folders, settings keys, folder pickers and the recent list. The last tests run many
 * commands at once and let a picker throw. Tests that need a restarted program open a second
 * Harness on the first one's folders.
 */
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app_notes_lib/folders.h"
#include "commands_harness.h"
#include "notes_core/effects.h"

namespace {

using namespace app_notes_test;
using app_notes_lib::command_table;
using app_notes_lib::Runs;
using nlohmann::json;
using notes_core::effects::PersistEffect;

// Encodes effects as the engine hands them out, ready to be the payload of store_apply.
std::string effects_bytes(const std::vector<PersistEffect>& e) { return chars(notes_core::effects::encode_effects(e)); }

TEST(CommandTable, NamesInOrderAndUnknownNames) {
  auto table = command_table();
  // The size and three fixed positions pin the table's order, so a row added or moved has to be
  // matched here. The set further down then shows that no name occurs twice.
  ASSERT_EQ(table.size(), 53u);
  EXPECT_EQ(table[0].name, "ping");
  EXPECT_EQ(table[21].name, "store_apply");
  EXPECT_EQ(table[52].name, "take_launch_files");
  std::set<std::string_view> names;
  for (const auto& c : table) names.insert(c.name);
  EXPECT_EQ(names.size(), 53u);
  // The assistant's and the secret store's rows have their bodies.
  for (std::size_t row : {46, 47, 48, 49, 50, 51}) EXPECT_NE(table[row].body, nullptr) << table[row].name;
  for (std::string_view now : {"ping", "page_genesis", "device_keys_info", "print_webview", "relay_get", "restart",
                               "ai_key_info", "close_now"}) {
    bool found = false;
    // Name and run mode must match in the same row; a command moved to another mode fails here
    // even though its name still exists.
    for (const auto& c : table) found = found || (c.name == now && c.runs == Runs::AtOnce);
    EXPECT_TRUE(found) << now;
  }

  Harness h;
  // Lookup is exact: other letter case, an empty name and a trailing blank all find nothing.
  for (const char* name : {"PING", "Ping", "", "store_apply "}) {
    EXPECT_FALSE(h.call(name).found) << name;
  }
  auto ping = h.call("ping");
  EXPECT_EQ(ping.text(), "Velkora Notes 3.14159.0");
  auto genesis = h.call("page_genesis");
  // The reply is raw bytes and not JSON, so it is checked through data and its type flag.
  EXPECT_TRUE(genesis.bytes);
  EXPECT_FALSE(genesis.data.empty());
}

// An engine error can arrive in two ways: inside a successful reply as an err envelope, or as a
// rejection. The ok column records which one a command uses.
TEST(EngineCommands, EnvelopesAnsweredOrRejected) {
  Harness h;
  // The load_doc rows and the export further down rely on this notebook.
  ASSERT_TRUE(h.ask(R"({"type":"createNotebook","name":"Work","id":"nb-1","now":1000})").contains("ok"));
  EXPECT_EQ(h.ask("not json")["err"]["code"], "bad_request");

  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string text;  // the rejection's text, or a part of the reply
  };
  const std::string unknown_doc = R"({"err":{"code":"unknown_doc","message":"unknown document pg-none"}})";
  // The first two rows get the same envelope text, but import_updates answers it as a success and
  // export_updates as a rejection. For load_doc the payload is a pair: a length, a snapshot of
  // that size, then the log. Three bytes can't hold the length and FF FF FF FF promises more than
  // is there, while four zero bytes are a valid pair of two empty parts.
  const Case cases[] = {
      {"import_updates", frame(R"({"doc":"pg-none"})", "\x01\x02"), true, unknown_doc},
      {"export_updates", frame(R"({"doc":"pg-none"})"), false, unknown_doc},
      {"export_update_chunks", frame(R"({"doc":"pg-none","maxBytes":512})"), false, unknown_doc},
      {"import_remote", frame(R"({"notebook":"nb-x","doc":"pg-none"})", "\x01"), false, "unknown_notebook"},
      {"load_doc", frame(R"({"notebook":"nb-1","doc":"d"})", "abc"), false, "bad arguments: short pair"},
      {"load_doc", frame(R"({"notebook":"nb-1","doc":"d"})", std::string("\xFF\xFF\xFF\xFF", 4) + "xy"), false,
       "bad arguments: short pair"},
      {"load_doc", frame(R"({"notebook":"nb-1","doc":"d"})", std::string(4, '\0')), true, "{\""},
      {"import_updates", frame(R"({"doc":7})"), false, "bad arguments"},
  };
  for (const auto& c : cases) {
    auto a = h.call_bytes(c.name, c.body);
    ASSERT_TRUE(a.found) << c.name;
    EXPECT_EQ(a.ok(), c.ok) << c.name;
    // Rejections and envelopes are both JSON strings, so text() reads either. Only a part is
    // compared, which lets the load_doc success row ask just for the start of an object.
    EXPECT_NE(a.text().find(c.text), std::string::npos) << c.name << ": " << a.text();
  }
  auto vv = h.call("version_vector", R"({"doc":"pg-none"})");
  EXPECT_FALSE(vv.ok());
  EXPECT_EQ(vv.text(), unknown_doc);
  EXPECT_FALSE(h.call("version_vector", R"({})").ok());
  EXPECT_FALSE(h.call("dispatch", R"({"request":5})").ok());

  // The notebook document's own updates cross back unchanged in chunks.
  auto whole = h.call_bytes("export_updates", frame(R"({"doc":"nb-1"})"));
  ASSERT_TRUE(whole.ok());
  // The limit of 524288 bytes is far above this small document, so a single record must hold the
  // same bytes as the whole export.
  auto chunks = h.call_bytes("export_update_chunks", frame(R"({"doc":"nb-1","maxBytes":524288})"));
  ASSERT_TRUE(chunks.ok());
  auto records = split_records(chunks.data);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], whole.data);
  // The document already contains these updates, so importing them again reports false.
  auto again = h.call_bytes("import_remote", frame(R"({"notebook":"nb-1","doc":"nb-1"})", whole.data));
  EXPECT_EQ(again.data, "false");

  ASSERT_TRUE(h.call("take_persist_effects").ok());
  // Taking the effects empties the queue. The second call gives four zero bytes, the encoding of
  // an empty list, which store_apply accepts in the next test.
  EXPECT_EQ(h.call("take_persist_effects").data, std::string(4, '\0'));

  EXPECT_EQ(h.call("notes_reset").data, "null");
  // The reset drops the notebooks held in memory, so nb-1 is unknown from here on.
  EXPECT_EQ(h.ask(R"({"type":"getTree","notebook":"nb-1"})")["err"]["code"], "unknown_notebook");
}

// Follows a notebook from the engine to disk and back into a second engine, then damages its logs
// on purpose. The tree read at the start is the reference for the end.
TEST(StoreCommands, RoadToDiskAndBack) {
  Harness h;
  // The angle brackets are there to show that the folder name drops them: the notebook becomes the
  // folder "Field Notes".
  ASSERT_TRUE(h.ask(R"({"type":"createNotebook","name":"Field <Notes>","id":"nb-1","now":1000})").contains("ok"));
  auto sec = h.ask(R"({"type":"createSection","notebook":"nb-1","title":"S","now":2000})")["ok"];
  ASSERT_FALSE(sec.is_null());
  auto tree = h.ask(R"({"type":"getTree","notebook":"nb-1"})");

  auto effects = h.call("take_persist_effects");
  ASSERT_TRUE(effects.ok());
  // The effects go on exactly as they came, behind an empty argument object.
  auto applied = h.call_bytes("store_apply", frame("{}", effects.data));
  ASSERT_TRUE(applied.ok()) << applied.data;

  fs::path folder = h.dir / "notes" / "Field Notes";
  EXPECT_TRUE(fs::is_regular_file(folder / "notebook.json"));
  // The registry maps a notebook's id to its folder. The text is compared whole, including the
  // two-space indent and no final line break.
  EXPECT_EQ(read_file(h.dir / "app" / "notebooks.json"),
            "{\n  \"nb-1\": \"" + folder.string() + "\"\n}");
  EXPECT_EQ(h.call("store_folders").json(), json::array({folder.string()}));
  EXPECT_EQ(h.call("notebook_path", R"({"notebook":"nb-1"})").text(), folder.string());

  auto loaded = h.call("store_load", R"({"notebook":"nb-1"})");
  ASSERT_TRUE(loaded.ok());
  auto records = split_records(loaded.data);
  auto head = json::parse(records.at(0));
  // One head record lists the documents, then each has two records, its snapshot and its log. With
  // two documents that makes five: 0 is the head, 1 and 2 the first document, 3 and 4 the second.
  ASSERT_EQ(records.size(), 1 + 2 * head["docs"].size());

  // A fresh engine and registry read the same notebook back.
  Harness fresh("fresh");
  // Opens the states a second time, now on the first harness's folders, as a new start of the
  // program would. The second harness still removes only its own folder.
  fresh.app.open_states(h.dir / "app", h.dir / "notes");
  auto reread = split_records(fresh.call("store_load", R"({"notebook":"nb-1"})").data);
  ASSERT_EQ(reread, records);
  for (std::size_t i = 0; i < head["docs"].size(); ++i) {
    std::string payload = frame("");
    std::string snap = reread[1 + 2 * i];
    payload = std::string(4, '\0');
    auto n = static_cast<std::uint32_t>(snap.size());
    // Writes the snapshot's length over the four zero bytes. The log needs no length because it
    // takes the rest of the payload.
    for (int b = 0; b < 4; ++b) payload[b] = static_cast<char>((n >> (8 * b)) & 0xFF);
    payload += snap + reread[2 + 2 * i];
    json args{{"notebook", "nb-1"}, {"doc", head["docs"][i]}};
    auto r = fresh.call_bytes("load_doc", frame(args.dump(), payload));
    EXPECT_TRUE(json::parse(r.text()).contains("ok")) << r.text();
  }
  // The documents are loaded first and the notebook opened afterwards; the tree must then equal
  // the one from before saving.
  fresh.ask(R"({"type":"openNotebook","id":"nb-1"})");
  EXPECT_EQ(fresh.ask(R"({"type":"getTree","notebook":"nb-1"})"), tree);

  // A torn tail warns and a log without one whole record is no document:
  // the head changes, the documents' records do not.
  {
    // Two bytes are too few for even a record's length, as if a write had stopped halfway.
    std::ofstream(folder / "docs" / (head["docs"][0].get<std::string>() + ".log"), std::ios::app | std::ios::binary)
        .write("\x05\x00", 2);
    std::ofstream(folder / "docs" / "zz.log", std::ios::binary).write("\x09", 1);
    auto torn = split_records(h.call("store_load", R"({"notebook":"nb-1"})").data);
    ASSERT_EQ(torn.size(), records.size());
    auto torn_head = json::parse(torn[0]);
    EXPECT_EQ(torn_head["docs"], head["docs"]);
    // One warning for the torn tail and one for zz.log, whose single byte holds no record and
    // which therefore isn't listed among the documents.
    EXPECT_EQ(torn_head["warnings"].size(), 2u) << torn[0];
    EXPECT_TRUE(std::equal(torn.begin() + 1, torn.end(), records.begin() + 1));
    // The next load returns the original records, head included, so each warning is given only
    // once.
    EXPECT_EQ(split_records(h.call("store_load", R"({"notebook":"nb-1"})").data), records);
  }

  // A notebook without a folder, and empty or JSON bodies.
  EXPECT_EQ(split_records(h.call("store_load", R"({"notebook":"nb-9"})").data),
            std::vector<std::string>{R"({"docs":[],"warnings":[]})"});
  EXPECT_EQ(h.call("store_blobs", R"({"notebook":"nb-9"})").data, "");
  // A sha that looks like a path gets the same empty reply as nothing found.
  EXPECT_EQ(h.call("store_get_blob", R"({"notebook":"nb-1","sha":"../x"})").data, "");
  // Bytes after a complete list are ignored. The line below differs: a JSON body has no payload at
  // all, and that is not an empty list.
  EXPECT_EQ(h.call_bytes("store_apply", frame("{}", std::string(4, '\0') + "extra")).data, "null");
  EXPECT_EQ(h.call("store_apply", "{}").text(), "bad arguments: bad effects");
}

// Ids become file and folder names, so path-like or overlong ones must be refused before anything
// touches the disk.
TEST(StoreCommands, BadIdsWriteNothing) {
  for (std::string bad : std::vector<std::string>{"../x", "/etc/passwd", "..", std::string(129, 'a')}) {
    Harness h;
    for (bool as_notebook : {false, true}) {
      auto e = as_notebook ? PersistEffect::append(bad, "d1", {1, 2}) : PersistEffect::append("nb-1", bad, {1, 2});
      // The valid effect for nb-0 stands first on purpose: if effects were checked one at a time
      // while writing, its folder would exist by the time the bad id is met.
      auto a = h.call_bytes("store_apply", frame("{}", effects_bytes({PersistEffect::append("nb-0", "d0", {1}), e})));
      EXPECT_FALSE(a.ok());
      EXPECT_EQ(a.text(), "bad id " + bad);
    }
    // Neither folder exists, so opening the states creates nothing by itself and the refused lists
    // wrote nothing.
    EXPECT_FALSE(fs::exists(h.dir / "notes"));
    EXPECT_FALSE(fs::exists(h.dir / "app"));
  }
}

// A notebook whose folder has vanished must not be started afresh at the old place, which would
// leave its documents spread over two folders.
TEST(StoreCommands, ApplyNeverSplitsANotebook) {
  Harness h;
  ASSERT_TRUE(h.call_bytes("store_apply", frame("{}", effects_bytes({PersistEffect::append("nb-1", "d1", {1})}))).ok());
  // The effects carry no title for nb-1, so its folder gets the general name.
  fs::path folder = h.dir / "notes" / "Notebook";
  ASSERT_TRUE(fs::exists(folder / "notebook.json"));
  // Moved away while the program runs: the next appends fail, nothing new is made.
  Harness later("later");
  // The states open before the folder is moved, so the registry in use still points to the old
  // path.
  later.app.open_states(h.dir / "app", h.dir / "notes");
  fs::rename(folder, h.dir / "moved");
  auto a = later.call_bytes("store_apply", frame("{}", effects_bytes({PersistEffect::append("nb-1", "d1", {2})})));
  EXPECT_FALSE(a.ok());
  EXPECT_EQ(a.text(), folder.string() + " holds no notebook (notebook.json is missing)");
  EXPECT_FALSE(fs::exists(folder));
  // Deleting from a missing folder succeeds, as there is nothing left to remove, and it must not
  // create the folder either.
  EXPECT_TRUE(later.call_bytes("store_apply", frame("{}", effects_bytes({PersistEffect::delete_("nb-1", "d1")}))).ok());
  EXPECT_FALSE(fs::exists(folder));
  // The failing notebook sorts first, so the other one stays unwritten whatever the list's order.
  auto both = later.call_bytes("store_apply", frame("{}", effects_bytes({PersistEffect::append("nb-2", "d1", {3}),
                                                                        PersistEffect::append("nb-1", "d1", {3})})));
  EXPECT_FALSE(both.ok());
  // The whole list fails together: nb-2 is neither registered in memory nor given a folder,
  // although its own effect was valid.
  EXPECT_FALSE(later.app.folders->folders.registry().count("nb-2"));
  EXPECT_TRUE(fs::is_empty(h.dir / "notes"));
}

// Clearing with deleteFolders removes a folder only when nothing foreign is in it. The two
// notebooks differ in just that point.
TEST(StoreCommands, ClearKeepsAUsersFiles) {
  Harness h;
  ASSERT_TRUE(h.call_bytes("store_apply", frame("{}", effects_bytes({PersistEffect::append("nb-1", "d1", {1})}))).ok());
  ASSERT_TRUE(h.call_bytes("store_apply", frame("{}", effects_bytes({PersistEffect::append("nb-2", "d1", {1})}))).ok());
  fs::path kept = h.dir / "notes" / "Notebook";
  // Both notebooks lack a title, so the second one gets a number to keep the folders apart.
  fs::path gone = h.dir / "notes" / "Notebook (2)";
  std::ofstream(kept / "mine.txt") << "keep";
  ASSERT_EQ(h.call("meta_set", R"({"key":"settings","json":"{\"a\":1}"})").data, "null");
  // The file name is the key in hexadecimal, two digits per byte: s is 73, e is 65, t is 74. Any
  // key thus gives a plain file name.
  EXPECT_TRUE(fs::exists(h.dir / "app" / "meta" / "73657474696e6773.json"));

  EXPECT_EQ(h.call("store_clear", R"({"deleteFolders":true})").data, "null");
  // A second clear finds nothing left and still succeeds; deleteFolders may be omitted.
  EXPECT_EQ(h.call("store_clear", R"({})").data, "null");
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(read_file(kept / "mine.txt"), "keep");
  // In the folder that stays, the program's own notebook.json and docs are gone and only the
  // user's file is left.
  EXPECT_FALSE(fs::exists(kept / "notebook.json"));
  EXPECT_FALSE(fs::exists(kept / "docs"));
  EXPECT_EQ(read_file(h.dir / "app" / "notebooks.json"), "{}");
  EXPECT_EQ(h.call("meta_get", R"({"key":"settings"})").data, "null");
}

TEST(StoreCommands, SettingsKeys) {
  Harness h;
  struct Case {
    std::size_t length;
    bool ok;
  };
  // A file name takes two digits per byte plus five for .json, so 125 bytes give 255, the usual
  // limit for a name. Keys of 0 and 201 bytes are refused by the key check itself, while 200
  // passes it and fails only when the file is written.
  for (Case c : {Case{0, false}, Case{1, true}, Case{125, true}, Case{200, false}, Case{201, false}}) {
    std::string key(c.length, 'k');
    // 200 bytes name a 405-byte file, which the file system refuses.
    auto set = h.call("meta_set", json{{"key", key}, {"json", "[1]"}}.dump());
    EXPECT_EQ(set.ok(), c.ok) << c.length << set.data;
    auto got = h.call("meta_get", json{{"key", key}}.dump());
    if (c.ok) {
      EXPECT_EQ(got.text(), "[1]");
    }
    if (c.length == 0 || c.length == 201) {
      EXPECT_EQ(got.text(), "invalid settings key \"" + key + "\"");
      // The key is checked even when no value is given, so leaving out json does not get a bad key
      // accepted.
      EXPECT_FALSE(h.call("meta_set", json{{"key", key}}.dump()).ok());
    }
  }
  // Setting a valid key without a value succeeds although nothing was stored under it, and reading
  // it answers null.
  EXPECT_EQ(h.call("meta_set", R"({"key":"never"})").data, "null");
  EXPECT_EQ(h.call("meta_get", R"({"key":"never"})").data, "null");
  // Seven bytes plus 194 make 201, one too many. The two bytes CC 81 are a single character, so
  // counting characters would give 200 and let the key through: the limit is in bytes. The message
  // shows the key with its control and combining characters escaped.
  std::string odd = std::string("\"\\\t\n\0\xCC\x81", 7) + std::string(194, 'x');
  EXPECT_EQ(h.call("meta_get", json{{"key", odd}}.dump()).text(),
            "invalid settings key \"\\\"\\\\\\t\\n\\0\\u{301}" + std::string(194, 'x') + "\"");
  EXPECT_FALSE(h.call("meta_get", R"({"key":1})").ok());
}

// Replaces the folder dialog with a function and follows its answers through the picking, opening
// and recent-list commands. The steps build on each other, so their order matters.
TEST(FolderCommands, PickersAndRecentList) {
  Harness h;
  std::optional<fs::path> answer;
  bool non_file = false;
  // Captures both variables by reference: the test sets them before a call to decide what the next
  // dialog returns.
  h.app.pick_folder = [&](const app_notes_lib::FolderPick&)
      -> base::Result<std::optional<fs::path>, app_notes_lib::ShellError> {
    if (non_file) return base::Err(app_notes_lib::ShellError::non_file_path());
    return answer;
  };
  fs::create_directories(h.dir / "picked");
  answer = h.dir / "picked";
  EXPECT_EQ(h.call("notebook_pick_location", R"({"dialog":{"title":"Where?"}})").data, "true");
  // Picking a location also creates the notes folder, which a later step opens as a folder without
  // a notebook.
  EXPECT_TRUE(fs::is_directory(h.dir / "notes"));
  non_file = true;
  EXPECT_EQ(h.call("notebook_pick_location").text(), "the dialog returned a non-file path");
  non_file = false;
  // The empty picked folder becomes the notebook's folder.
  ASSERT_TRUE(h.call_bytes("store_apply", frame("{}", effects_bytes({PersistEffect::append("nb-1", "d1", {1})}))).ok());
  // The notebook goes straight into the picked folder and not into a subfolder. The failed dialog
  // in between did not discard the earlier choice.
  EXPECT_TRUE(fs::exists(h.dir / "picked" / "notebook.json"));

  answer.reset();
  // An empty answer means the dialog was cancelled, which gives null and no error.
  EXPECT_EQ(h.call("notebook_open_folder").data, "null");
  answer = h.dir / "notes";
  EXPECT_EQ(h.call("notebook_open_folder").text(), (h.dir / "notes").string() + " holds no notebook (notebook.json is missing)");
  // Neither storing a notebook nor a failed attempt to open one adds to the recent list.
  EXPECT_EQ(h.call("recent_list").json(), json::array());

  answer = h.dir / "picked";
  auto opened = h.call("notebook_open_folder", R"({"dialog":null})");
  ASSERT_TRUE(opened.ok()) << opened.data;
  std::string picked = (h.dir / "picked").string();
  EXPECT_EQ(opened.json(), json::parse(R"({"id":"nb-1","name":"Notebook","path":")" + picked + "\"}"));
  EXPECT_EQ(h.call("recent_list").json()[0]["path"], picked);

  // Only a path on the list is accepted; the notebook's name, though shown there, is not enough.
  EXPECT_EQ(h.call("notebook_open_recent", R"({"path":"Notebook"})").text(), "not a recent notebook: Notebook");
  EXPECT_TRUE(h.call("notebook_open_recent", json{{"path", picked}}.dump()).ok());
  // An unknown notebook is no error and answers null. A known one answers its folder and takes the
  // new name into the recent list.
  EXPECT_EQ(h.call("notebook_touch", R"({"notebook":"nb-9","name":"X"})").data, "null");
  EXPECT_EQ(h.call("notebook_touch", R"({"notebook":"nb-1","name":"Renamed"})").text(), picked);
  EXPECT_EQ(h.call("recent_list").json()[0]["name"], "Renamed");

  fs::remove(h.dir / "picked" / "notebook.json");
  EXPECT_EQ(h.call("notebook_open_recent", json{{"path", picked}}.dump()).text(),
            picked + " holds no notebook (notebook.json is missing)");
  // The failed attempt to reopen has removed the entry, so a folder that no longer holds a
  // notebook isn't offered again.
  EXPECT_EQ(h.call("recent_list").json(), json::array());
}

// Overlaps commands that use the engine, the store, the settings and the folder registry, so that
// locks taken in conflicting orders would be counted or would block a call.
TEST(Commands, ManyAtOnceKeepTheLockOrder) {
  Harness h;
  h.app.pick_folder = [](const app_notes_lib::FolderPick&)
      -> base::Result<std::optional<fs::path>, app_notes_lib::ShellError> { return std::optional<fs::path>(); };
  ASSERT_TRUE(h.ask(R"({"type":"createNotebook","name":"Busy","id":"nb-1","now":1000})").contains("ok"));
  // The count is compared with its value at this point, so faults from earlier would not be blamed
  // on this test.
  auto before = app_notes_lib::lock_order_faults();
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 32; ++i) {
    // With 32 calls and eight cases, each command runs four times. The store_apply calls write to
    // different documents: d1, d9, d17 and d25.
    switch (i % 8) {
      case 0: calls.push_back(h.start("take_persist_effects", "{}", false)); break;
      case 1: calls.push_back(h.start("store_apply", frame("{}", effects_bytes({PersistEffect::append("nb-1", "d" + std::to_string(i), {1})})), true)); break;
      case 2: calls.push_back(h.start("store_load", R"({"notebook":"nb-1"})", false)); break;
      case 3: calls.push_back(h.start("dispatch", R"({"request":"{\"type\":\"listNotebooks\"}"})", false)); break;
      case 4: calls.push_back(h.start("meta_set", R"({"key":"k","json":"1"})", false)); break;
      case 5: calls.push_back(h.start("notebook_touch", R"({"notebook":"nb-1","name":"Busy"})", false)); break;
      case 6: calls.push_back(h.start("store_clear", R"({})", false)); break;
      case 7: calls.push_back(h.start("notebook_pick_location", "{}", false)); break;
    }
  }
  for (auto& c : calls) {
    // Calls that block each other show up here as a failed wait instead of a test that hangs.
    ASSERT_EQ(c.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Only found is checked, because the results depend on the order: store_clear may run before
    // or after a load.
    EXPECT_TRUE(c.get().found);
  }
  EXPECT_EQ(app_notes_lib::lock_order_faults(), before);
}

// An exception from the picker has to become a rejection that carries its text. Without any reply,
// the blocking call in Harness would have nothing to wake it.
TEST(Commands, AThrowingPoolJobRejectsWithItsText) {
  Harness h;
  h.app.pick_folder = [](const app_notes_lib::FolderPick&)
      -> base::Result<std::optional<fs::path>, app_notes_lib::ShellError> { throw std::runtime_error("picker broke"); };
  auto a = h.call("notebook_open_folder");
  EXPECT_FALSE(a.ok());
  EXPECT_NE(a.text().find("picker broke"), std::string::npos) << a.text();
}

}  // namespace
