// A child applies a long script of effects to a real folder and reports each
// step whose apply returned; the parent kills it at random moments and
// reopens the folder, which must hold the last reported step's state or the
// next one's. NOTES_CRASH_KILLS raises the number of kills.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include "fixture.h"
#include "notes_core/store/folder_store.h"

namespace notes_core::store {
namespace {

namespace fs = std::filesystem;

using effects::PersistEffect;
using testing::bytes_of;
using testing::DocState;
using testing::FolderState;
using testing::state_of;
using testing::TempDir;

// states and snapshots have one entry more than steps, since entry 0 is the folder before any
// step.
struct Script {
  std::vector<std::vector<PersistEffect>> steps;
  // states[k]: the folder after k steps; snapshots[k]: what its snapshot
  // files hold then.
  std::vector<FolderState> states;
  // An append changes only states; a replace copies the document's state here, and a delete
  // removes it from both.
  std::vector<FolderState> snapshots;
};

Script make_script(std::uint32_t seed, std::size_t steps) {
  std::mt19937 rng(seed);
  Script s;
  FolderState st;
  FolderState snaps;
  s.states.push_back(st);
  s.snapshots.push_back(snaps);
  for (std::size_t k = 0; k < steps; ++k) {
    std::vector<PersistEffect> batch;
    std::set<int> used;
    int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) {
      int d = static_cast<int>(rng() % 5);
      // One effect per document in a step, so a kill inside the step can leave each document only
      // as before or as after it. A repeated draw is skipped, and the first always counts, so no
      // batch is empty.
      if (!used.insert(d).second) continue;
      std::string id = "d" + std::to_string(d);
      unsigned roll = rng() % 100;
      if (roll < 65) {
        std::string token = "s" + std::to_string(k) + id;
        // Some records are large, so that kills land inside writes; the
        // model keeps their short name.
        std::string written = roll < 10 ? token + std::string(20000, 'x') : token;
        batch.push_back(PersistEffect::append("nb", id, bytes_of(written)));
        st[id].insert(token);
      } else if (roll < 85) {
        // Joins all records so far with commas, such as s1d0,s4d0. Every seventh step adds
        // padding, so that kills can land inside snapshot writes too.
        std::string snap;
        for (const auto& t : st[id]) snap += (snap.empty() ? "" : ",") + t;
        snap += std::string(k % 7 == 0 ? 20000 : 0, 'x');
        batch.push_back(PersistEffect::replace("nb", id, bytes_of(snap)));
        // A replaced document exists even without records: an empty set, which doc_in tells apart
        // from an absent one.
        st[id];
        snaps[id] = st[id];
      } else if (roll < 90) {
        batch.push_back(PersistEffect::delete_("nb", id));
        st.erase(id);
        snaps.erase(id);
      } else {
        auto bytes = bytes_of("blob " + std::to_string(k));
        std::string bid = effects::blob_id(bytes);
        batch.push_back(PersistEffect::put_blob("nb", bid, bytes));
        // Only the blob's presence is tracked, so its set stays empty.
        st["blob:" + bid] = {};
      }
    }
    s.steps.push_back(std::move(batch));
    s.states.push_back(st);
    s.snapshots.push_back(snaps);
  }
  return s;
}

// Drops the padding of large records and snapshots.
FolderState short_names(FolderState f) {
  for (auto& [id, st] : f) {
    DocState out;
    for (const auto& t : st) {
      // Names use only s, d and digits, so the first x starts the padding: s12d3xxx becomes s12d3.
      // A piece that is all padding, from the snapshot of an empty document, disappears.
      std::string name = t.substr(0, t.find('x'));
      if (!name.empty()) out.insert(name);
    }
    st = std::move(out);
  }
  return f;
}

std::optional<DocState> doc_in(const FolderState& f, const std::string& id) {
  auto it = f.find(id);
  if (it == f.end()) return std::nullopt;
  return it->second;
}

// Reads the folder back before applying anything, then continues at from. Each failure has its own
// exit code, and _exit keeps the forked copy from running the parent's exit handlers or flushing
// its buffers.
[[noreturn]] void run_child(const fs::path& root, const Script& script, std::size_t from, int out) {
  auto s = FolderStore::open(root);
  if (!s || !s->read_docs()) _exit(3);
  for (std::size_t k = from; k < script.steps.size(); ++k) {
    if (!s->apply(script.steps[k])) _exit(4);
    // Sends the number of finished steps, and only after apply has returned. The direct write
    // leaves nothing in a user-space buffer for the kill to lose.
    auto done = static_cast<std::uint32_t>(k + 1);
    if (::write(out, &done, sizeof done) != sizeof done) _exit(5);
  }
  _exit(0);
}

TEST(FolderStoreCrash, KilledChildLeavesAReadableFolder) {
  int kills = 200;
  if (const char* env = std::getenv("NOTES_CRASH_KILLS")) kills = std::max(1, std::atoi(env));
  Script script = make_script(42, 3000);
  TempDir dir;
  fs::path root = dir.path() / "nb";
  ASSERT_TRUE(FolderStore::create(root, "nb", "crash"));
  std::mt19937 rng(7);
  std::size_t from = 0;
  std::size_t observed_next = 0;
  // Bounds the kill loop on slow machines; the check on done_kills at the end makes sure that
  // enough of them still happened.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int done_kills = 0;
  for (; done_kills < kills && from < script.steps.size(); ++done_kills) {
    if (std::chrono::steady_clock::now() > deadline) break;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      run_child(root, script, from, fds[1]);
    }
    ::close(fds[1]);
    // Waits 2 to 42 ms, so kills fall at varying points of opening, reading and applying.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 40000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that exited by itself must have reached the end of the script; any other code is a
    // failed step or open.
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << "child failed";
    }
    // With no report, the folder is still expected at from or one step on. The parent closed its
    // write end, so the loop ends once the dead child's reports are read.
    std::size_t last = from;
    std::uint32_t v = 0;
    while (::read(fds[0], &v, sizeof v) == sizeof v) last = v;
    ::close(fds[0]);
    FolderState now = short_names(state_of(root));
    std::size_t next = std::min(last + 1, script.steps.size());
    const FolderState& a = script.states[last];
    const FolderState& b = script.states[next];
    bool all_next = true;
    std::set<std::string> ids;
    for (const FolderState* f : std::vector<const FolderState*>{&now, &a, &b}) {
      for (const auto& [id, st] : *f) ids.insert(id);
    }
    // Documents are judged one by one, because a step cut short may have reached some of them and
    // not others.
    for (const auto& id : ids) {
      auto got = doc_in(now, id);
      bool ok_a = got == doc_in(a, id);
      bool ok_b = got == doc_in(b, id);
      // A delete cut short leaves the document's older snapshot.
      if (!ok_a && !ok_b && !doc_in(b, id) && got == doc_in(short_names(script.snapshots[last]), id)) ok_a = true;
      auto show = [](const std::optional<DocState>& d) {
        if (!d) return std::string("absent");
        std::string out;
        for (const auto& t : *d) out += t + " ";
        return out;
      };
      ASSERT_TRUE(ok_a || ok_b) << "kill " << done_kills << " after step " << last << ", doc " << id << "\n got "
                                << show(got) << "\n step " << show(doc_in(a, id)) << "\n next " << show(doc_in(b, id));
      if (!ok_b) all_next = false;
    }
    // Counts kills where the whole step was on disk but its report had not arrived.
    if (all_next && next > last) ++observed_next;
    // A step that was applied but not reported runs again in the next child, so its effects have
    // to bear repeating.
    from = last;
  }
  // Fails if the deadline or the end of the script came before 50 kills, or before all of them
  // when fewer were asked for.
  EXPECT_GE(done_kills, std::min(kills, 50));
  // The children got well into the script.
  EXPECT_GT(from, static_cast<std::size_t>(done_kills / 2));
  RecordProperty("kills", done_kills);
  RecordProperty("steps", static_cast<int>(from));
  RecordProperty("next_step_states", static_cast<int>(observed_next));
  std::printf("crash test: %d kills, %zu steps, %zu folders already in the next step's state\n", done_kills, from,
              observed_next);
}

}  // namespace
}  // namespace notes_core::store
