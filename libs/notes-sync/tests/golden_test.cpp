// Frozen bytes of every format, made with a seeded random source: the
// native and the WebAssembly build must write exactly these.
//
// VELKORA_UPDATE_GOLDEN=1 rewrites golden.txt and the fuzz seeds.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sync_fixture.h"

namespace notes_sync::testing {
namespace {

// Adjacent string literals are joined here, so VELKORA_SOURCE_DIR must expand to a quoted literal.
// The frozen files are read from and written to the source tree.
const std::string kDir = VELKORA_SOURCE_DIR "/libs/notes-sync";

// The name is the key of a line in golden.txt and also the seed's file name, so it may hold no
// space or path separator.
struct Artefact {
  std::string name;
  Bytes bytes;
  // The fuzz target it seeds, if any.
  std::string seeds;
};

// Plays one session between two cores and keeps the bytes at each step. The calls draw from one
// seeded stream, so adding, removing or moving one that uses randomness shifts the bytes of later
// artefacts too.
std::vector<Artefact> make() {
  crypto::seed_random(72);
  std::vector<Artefact> out;
  auto add = [&](std::string name, Bytes b, std::string seeds = {}) {
    out.push_back({std::move(name), std::move(b), std::move(seeds)});
  };
  SyncCore a, b;
  Bytes ka = a.device_create(), kb = b.device_create();
  ok(a.device_load(ka));
  ok(b.device_load(kb));
  add("device_keys", ka);
  add("device_keys_member", kb);
  auto made = ok(a.share_create("nb-local", "Alice"));
  std::string nb = Json::parse(made.json)["notebook"];
  add("genesis", made.genesis, "envelope");
  add("genesis_body", ok(Envelope::parse(made.genesis)).body, "member_list");
  Json inv = Json::parse(ok(a.invite_create(nb, "edit", "relay.example", kNow)));
  std::string fragment = inv["fragment"];
  add("invite_fragment", bytes_of(fragment), "join_start");
  Json joined = Json::parse(ok(b.join_start(fragment, kNow)));
  // Saved between join_start and admission, so it freezes the book of a device that is still
  // joining. book_member below is the same device's book after it has become a member.
  add("joining_book", ok(b.book_save(nb)), "book_load");
  Bytes request = ok(b.join_request(nb, "Bob", kNow));
  add("join_request", request, "envelope");
  (void)a.handle(nb, relay::join(request), kNow);
  // Needs the request handled just above. The new member list comes first and the key wrap second,
  // and both go into the subscribed frame that makes b a member.
  auto admitted = ok(a.admit(nb, inv["inviteId"].get<std::string>()));
  add("member_list", admitted.at(0), "envelope");
  add("key_wrap", admitted.at(1), "envelope");
  Bytes subscribed = relay::subscribed(nb, {made.genesis, admitted[0]}, {admitted[1]}, {}, {{std::string(32, '0'), 4}});
  add("subscribed_frame", subscribed, "handle_joining");
  (void)b.handle(nb, subscribed, kNow);
  Bytes update = ok(a.seal_doc(nb, "nb-local", 0, bytes_of("update")));
  add("update", update, "envelope");
  add("deliver_frame", relay::deliver(3, update), "handle_member");
  Bytes snapshot = ok(b.seal_doc(nb, "page-1", 9, bytes_of("snapshot")));
  add("snapshot", snapshot, "envelope");
  // The id is the hash of the very bytes sealed below. A receiver refuses a blob whose content
  // does not match its id.
  std::string sha = crypto::hex(crypto::sha256(as_bytes("blob")));
  Bytes blob = ok(a.seal_blob(nb, sha, bytes_of("blob")));
  add("blob", blob, "envelope");
  add("blob_frame", relay::blob(blob), "handle_member");
  Bytes presence = ok(a.seal_presence(nb, bytes_of("cursor")));
  add("presence", presence, "envelope");
  add("presence_frame", relay::presence(presence), "handle_member");
  add("book_owner", ok(a.book_save(nb)), "book_load");
  add("book_member", ok(b.book_save(nb)), "book_load");
  (void)a.handle(nb, relay::challenge(), kNow);
  add("subscribe", ok(a.subscribe(nb, R"([["00000000000000000000000000000000", 0], ["0123456789abcdef0123456789abcdef", 12]])")));
  add("publish", a.publish(7, update));
  add("fetch_blob", ok(a.fetch_blob(nb, sha)));
  add("stop_sharing", ok(a.stop_sharing(nb, kNow)));
  // Ends the seeding, so tests that run later in this process do not draw from the fixed stream.
  crypto::seed_random(std::nullopt);
  return out;
}

TEST(Golden, BytesOfEveryFormat) {
  auto artefacts = make();
  std::ostringstream text;
  for (const Artefact& a : artefacts) text << a.name << ' ' << crypto::hex(a.bytes) << '\n';
  const std::string path = kDir + "/tests/golden.txt";
  // Only the variable's presence counts, so a value of 0 rewrites as well. The comparison below
  // still runs, against the file just written.
  if (std::getenv("VELKORA_UPDATE_GOLDEN")) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // file is read back.
    std::ofstream(path) << text.str();
    namespace fs = std::filesystem;
    for (const Artefact& a : artefacts) {
      if (a.seeds.empty()) continue;
      fs::path dir = kDir + "/fuzz/seeds/notes-sync-" + a.seeds;
      fs::create_directories(dir);
      std::ofstream(dir / a.name, std::ios::binary)
          .write(reinterpret_cast<const char*>(a.bytes.data()), static_cast<std::streamsize>(a.bytes.size()));
    }
  }
  // A file that cannot be opened leaves the frozen text empty, and the first artefact is then
  // reported as missing.
  std::ifstream in(path);
  std::stringstream frozen;
  frozen << in.rdbuf();
  // Line by line, so a difference names its format.
  std::istringstream want(frozen.str()), got(text.str());
  std::string w, g;
  while (std::getline(got, g)) {
    // Stops at the first missing line, while differing lines are all reported. Lines are paired by
    // position, so an artefact inserted in the middle makes each later line differ.
    ASSERT_TRUE(std::getline(want, w)) << "missing: " << g.substr(0, g.find(' '));
    EXPECT_EQ(g, w);
  }
  EXPECT_FALSE(std::getline(want, w)) << "extra: " << w;
}

// Two runs in one process must agree, which fails if a step uses unseeded randomness or state left
// over from the run before.
TEST(Golden, SeededRandomnessIsReproducible) {
  auto first = make();
  auto second = make();
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].bytes, second[i].bytes) << first[i].name;
}

}  // namespace
}  // namespace notes_sync::testing
