// The `lz4` command-line tool as an independent peer of our frames.
#ifndef __EMSCRIPTEN__
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "block_test_util.h"

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

// Gives each test a scratch directory, a block of 800 entries and that block's uncompressed
// payload, which is what the tool's input and output are compared with.
class Lz4Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp at once with dir_ still empty. TearDown runs all the same, and its
    // check for an empty path keeps it from removing anything.
    if (std::system("lz4 --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "lz4 tool not installed";
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("kv-lz4-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    BlockBuilder b(1 << 16);
    for (int i = 0; i < 800; ++i) {
      ASSERT_TRUE(b.add(K("entry/" + std::to_string(10000 + i)), K("value " + std::to_string(i % 17))));
    }
    block_ = std::move(b).build();
    std::vector<std::uint8_t> plain;
    ASSERT_EQ(block_->encode(plain, CompressionType::None), CompressionType::None);
    // Drops the four checksum bytes that encode appends, leaving the payload alone.
    payload_.assign(plain.begin(), plain.end() - 4);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    // The stream closes when the function returns, so the bytes are on disk before the tool is
    // started.
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::uint8_t> read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  int run(const std::string& cmd) { return std::system(cmd.c_str()); }

  fs::path dir_;
  BlockPtr block_;
  std::vector<std::uint8_t> payload_;
};

TEST_F(Lz4Peer, FramesFromTheToolDecode) {
  write(dir_ / "payload", payload_);
  // The tool writes a content checksum; also try linked blocks and small ones.
  for (const char* flags : {"", "-BD -B4", "-9 --content-size"}) {
    const fs::path out = dir_ / "payload.lz4";
    // The output name is the same for each set of flags; -f lets the tool overwrite the previous
    // round's file.
    ASSERT_EQ(run("lz4 -q -f " + std::string(flags) + " " + (dir_ / "payload").string() + " " + out.string()), 0);
    std::vector<std::uint8_t> stored = read(out);
    ASSERT_FALSE(stored.empty());
    // A stored block is a frame followed by its checksum, so the tool's bare frame needs one
    // before try_decode can strip it.
    utils::put_u32_le(stored, utils::checksum(std::span<const std::uint8_t>(stored)));
    auto decoded = Block::try_decode(Bytes::from_bytes(stored), false, block_->first_key(), CompressionType::LZ4);
    ASSERT_TRUE(decoded.has_value()) << flags << ": " << decoded.error().to_string();
    BlockIter a(block_), b(*decoded);
    std::size_t n = 0;
    // Going on while either side has an entry makes a missing or extra entry fail the assertion
    // inside; stopping at the shorter side would hide it.
    for (auto x = a.next(), y = b.next(); x || y; x = a.next(), y = b.next(), ++n) {
      ASSERT_TRUE(x && y);
      EXPECT_EQ(S(x->key), S(y->key));
      EXPECT_EQ(S(x->value), S(y->value));
    }
    EXPECT_EQ(n, 800u);
  }
}

TEST_F(Lz4Peer, TheToolDecodesOurFrames) {
  std::vector<std::uint8_t> stored;
  ASSERT_EQ(block_->encode(stored, CompressionType::LZ4), CompressionType::LZ4);
  stored.resize(stored.size() - 4);  // our checksum is not part of the frame
  write(dir_ / "ours.lz4", stored);
  ASSERT_EQ(run("lz4 -q -d -f " + (dir_ / "ours.lz4").string() + " " + (dir_ / "plain").string()), 0);
  EXPECT_EQ(read(dir_ / "plain"), payload_);
  // A large value as well, past one 64 KiB frame block.
  BlockBuilder big(4096);
  std::string value;
  // 7919 shares no factor with 1,000, so each run of 1,000 steps yields every number from 0 to 999
  // once, 2,890 digits. Thirty runs make 86,700 bytes, above both the budget and 65,536.
  for (int i = 0; i < 30000; ++i) value += std::to_string(i * 7919 % 1000);
  ASSERT_TRUE(big.add(K("big"), K(value)));
  std::vector<std::uint8_t> large;
  ASSERT_EQ(std::move(big).build()->encode(large, CompressionType::LZ4), CompressionType::LZ4);
  large.resize(large.size() - 4);
  write(dir_ / "large.lz4", large);
  ASSERT_EQ(run("lz4 -q -d -f " + (dir_ / "large.lz4").string() + " " + (dir_ / "large").string()), 0);
  const auto back = read(dir_ / "large");
  // A large block's payload is the value alone, without key, offsets or count, so the tool's
  // output must equal the value.
  EXPECT_EQ(std::string(back.begin(), back.end()), value);
}

}  // namespace
#endif
