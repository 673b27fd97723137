// Sealing a document and opening its "deliver" on a second device, beside
// the same primitives called on libsodium directly: AEAD both ways, one
// Ed25519 signature and its verification, SHA-256 of the signed bytes.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include "../fuzz/devices.h"

namespace {

using notes_sync::Bytes;

// Wraps a sealed envelope the way the receiving core reads it: variant 6, a 64-bit number, then
// the envelope bytes. The writes must keep this order.
Bytes deliver(const Bytes& env) {
  Bytes out;
  base::compact::Writer w(out);
  w.write_variant(6);
  w.write_u64(1);
  w.write_bytes(env);
  return out;
}

// The devices are set up before the loop, so pairing is not timed. Each pass seals on the owner,
// hands the frame to the member and takes the payload out, whose size shows whether the envelope
// was accepted.
void BM_SealOpen(benchmark::State& state) {
  notes_sync::fuzz::Devices d;
  Bytes update(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    Bytes env = *d.owner.seal_doc(d.nb, "page-1", 0, update);
    std::string ev = d.member.handle(d.nb, deliver(env), notes_sync::fuzz::kNow);
    Bytes payload = d.member.take_payload();
    benchmark::DoNotOptimize(ev);
    if (payload.size() != update.size()) state.SkipWithError("not delivered");
  }
  // Counts the update once per pass, although it is both sealed and opened.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SodiumSealOpen(benchmark::State& state) {
  // A second call to sodium_init returns 1, so only a negative value is a failure.
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  Bytes plain(static_cast<std::size_t>(state.range(0)), 0x5a);
  unsigned char key[32] = {1}, nonce[24] = {2}, pk[32], sk[64], sig[64], digest[32];
  crypto_sign_keypair(pk, sk);
  Bytes cipher(plain.size() + 16), opened(plain.size());
  for (auto _ : state) {
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(cipher.data(), &n, plain.data(), plain.size(), nullptr, 0, nullptr,
                                               nonce, key);
    crypto_sign_detached(sig, nullptr, cipher.data(), cipher.size(), sk);
    crypto_hash_sha256(digest, cipher.data(), cipher.size());
    // Decryption runs only after the signature has been verified.
    if (crypto_sign_verify_detached(sig, cipher.data(), cipher.size(), pk) != 0 ||
        crypto_aead_xchacha20poly1305_ietf_decrypt(opened.data(), &n, nullptr, cipher.data(), cipher.size(), nullptr,
                                                   0, nonce, key) != 0)
      state.SkipWithError("refused");
    // Nothing else reads the digest; this keeps the hashing from being optimized away.
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The argument is the update size in bytes, read through range(0); both benchmarks need the same
// sizes to be comparable.
BENCHMARK(BM_SealOpen)->Arg(1024)->Arg(524288);
BENCHMARK(BM_SodiumSealOpen)->Arg(1024)->Arg(524288);

}  // namespace

BENCHMARK_MAIN();
