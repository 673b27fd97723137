// The notebook store and the settings, over the folder registry. Each body
// holds the registry's lock for its file work and releases it before the
// reply is built or another lock is taken.
#include <cerrno>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app_notes_lib/commands.h"

namespace app_notes_lib::cmd {

using desktop_shell::InvocationPtr;
using notes_core::effects::Bytes;

namespace {

constexpr std::string_view kDeviceKeysFile = "device-keys.hex";

// A view without a copy, valid only while the bytes live and stay unchanged.
std::string_view chars(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The first record of "store_load"'s reply.
std::string load_head(const std::vector<std::string>& ids, const std::vector<notes_core::effects::LoadWarning>& warnings) {
  nlohmann::ordered_json head{{"docs", nlohmann::json::array()}, {"warnings", nlohmann::json::array()}};
  for (const auto& id : ids) head["docs"].push_back(id);
  for (const auto& w : warnings) head["warnings"].push_back(w.to_json());
  return head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Takes two locks one after the other, never nested: the notebook names are copied under the notes
// lock, then the effects are applied under the folders lock using that copy. A rename between the
// two is therefore not seen.
void store_apply(App& app, const InvocationPtr& inv) {
  // Both body kinds are accepted; either way the encoded effects are read from the payload.
  auto framed = args<NoArgs>(inv->body_is_bytes() ? Body::bytes(inv->body()) : Body::json(inv->body()));
  if (!framed) return reject(inv, framed.error());
  const std::string& p = framed->payload;
  auto effects = notes_core::effects::decode_effects({reinterpret_cast<const std::uint8_t*>(p.data()), p.size()});
  if (!effects) return reject(inv, ShellError::bad_args("bad effects"));
  // The transparent comparison lets the lookup below use a string_view without building a string.
  std::map<std::string, std::string, std::less<>> names;
  {
    StateLock lock(app.notes.mutex, Held::Notes);
    for (auto& nb : app.notes.host->list_notebooks()) names.emplace(nb.id, nb.info.name);
  }
  FolderResult<void> applied;
  {
    StateLock lock(app.folders->mutex, Held::Folders);
    // An id without a known name gives an empty optional, leaving apply to deal with it.
    applied = app.folders->folders.apply(std::move(*effects), [&names](std::string_view id) -> std::optional<std::string> {
      auto it = names.find(id);
      if (it == names.end()) return std::nullopt;
      return it->second;
    });
  }
  if (!applied) return reject_folder(inv, applied.error());
  inv->resolve_json("null");
}

// Replies with a head record followed by the document records. Space for the head is reserved in
// front, so that in the usual case the document bytes need not be moved.
void store_load(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto notebook = a->text("notebook");
  if (!notebook) return;
  // The files are read straight into the reply, after room for the head
  // record as it reads when no document is left out and none warns.
  std::string reply;
  // Stays 0 when the notebook has no store. The reply then takes the second branch below and
  // consists of a head with empty lists.
  std::size_t room = 0;
  notes_core::store::ReadRecords read;
  {
    StateLock lock(app.folders->mutex, Held::Folders);
    if (auto* s = app.folders->folders.store(*notebook)) {
      auto listing = s->list_docs();
      if (!listing) return reject_folder(inv, FolderError::core(std::move(listing.error())));
      std::vector<std::string> ids;
      ids.reserve(listing->docs.size());
      for (const auto& d : listing->docs) ids.push_back(d.id);
      // Four bytes for the record's prefix plus the head. For one document "a" the head is
      // {"docs":["a"],"warnings":[]}, 28 bytes, so room is 32.
      room = 4 + load_head(ids, {}).size();
      // The zero bytes are placeholders; read_docs_into is given the reply with this space already
      // in front.
      reply.assign(room, '\0');
      auto r = s->read_docs_into(*listing, reply);
      if (!r) return reject_folder(inv, FolderError::core(std::move(r.error())));
      read = std::move(*r);
    }
  }
  std::string head = load_head(read.ids, read.warnings);
  // Comparing lengths is enough, because the actual head is written in either branch. If it fits
  // exactly, it replaces the placeholder in place.
  if (4 + head.size() == room) {
    std::string first;
    first.reserve(room);
    if (auto pushed = push_record(first, head); !pushed) return reject(inv, pushed.error());
    reply.replace(0, room, first);
  } else {
    std::string whole;
    // The head differs in length, for instance after a warning, so the reply is rebuilt: new head
    // first, then everything behind the reserved space.
    whole.reserve(4 + head.size() + reply.size() - room);
    if (auto pushed = push_record(whole, head); !pushed) return reject(inv, pushed.error());
    whole.append(reply, room);
    reply = std::move(whole);
  }
  inv->resolve_bytes(std::move(reply));
}

// The blobs are moved out of the registry call under the lock, and the records are built from them
// after its release.
void store_blobs(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto notebook = a->text("notebook");
  if (!notebook) return;
  FolderResult<std::vector<Bytes>> blobs;
  {
    StateLock lock(app.folders->mutex, Held::Folders);
    blobs = app.folders->folders.blobs(*notebook);
  }
  if (!blobs) return reject_folder(inv, blobs.error());
  resolve_records(inv, *blobs);
}

// An unknown notebook and a failed lookup are not rejected: both answer with empty bytes, just as
// an empty blob would.
void store_get_blob(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto notebook = a->text("notebook");
  if (!notebook) return;
  auto sha = a->text("sha");
  if (!sha) return;
  Bytes blob;
  {
    StateLock lock(app.folders->mutex, Held::Folders);
    if (auto* s = app.folders->folders.store(*notebook)) {
      if (auto r = s->get_blob(*sha)) blob = std::move(*r);
    }
  }
  inv->resolve_bytes(std::string(chars(blob)));
}

void store_forget(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto notebook = a->text("notebook");
  if (!notebook) return;
  FolderResult<void> r;
  {
    StateLock lock(app.folders->mutex, Held::Folders);
    r = app.folders->folders.forget(*notebook);
  }
  if (!r) return reject_folder(inv, r.error());
  inv->resolve_json("null");
}

// Clears in a fixed order: folders, recent list, device secret, key file. The first reported
// failure ends the command, so later steps are left undone while earlier ones stay done; a folder
// error, for example, leaves the recent list untouched.
void store_clear(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto delete_folders = a->bool_or_null("deleteFolders");
  if (!delete_folders) return;
  FolderResult<void> cleared;
  {
    StateLock lock(app.folders->mutex, Held::Folders);
    // Folders are deleted only on an explicit true; a null flag counts as false and merely forgets
    // them.
    cleared = delete_folders->value_or(false) ? app.folders->folders.delete_all() : app.folders->folders.forget_all();
  }
  if (!cleared) return reject_folder(inv, cleared.error());
  {
    // The folders lock was released with the block above, so the session lock is not nested inside
    // it.
    StateLock lock(app.session->mutex, Held::Session);
    auto list = app.session->session.recent();
    if (!list) return reject(inv, ShellError::recent(list.error()));
    for (const auto& entry : *list) {
      auto removed = app.session->session.remove_recent(entry.key());
      if (!removed) return reject(inv, ShellError::recent(removed.error()));
    }
  }
  // The secret store's device keys belong to the sharing commands; the
  // file form is removed here.
  if (app.device_secret.remove) app.device_secret.remove();
  // A key file that does not exist is fine, so clearing twice does not fail here.
  if (::unlink((app.app_dir / kDeviceKeysFile).c_str()) != 0 && errno != ENOENT) {
    return reject(inv, ShellError::io(std::error_code(errno, std::generic_category()).message()));
  }
  inv->resolve_json("null");
}

// Only the paths are sent, in registry order; the ids are dropped.
void store_folders(App& app, const InvocationPtr& inv) {
  nlohmann::json paths = nlohmann::json::array();
  {
    StateLock lock(app.folders->mutex, Held::Folders);
    for (const auto& [id, path] : app.folders->folders.registry()) paths.push_back(path_text(path));
  }
  inv->resolve_json(paths.dump());
}

// A key without a value is no error and is answered with null. A stored value goes out through
// json_text, as the ping text does.
void meta_get(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto key = a->text("key");
  if (!key) return;
  FolderResult<std::optional<std::string>> r;
  {
    StateLock lock(app.folders->mutex, Held::Folders);
    r = app.folders->folders.meta_get(*key);
  }
  if (!r) return reject_folder(inv, r.error());
  inv->resolve_json(*r ? json_text(**r) : "null");
}

void meta_set(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto key = a->text("key");
  if (!key) return;
  // The outer check is for a bad argument; a null value passes it and is handed to the registry as
  // an empty optional.
  auto json = a->text_or_null("json");
  if (!json) return;
  FolderResult<void> r;
  {
    StateLock lock(app.folders->mutex, Held::Folders);
    r = app.folders->folders.meta_set(*key, *json);
  }
  if (!r) return reject_folder(inv, r.error());
  inv->resolve_json("null");
}

}  // namespace app_notes_lib::cmd
