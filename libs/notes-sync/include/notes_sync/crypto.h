#pragma once
// The published algorithms, all through libsodium, and the one random source
// of the core.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace notes_sync {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;
using Nonce24 = std::array<std::uint8_t, 24>;
using Sig64 = std::array<std::uint8_t, 64>;

namespace crypto {

// Every random byte of the core comes from here.
void random_bytes(std::span<std::uint8_t> out);
template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> a;
  random_bytes(a);
  return a;
}
// Tests: from now on the bytes are a fixed stream of `seed`, equal in both
// builds; nullopt returns to the system source.
void seed_random(std::optional<std::uint64_t> seed);

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
// RFC 5869.
Bytes hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                  std::span<const std::uint8_t> info, std::size_t length);
Key32 hkdf32(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
             std::span<const std::uint8_t> info);

struct SignKeys {
  Key32 public_key;
  std::array<std::uint8_t, 64> secret_key;
};
SignKeys sign_seed_keypair(const Key32& seed);
Sig64 sign_detached(std::span<const std::uint8_t> message, const std::array<std::uint8_t, 64>& secret_key);
bool verify_detached(const Sig64& sig, std::span<const std::uint8_t> message, const Key32& public_key);

Key32 x25519_base(const Key32& secret);
// nullopt when the result is all zeros (a low-order point).
std::optional<Key32> x25519(const Key32& secret, const Key32& public_key);

// XChaCha20-Poly1305 (IETF); the ciphertext carries its 16-byte tag.
Bytes aead_seal(const Key32& key, const Nonce24& nonce, std::span<const std::uint8_t> aad,
                std::span<const std::uint8_t> plain);
std::optional<Bytes> aead_open(const Key32& key, const Nonce24& nonce, std::span<const std::uint8_t> aad,
                               std::span<const std::uint8_t> cipher);

std::string base64url(std::span<const std::uint8_t> data);
std::optional<Bytes> from_base64url(std::string_view text);

std::string hex(std::span<const std::uint8_t> data);
std::optional<Bytes> from_hex(std::string_view text);

}  // namespace crypto

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Appends to a byte buffer.
inline void put(Bytes& out, std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
inline void put(Bytes& out, std::string_view s) { put(out, as_bytes(s)); }
inline void put_be32(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_be64(Bytes& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline std::uint32_t get_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint64_t get_be64(const std::uint8_t* p) {
  return (std::uint64_t{get_be32(p)} << 32) | get_be32(p + 4);
}

}  // namespace notes_sync
