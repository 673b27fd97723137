#include "mavo_kv_store/compress.h"

#include <lz4frame.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "base/panic.h"
#include "mavo_kv_store/utils.h"

namespace mavo_kv_store {

std::uint32_t utils::checksum(Slice bytes) {
  return XXH32(bytes.data(), bytes.size(), kChecksumSeed);
}

namespace compress {

base::Result<CompressionType, Error> compression_type_from_u8(std::uint8_t byte) {
  if (byte == 0) return CompressionType::None;
  if (byte == 1) return CompressionType::LZ4;
  return base::Err(decode_error("Invalid compression type: " + std::to_string(byte)));
}

std::string_view debug_name(CompressionType t) {
  return t == CompressionType::LZ4 ? "LZ4" : "None";
}

namespace {

LZ4F_preferences_t frame_preferences() {
  LZ4F_preferences_t prefs{};
  // liblz4 links blocks by default; every block of ours stands alone.
  prefs.frameInfo.blockMode = LZ4F_blockIndependent;
  prefs.frameInfo.blockSizeID = LZ4F_max64KB;
  prefs.frameInfo.contentChecksumFlag = LZ4F_noContentChecksum;
  prefs.frameInfo.blockChecksumFlag = LZ4F_noBlockChecksum;
  prefs.frameInfo.contentSize = 0;
  prefs.frameInfo.dictID = 0;
  return prefs;
}

// One decompression context per thread. liblz4's reset leaves some of a
// frame's state behind (the remaining content size of a frame that stopped
// part way), so a context is kept only after a decode that ended on a frame
// boundary; after an error or a stop inside a frame it is freed, and the
// next decode starts from a new one.
struct ThreadDctx {
  LZ4F_dctx* ctx = nullptr;
  ~ThreadDctx() {
    if (ctx != nullptr) LZ4F_freeDecompressionContext(ctx);
  }
};

class DctxLease {
 public:
  DctxLease() {
    thread_local ThreadDctx slot;
    // While the thread's context is lent out, a decode makes its own.
    if (slot.ctx != nullptr) {
      slot_ = &slot;
      ctx_ = slot.ctx;
      slot.ctx = nullptr;
      return;
    }
    if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx_, LZ4F_VERSION))) {
      ctx_ = nullptr;
      base::panic("cannot create an LZ4 decompression context");
    }
    slot_ = &slot;
  }
  ~DctxLease() {
    if (clean_ && slot_->ctx == nullptr) {
      slot_->ctx = ctx_;
    } else {
      LZ4F_freeDecompressionContext(ctx_);
    }
  }
  DctxLease(const DctxLease&) = delete;
  DctxLease& operator=(const DctxLease&) = delete;
  LZ4F_dctx* get() const { return ctx_; }
  // The last frame ended where it should: the context may serve again.
  void keep() { clean_ = true; }

 private:
  ThreadDctx* slot_ = nullptr;
  LZ4F_dctx* ctx_ = nullptr;
  bool clean_ = false;
};

Error frame_error(std::string what) { return decode_error("LZ4 frame: " + what); }

}  // namespace

void compress(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes,
              CompressionType type) {
  if (type == CompressionType::None) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return;
  }
  const LZ4F_preferences_t prefs = frame_preferences();
  const std::size_t start = out.size();
  const std::size_t bound = LZ4F_compressFrameBound(bytes.size(), &prefs);
  out.resize(start + bound);
  const std::size_t n =
      LZ4F_compressFrame(out.data() + start, bound, bytes.data(), bytes.size(), &prefs);
  // Only a too small destination can fail, and the bound rules that out.
  BASE_ASSERT(!LZ4F_isError(n), "LZ4 frame compression failed");
  out.resize(start + n);
}

base::Result<Bytes, Error> decompress_to_bytes(std::span<const std::uint8_t> stored,
                                               CompressionType type, std::size_t limit) {
  if (type == CompressionType::None) return Bytes::from_bytes(stored);
  DctxLease lease;
  LZ4F_dctx* ctx = lease.get();
  // Grow the output as the frame inflates, never past limit + 1 bytes: one
  // byte beyond the limit is enough to know the frame is too large.
  std::size_t cap = std::min(limit + 1, std::max<std::size_t>(stored.size() * 4, 4096));
  auto chunk = std::make_shared<base::BytesChunk>(cap);
  std::size_t produced = 0;
  std::size_t consumed = 0;
  std::size_t hint = 1;
  while (consumed < stored.size() || hint != 0) {
    if (produced == cap) {
      if (cap == limit + 1) break;
      cap = std::min(limit + 1, cap * 2);
      auto bigger = std::make_shared<base::BytesChunk>(cap);
      std::memcpy(bigger->data(), chunk->data(), produced);
      chunk = std::move(bigger);
    }
    std::size_t dst = cap - produced;
    std::size_t src = stored.size() - consumed;
    hint = LZ4F_decompress(ctx, chunk->data() + produced, &dst, stored.data() + consumed, &src, nullptr);
    if (LZ4F_isError(hint)) return base::Err(frame_error(LZ4F_getErrorName(hint)));
    produced += dst;
    consumed += src;
    if (produced > limit) break;
    if (src == 0 && dst == 0) break;  // no progress: input ran out inside a frame
  }
  if (produced > limit) {
    return base::Err(frame_error("inflates past " + std::to_string(limit) + " bytes"));
  }
  if (hint != 0) return base::Err(frame_error("truncated frame"));
  lease.keep();
  chunk->set_len(produced);
  return Bytes(std::move(chunk), 0, static_cast<std::uint32_t>(produced));
}

base::Result<void, Error> decompress(std::vector<std::uint8_t>& out,
                                     std::span<const std::uint8_t> stored,
                                     CompressionType type, std::size_t limit) {
  if (type == CompressionType::None) {
    out.insert(out.end(), stored.begin(), stored.end());
    return {};
  }
  BASE_TRY(plain, decompress_to_bytes(stored, type, limit));
  out.insert(out.end(), plain.bytes().begin(), plain.bytes().end());
  return {};
}

}  // namespace compress
}  // namespace mavo_kv_store
