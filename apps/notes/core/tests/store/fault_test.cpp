// Every system call of the store fails in turn; the batch reports `Io`, and
// retrying it or reopening the folder loses nothing that was applied.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "notes_core/store/folder_store.h"

namespace notes_core::store {
namespace {

namespace fs = std::filesystem;

using effects::Bytes;
using effects::PersistEffect;
using testing::bytes_of;
using testing::TempDir;
using testing::DocState;
using testing::FolderState;
using testing::state_of;

// ShortWrite is not a call of its own: it is a write that puts down half its bytes, so it shares
// the count of Write. Mkdir is left out of the batch sweep and has its own test on create.
enum class Op { Open, Write, ShortWrite, Fsync, Fdatasync, Rename, Unlink, Ftruncate, Mkdir };

const char* op_name(Op op) {
  switch (op) {
    case Op::Open: return "open";
    case Op::Write: return "write";
    case Op::ShortWrite: return "short write";
    case Op::Fsync: return "fsync";
    case Op::Fdatasync: return "fdatasync";
    case Op::Rename: return "rename";
    case Op::Unlink: return "unlink";
    case Op::Ftruncate: return "ftruncate";
    case Op::Mkdir: return "mkdir";
  }
  return "?";
}

// Fails call number `nth` (1-based) of one kind, and records every call.
class FaultySys : public Sys {
 public:
  Op op = Op::Open;
  // Call counts start at 1, so 0 or -1 matches no call and leaves the fault disarmed while calls
  // are still counted and traced.
  int nth = 0;
  int err = EIO;
  // Clearing this map restarts the numbering, which lets a test open a store first and then aim
  // `nth` at the calls of the batch alone.
  std::map<Op, int> calls;
  // Holds calls that are passed on whole, in order, as kind and file name. Opens, mkdirs, failed
  // calls and the halved write leave no entry.
  std::vector<std::string> trace;
  // Maps a descriptor to the file name it was opened with, since write and the syncs get a number
  // and no path. The system reuses numbers after a close, and the next open then overwrites the
  // entry.
  std::map<int, std::string> fd_paths;
  // Goes true once and is not reset, so one object injects at most one fault; whatever the store
  // calls afterwards to clean up or retry reaches the system.
  bool fired = false;

  int open(const char* path, int flags, mode_t mode) override {
    if (hit(Op::Open)) return fail();
    int fd = Sys::open(path, flags, mode);
    // The bare name keeps the random scratch path out of the trace, so tests can compare it with
    // fixed strings. A folder opened for syncing shows up the same way, as "docs".
    if (fd >= 0) fd_paths[fd] = fs::path(path).filename().string();
    return fd;
  }
  ssize_t write(int fd, const void* buf, std::size_t n) override {
    ++calls[Op::Write];
    // A one-byte write cannot be halved into something shorter yet not empty, so it passes whole
    // and the fault stays unfired.
    if (op == Op::ShortWrite && !fired && calls[Op::Write] == nth && n > 1) {
      // Half goes through; the next write fails.
      short_pending_ = true;
      // Of a 6-byte buffer, 3 bytes reach the file and 3 is returned. A caller that then writes
      // the rest meets the failure below, with a partial record already on disk.
      return Sys::write(fd, buf, n / 2);
    }
    // `fired` is set here and not at the halved write, because a short count is no error by
    // itself; the store has to report a failure from this point on.
    if (short_pending_) {
      short_pending_ = false;
      fired = true;
      errno = err;
      return -1;
    }
    if (op == Op::Write && !fired && calls[Op::Write] == nth) return fail();
    trace.push_back("write " + fd_paths[fd]);
    return Sys::write(fd, buf, n);
  }
  int fsync(int fd) override {
    if (hit(Op::Fsync)) return fail();
    trace.push_back("fsync " + fd_paths[fd]);
    return Sys::fsync(fd);
  }
  int fdatasync(int fd) override {
    if (hit(Op::Fdatasync)) return fail();
    trace.push_back("fdatasync " + fd_paths[fd]);
    return Sys::fdatasync(fd);
  }
  int rename(const char* from, const char* to) override {
    if (hit(Op::Rename)) return fail();
    trace.push_back("rename " + fs::path(to).filename().string());
    return Sys::rename(from, to);
  }
  int unlink(const char* path) override {
    if (hit(Op::Unlink)) return fail();
    trace.push_back("unlink " + fs::path(path).filename().string());
    return Sys::unlink(path);
  }
  int ftruncate(int fd, off_t len) override {
    if (hit(Op::Ftruncate)) return fail();
    trace.push_back("ftruncate " + fd_paths[fd]);
    return Sys::ftruncate(fd, len);
  }
  int mkdir(const char* path, mode_t mode) override {
    if (hit(Op::Mkdir)) return fail();
    return Sys::mkdir(path, mode);
  }

 private:
  // Counts the call even when another kind is selected, which is how a clean run learns the number
  // of calls per kind. The match is on one exact number, so calls before and after it go through.
  bool hit(Op o) {
    int n = ++calls[o];
    return op == o && !fired && n == nth;
  }
  // The real call is not made, so a failed rename or unlink leaves the disk as it was. Callers see
  // -1 and errno, as from the system.
  int fail() {
    fired = true;
    errno = err;
    return -1;
  }
  bool short_pending_ = false;
};

// A folder with logs of a, b (b with a torn tail that a fresh store must cut
// before it appends) and a snapshot of c.
void prepare(const fs::path& root) {
  auto s = FolderStore::create(root, "nb", "n");
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->apply({PersistEffect::append("nb", "a", bytes_of("a1")), PersistEffect::append("nb", "b", bytes_of("b1")),
                        PersistEffect::replace("nb", "c", bytes_of("c0"))}));
  // Two bytes are too few for a record's length field, so no reader can take them for a record.
  // They are added past the store, which is gone when this function returns.
  testing::append_raw(root / "docs" / "b.log", {5, 0});
}

// Document a gets an append, a snapshot and another append, so a fault can land between them. The
// snapshot text "a1,a2" is split at the comma by state_of, which makes folding records into a
// snapshot leave the state unchanged.
std::vector<PersistEffect> batch() {
  return {
      PersistEffect::append("nb", "a", bytes_of("a2")),
      PersistEffect::append("nb", "b", bytes_of("b2")),
      PersistEffect::replace("nb", "a", bytes_of("a1,a2")),
      PersistEffect::append("nb", "a", bytes_of("a3")),
      PersistEffect::delete_("nb", "c"),
      PersistEffect::put_blob("nb", effects::blob_id(bytes_of("blob")), bytes_of("blob")),
      PersistEffect::append("nb", "d", bytes_of("d1")),
  };
}

TEST(FolderStoreFaults, EveryCallFailsInTurn) {
  // The counts of a clean run bound the faults worth trying.
  TempDir clean;
  prepare(clean.path() / "nb");
  FaultySys counter;
  counter.nth = -1;
  auto store = FolderStore::open(clean.path() / "nb", counter);
  ASSERT_TRUE(store);
  // Opening makes calls as well; dropping them makes number 1 the first call of the batch, as in
  // the loop below.
  counter.calls.clear();
  ASSERT_TRUE(store->apply(batch()));
  FolderState before;
  {
    // The state before comes from a separate folder, because state_of reads through a store and
    // that read cuts b's torn tail. Done on the clean folder ahead of the batch, it would change
    // the calls being counted.
    TempDir d;
    prepare(d.path() / "nb");
    before = state_of(d.path() / "nb");
  }
  FolderState after = state_of(clean.path() / "nb");
  ASSERT_EQ(after.at("a"), (DocState{"a1", "a2", "a3"}));
  ASSERT_EQ(after.at("b"), (DocState{"b1", "b2"}));
  ASSERT_FALSE(after.count("c"));

  int tried = 0;
  for (Op op : {Op::Open, Op::Write, Op::ShortWrite, Op::Fsync, Op::Fdatasync, Op::Rename, Op::Unlink, Op::Ftruncate}) {
    Op counted = op == Op::ShortWrite ? Op::Write : op;
    {
      for (int nth = 1; nth <= counter.calls[counted]; ++nth) {
        // Alternates two errors, ENOSPC for call 1 and EIO for call 2, so the check on os_error
        // shows that errno is carried through and not replaced by a fixed value.
        int err = nth % 2 ? ENOSPC : EIO;
        SCOPED_TRACE(std::string(op_name(op)) + " #" + std::to_string(nth) + " errno " + std::to_string(err));
        TempDir d;
        fs::path root = d.path() / "nb";
        prepare(root);
        FaultySys sys;
        sys.op = op;
        sys.nth = -1;
        sys.err = err;
        auto s = FolderStore::open(root, sys);
        ASSERT_TRUE(s);
        // Armed only for the batch.
        sys.calls.clear();
        sys.nth = nth;
        auto r = s->apply(batch());
        // A fault that never fired, such as a short write aimed at a one-byte buffer, leaves
        // nothing to check.
        if (!sys.fired) continue;
        ++tried;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), "io");
        EXPECT_EQ(r.error().os_error(), err);
        // Reopened now, each document is as before the batch or as after it.
        FolderState mid = state_of(root);
        for (const auto& [id, st] : mid) {
          bool was = before.count(id) && before.at(id) == st;
          bool will = after.count(id) && after.at(id) == st;
          // Only a has several effects in the batch, so only it may stop halfway: with a1 and a2
          // but not yet a3. A state without a1 would mean that old data was lost.
          bool between = id == "a" && st.count("a1") && !st.count("a3");
          EXPECT_TRUE(was || will || between) << id;
        }
        // The persister retries the whole batch: nothing is lost.
        sys.nth = 0;
        ASSERT_TRUE(s->apply(batch()));
        EXPECT_EQ(state_of(root), after);
      }
    }
  }
  // Without a lower bound the test would also pass if no fault ever fired.
  EXPECT_GT(tried, 10);
}

TEST(FolderStoreFaults, CreateSurvivesFailedMkdir) {
  // The root lacks two levels, x and nb, and docs and blobs come below it, which makes four
  // folders. A number that is not reached is skipped.
  for (int nth = 1; nth <= 4; ++nth) {
    TempDir d;
    FaultySys sys;
    sys.op = Op::Mkdir;
    sys.nth = nth;
    sys.err = ENOSPC;
    fs::path root = d.path() / "x" / "nb";
    auto s = FolderStore::create(root, "nb", "n", sys);
    if (!sys.fired) continue;
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code(), "io");
    // The half-made folder must not count as an existing notebook, or this second create would be
    // refused. The fault has fired, so the same `sys` now lets mkdir through.
    ASSERT_TRUE(FolderStore::create(root, "nb", "n", sys));
  }
}

TEST(FolderStoreFaults, DurableOrder) {
  TempDir d;
  fs::path root = d.path() / "nb";
  FaultySys sys;
  sys.nth = -1;
  auto s = FolderStore::create(root, "nb", "n", sys);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->apply({PersistEffect::append("nb", "p", bytes_of("r1"))}));
  // An append to a log this store wrote: one write, one data sync.
  sys.trace.clear();
  ASSERT_TRUE(s->apply({PersistEffect::append("nb", "p", bytes_of("r2"))}));
  EXPECT_EQ(sys.trace, (std::vector<std::string>{"write p.log", "fdatasync p.log"}));
  sys.trace.clear();
  ASSERT_TRUE(s->apply({PersistEffect::replace("nb", "p", bytes_of("s"))}));
  // The new content is synced before the rename, so the snapshot's name never stands for unsynced
  // bytes. The rename is synced before the log goes, otherwise a crash could lose the records from
  // both files.
  EXPECT_EQ(sys.trace, (std::vector<std::string>{"write p.tmp", "fsync p.tmp", "rename p.snapshot", "fsync docs",
                                                 "unlink p.log", "fsync docs"}));
  // A new log's folder entry is synced before success.
  sys.trace.clear();
  ASSERT_TRUE(s->apply({PersistEffect::append("nb", "q", bytes_of("r"))}));
  EXPECT_EQ(sys.trace, (std::vector<std::string>{"write q.log", "fdatasync q.log", "fsync docs"}));
  // A burst syncs each log once, after its last record; a snapshot waits
  // for the records before it. The new p.log's entry is synced last.
  sys.trace.clear();
  // The replace above removed p.log, so t1 creates it anew. q gets three writes here but one data
  // sync, after r4, while p must be synced before its snapshot is written.
  ASSERT_TRUE(s->apply({PersistEffect::append("nb", "q", bytes_of("r2")), PersistEffect::append("nb", "p", bytes_of("t1")),
                        PersistEffect::append("nb", "q", bytes_of("r3")), PersistEffect::append("nb", "p", bytes_of("t2")),
                        PersistEffect::replace("nb", "p", bytes_of("s2")), PersistEffect::append("nb", "q", bytes_of("r4"))}));
  EXPECT_EQ(sys.trace, (std::vector<std::string>{"write q.log", "write p.log", "write q.log", "write p.log",
                                                 "fdatasync p.log", "write p.tmp", "fsync p.tmp", "rename p.snapshot",
                                                 "fsync docs", "unlink p.log", "fsync docs", "write q.log",
                                                 "fdatasync q.log", "fsync docs"}));
  EXPECT_EQ(state_of(root).at("q"), (DocState{"r", "r2", "r3", "r4"}));
}

// A log whose one sync fails loses the whole burst (a log the burst made
// goes), the other log keeps its own, and a retry completes both.
TEST(FolderStoreFaults, FailedSyncDropsTheBurst) {
  TempDir d;
  fs::path root = d.path() / "nb";
  auto s = FolderStore::create(root, "nb", "n");
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->apply({PersistEffect::append("nb", "p", bytes_of("p1"))}));
  const std::vector<PersistEffect> burst{PersistEffect::append("nb", "p", bytes_of("p2")),
                                         PersistEffect::append("nb", "q", bytes_of("q1")),
                                         PersistEffect::append("nb", "p", bytes_of("p3"))};
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    TempDir d2;
    fs::path root2 = d2.path() / "nb";
    // Both rounds start from a copy of the same folder, in which p holds p1 and q does not exist.
    fs::copy(root, root2, fs::copy_options::recursive);
    FaultySys faulty;
    faulty.nth = -1;
    auto s2 = FolderStore::open(root2, faulty);
    ASSERT_TRUE(s2);
    faulty.op = Op::Fdatasync;
    faulty.calls.clear();
    faulty.nth = nth;
    auto r = s2->apply(burst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "io");
    FolderState mid = state_of(root2);
    if (nth == 1) {
      // One sync covers p2 and p3, so neither may stay when it fails; q's sync still runs and q1
      // is kept.
      EXPECT_EQ(mid.at("p"), (DocState{"p1"}));
      EXPECT_EQ(mid.at("q"), (DocState{"q1"}));
    } else {
      EXPECT_EQ(mid.at("p"), (DocState{"p1", "p2", "p3"}));
      EXPECT_FALSE(mid.count("q"));
    }
    faulty.nth = 0;
    ASSERT_TRUE(s2->apply(burst));
    // After the first round q1 has been applied twice; the set holds it once.
    EXPECT_EQ(state_of(root2), (FolderState{{"p", {"p1", "p2", "p3"}}, {"q", {"q1"}}}));
  }
}

}  // namespace
}  // namespace notes_core::store
