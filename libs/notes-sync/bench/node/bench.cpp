// The pairs of ../sync_bench.cpp for the WebAssembly build under node (no
// Google Benchmark there): a plain timing loop per case.
#include <sodium.h>

#include <chrono>
#include <cstdio>

#include "../../fuzz/devices.h"

namespace {

using notes_sync::Bytes;
using Clock = std::chrono::steady_clock;

// Calls f once untimed as a warm-up, then repeats it until half a second has passed and returns
// the mean. At least one call is timed, so the division is never by zero.
template <class F>
double seconds_per_op(F&& f) {
  f();
  int n = 0;
  auto start = Clock::now();
  double elapsed = 0;
  do {
    f();
    ++n;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < 0.5);
  return elapsed / n;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  notes_sync::fuzz::Devices d;
  // A small and a large update, since fixed costs such as signatures weigh more on the small one.
  for (std::size_t size : {std::size_t{1024}, std::size_t{524288}}) {
    Bytes update(size, 0x5a);
    double core = seconds_per_op([&] {
      Bytes env = *d.owner.seal_doc(d.nb, "page-1", 0, update);
      Bytes frame;
      base::compact::Writer w(frame);
      w.write_variant(6);
      w.write_u64(1);
      w.write_bytes(env);
      (void)d.member.handle(d.nb, frame, notes_sync::fuzz::kNow);
      // Stops the run if the update did not arrive, so a refused frame cannot pass for a fast one.
      if (d.member.take_payload().size() != size) std::abort();
    });
    unsigned char key[32] = {1}, nonce[24] = {2}, pk[32], sk[64], sig[64], digest[32];
    crypto_sign_keypair(pk, sk);
    // The ciphertext is 16 bytes longer than the plaintext, for the authentication tag.
    Bytes cipher(size + 16), opened(size);
    double sodium = seconds_per_op([&] {
      unsigned long long n = 0;
      crypto_aead_xchacha20poly1305_ietf_encrypt(cipher.data(), &n, update.data(), size, nullptr, 0, nullptr, nonce,
                                                 key);
      crypto_sign_detached(sig, nullptr, cipher.data(), cipher.size(), sk);
      crypto_hash_sha256(digest, cipher.data(), cipher.size());
      if (crypto_sign_verify_detached(sig, cipher.data(), cipher.size(), pk) != 0 ||
          crypto_aead_xchacha20poly1305_ietf_decrypt(opened.data(), &n, nullptr, cipher.data(), cipher.size(),
                                                     nullptr, 0, nonce, key) != 0)
        std::abort();
    });
    // Seconds become microseconds, and bytes per second become units of 1e6: 524288 bytes in 1 ms
    // print as 524.3 MB/s. A ratio above 1 means the core is slower than the bare primitives.
    std::printf("BM_SealOpen/%zu %.1f us %.1f MB/s | BM_SodiumSealOpen/%zu %.1f us %.1f MB/s | ratio %.2f\n", size,
                core * 1e6, size / core / 1e6, size, sodium * 1e6, size / sodium / 1e6, core / sodium);
  }
  return 0;
}
