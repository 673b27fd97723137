// The published vectors of the algorithms the core stands on, in both builds.
#include <cstring>

#include <gtest/gtest.h>

#include "notes_sync/crypto.h"

namespace notes_sync {
namespace {

Bytes h(std::string_view hex) { return *crypto::from_hex(hex); }
// The text must decode to at least N bytes, since exactly N are copied and longer input is cut
// without notice.
template <std::size_t N>
std::array<std::uint8_t, N> a(std::string_view hex) {
  Bytes b = h(hex);
  std::array<std::uint8_t, N> out{};
  std::memcpy(out.data(), b.data(), N);
  return out;
}

TEST(Vectors, Ed25519Rfc8032) {
  struct Case { const char *seed, *pub, *msg, *sig; };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const Case& c : cases) {
    auto keys = crypto::sign_seed_keypair(a<32>(c.seed));
    EXPECT_EQ(crypto::hex(keys.public_key), c.pub);
    Bytes msg = h(c.msg);
    Sig64 sig = crypto::sign_detached(msg, keys.secret_key);
    // Ed25519 signatures are deterministic, so the bytes can be compared and not just verified.
    EXPECT_EQ(crypto::hex(sig), c.sig);
    EXPECT_TRUE(crypto::verify_detached(sig, msg, keys.public_key));
    // A single changed bit must fail verification, which rules out a check that accepts
    // everything.
    sig[0] ^= 1;
    EXPECT_FALSE(crypto::verify_detached(sig, msg, keys.public_key));
  }
}

TEST(Vectors, X25519Rfc7748) {
  auto alice = a<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto bob = a<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(crypto::hex(crypto::x25519_base(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(crypto::hex(crypto::x25519_base(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Alice's secret is combined with the public key computed from Bob's, as each side of a real
  // exchange would do.
  auto shared = crypto::x25519(alice, crypto::x25519_base(bob));
  // The result is optional because some points are refused. Stopping here keeps the next line from
  // reading an empty one.
  ASSERT_TRUE(shared);
  EXPECT_EQ(crypto::hex(*shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // A low-order point gives all zeros, which is refused.
  EXPECT_FALSE(crypto::x25519(alice, Key32{}));
}

TEST(Vectors, XChaCha20Poly1305Draft) {
  std::string_view plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  auto key = a<32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  // 24 bytes is the long nonce of the XChaCha variant. Plain ChaCha20-Poly1305 in its IETF form
  // takes 12.
  auto nonce = a<24>("404142434445464748494a4b4c4d4e4f5051525354555657");
  Bytes aad = h("50515253c0c1c2c3c4c5c6c7");
  Bytes sealed = crypto::aead_seal(key, nonce, aad, as_bytes(plain));
  // The ciphertext is as long as the plaintext, and the last 16 bytes, on their own line, are the
  // tag.
  EXPECT_EQ(crypto::hex(sealed),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c2"
            "16cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c6"
            "8b13b52e"
            "c0875924c1c7987947deafd8780acf49");
  auto opened = crypto::aead_open(key, nonce, aad, sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), plain);
  // Changes the tag only. Opening must then give nothing at all, not the text with a warning.
  sealed.back() ^= 1;
  EXPECT_FALSE(crypto::aead_open(key, nonce, aad, sealed));
}

TEST(Vectors, HkdfRfc5869) {
  Bytes ikm(22, 0x0b);
  // SHA-256 yields 32 bytes per round, so 42 take a second round of which 10 are used. This covers
  // both the chaining of rounds and the final cut.
  EXPECT_EQ(crypto::hex(crypto::hkdf_sha256(h("000102030405060708090a0b0c"), ikm, h("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Salt and info are both left out, which must work as well as passing them.
  EXPECT_EQ(crypto::hex(crypto::hkdf_sha256({}, ikm, {}, 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Vectors, Sha256AndBase64url) {
  EXPECT_EQ(crypto::hex(crypto::sha256(as_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The 16 bits of fbff split into 111110, 111111 and 1111 padded with two zeros: 62, 63 and 60,
  // or -, _ and 8. The first two are where this alphabet differs from plain base64.
  EXPECT_EQ(crypto::base64url(h("fbff")), "-_8");
  EXPECT_EQ(crypto::hex(*crypto::from_base64url("-_8")), "fbff");
  // Padding, the + and / of plain base64, and spaces are all refused. A lone character holds six
  // bits, too few for a byte.
  for (std::string_view bad : {"-_8=", "a", "ab+c", "ab/c", "ab c"}) EXPECT_FALSE(crypto::from_base64url(bad)) << bad;
}

}  // namespace
}  // namespace notes_sync
