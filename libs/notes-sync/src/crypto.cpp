/*
 * Wraps libsodium primitives behind fixed-size arrays, spans and byte vectors. Functions that
 * enter libsodium pass through ensure_init first, directly or by way of hmac_sha256, so callers
 * need no setup call. Key derivation is layered: hkdf32 calls hkdf_sha256, which builds its output
 * from repeated hmac_sha256 calls. Input that fails to decode, authenticate or give a usable
 * shared secret comes back as an empty optional, while a failed initialisation or an oversized
 * HKDF request trips an assertion. The only state kept between calls is the optional seed that
 * switches random_bytes to a repeatable stream.
 */
#include "notes_sync/crypto.h"

#include <cstring>

#include <sodium.h>

#include "base/panic.h"

namespace notes_sync::crypto {

namespace {

void ensure_init() {
  // The function-local static runs sodium_init once, even with concurrent first callers. A result
  // of 1 means already initialised, so only negative values count as failure.
  static const bool ok = sodium_init() >= 0;
  BASE_ASSERT(ok, "libsodium could not be initialised");
}

// While on is set, output depends only on seed, counter and the requested length; counter numbers
// the calls made since the last seeding.
struct Seeded {
  bool on = false;
  std::uint64_t seed = 0;
  std::uint64_t counter = 0;
};
Seeded& seeded() {
  static Seeded s;
  return s;
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
  ensure_init();
  Seeded& s = seeded();
  if (!s.on) {
    randombytes_buf(out.data(), out.size());
    return;
  }
  // One deterministic stream per call: seed and call number as the key.
  std::uint8_t key[randombytes_SEEDBYTES] = {};
  // Both numbers go in little-endian, which keeps the stream the same on any host: seed 0x0102
  // gives key[0] = 2 and key[1] = 1. The counter fills bytes 8 to 15 and the rest stay zero.
  for (int i = 0; i < 8; ++i) {
    key[i] = static_cast<std::uint8_t>(s.seed >> (8 * i));
    key[8 + i] = static_cast<std::uint8_t>(s.counter >> (8 * i));
  }
  // Without this step, two calls of equal length under one seed would return identical bytes.
  ++s.counter;
  randombytes_buf_deterministic(out.data(), out.size(), key);
}

// Restarting the counter makes the same seed replay the same sequence of calls; nullopt returns
// random_bytes to the system generator.
void seed_random(std::optional<std::uint64_t> seed) {
  Seeded& s = seeded();
  s.on = seed.has_value();
  s.seed = seed.value_or(0);
  s.counter = 0;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  ensure_init();
  std::array<std::uint8_t, 32> out;
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  ensure_init();
  // The multi-part interface is used because it accepts a key of any length, which hkdf_sha256
  // needs for its salt.
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, data.data(), data.size());
  std::array<std::uint8_t, 32> out;
  crypto_auth_hmacsha256_final(&st, out.data());
  // The state is derived from the key, so it is wiped with a call the compiler will not optimise
  // away.
  sodium_memzero(&st, sizeof st);
  return out;
}

Bytes hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                  std::span<const std::uint8_t> info, std::size_t length) {
  // The block number is a single byte starting at 1, which limits the output to 255 blocks of 32
  // bytes.
  BASE_ASSERT(length <= 255 * 32, "hkdf output too long");
  std::array<std::uint8_t, 32> zero{};
  auto prk = hmac_sha256(salt.empty() ? std::span<const std::uint8_t>(zero) : salt, ikm);
  Bytes out;
  out.reserve(length);
  Bytes block;
  std::array<std::uint8_t, 32> t{};
  // Each block is the HMAC of the previous block, info and the block number. For length 40, block
  // 1 gives 32 bytes and block 2 gives the last 8; length 0 skips the loop and returns empty.
  for (std::uint8_t i = 1; out.size() < length; ++i) {
    block.clear();
    if (i > 1) put(block, t);
    put(block, info);
    block.push_back(i);
    t = hmac_sha256(prk, block);
    std::size_t take = std::min<std::size_t>(32, length - out.size());
    out.insert(out.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(take));
  }
  sodium_memzero(prk.data(), prk.size());
  return out;
}

Key32 hkdf32(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
             std::span<const std::uint8_t> info) {
  Bytes b = hkdf_sha256(salt, ikm, info, 32);
  Key32 k;
  std::memcpy(k.data(), b.data(), 32);
  return k;
}

SignKeys sign_seed_keypair(const Key32& seed) {
  ensure_init();
  SignKeys k;
  crypto_sign_seed_keypair(k.public_key.data(), k.secret_key.data(), seed.data());
  return k;
}

// The 64-byte secret key is the form sign_seed_keypair produces, not the 32-byte seed.
Sig64 sign_detached(std::span<const std::uint8_t> message, const std::array<std::uint8_t, 64>& secret_key) {
  ensure_init();
  Sig64 sig;
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_key.data());
  return sig;
}

bool verify_detached(const Sig64& sig, std::span<const std::uint8_t> message, const Key32& public_key) {
  ensure_init();
  return crypto_sign_verify_detached(sig.data(), message.data(), message.size(), public_key.data()) == 0;
}

Key32 x25519_base(const Key32& secret) {
  ensure_init();
  Key32 out;
  crypto_scalarmult_base(out.data(), secret.data());
  return out;
}

std::optional<Key32> x25519(const Key32& secret, const Key32& public_key) {
  ensure_init();
  Key32 out;
  // libsodium reports failure when the shared result would be all zeros, as happens with low-order
  // public keys, so callers must handle nullopt.
  if (crypto_scalarmult(out.data(), secret.data(), public_key.data()) != 0) return std::nullopt;
  return out;
}

Bytes aead_seal(const Key32& key, const Nonce24& nonce, std::span<const std::uint8_t> aad,
                std::span<const std::uint8_t> plain) {
  ensure_init();
  Bytes out(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &n, plain.data(), plain.size(), aad.data(), aad.size(),
                                             nullptr, nonce.data(), key.data());
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<Bytes> aead_open(const Key32& key, const Nonce24& nonce, std::span<const std::uint8_t> aad,
                               std::span<const std::uint8_t> cipher) {
  ensure_init();
  // Anything shorter than the tag would make the unsigned subtraction below wrap to a huge size.
  if (cipher.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) return std::nullopt;
  Bytes out(cipher.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long n = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &n, nullptr, cipher.data(), cipher.size(), aad.data(),
                                                 aad.size(), nonce.data(), key.data()) != 0)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string base64url(std::span<const std::uint8_t> data) {
  ensure_init();
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The encoded length includes a terminating NUL, which the resize below drops: one input byte
  // ends up as two characters.
  std::string out(sodium_base64_encoded_len(data.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), kVariant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<Bytes> from_base64url(std::string_view text) {
  ensure_init();
  Bytes out(text.size() * 3 / 4 + 3);
  std::size_t n = 0;
  const char* end = nullptr;
  // With an end pointer supplied, decoding stops at the first invalid character and can still
  // succeed, so end must also be compared with the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(n);
  return out;
}

std::string hex(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::optional<Bytes> from_hex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // The even-length check above keeps i + 1 in range. For "2f", hi is 2 and lo is 15, giving 47.
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace notes_sync::crypto
