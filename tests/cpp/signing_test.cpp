#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>
#include <utility>
#include <vector>

#include "signing/ed25519.hpp"
#include "test_support.hpp"

namespace sg = tessary::signing;
using Kind = sg::SigningError::Kind;
using support::bytes_of;

namespace {

// RFC 8032 section 7.1, test 1.
const auto kSeed = support::from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const auto kPublic = support::from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

sg::PrivateKey vector_key() { return sg::private_key_from_raw(kSeed).value(); }

sg::PublicKey public_of(const sg::PrivateKey& key) { return *sg::public_key(key); }

// The PEM text OpenSSL writes for `key`: its public key, or its PKCS#8 private
// key, encrypted under a passphrase if one is given.
std::string pem_of(EVP_PKEY* key, bool pub, const EVP_CIPHER* cipher = nullptr) {
  BIO* bio = BIO_new(BIO_s_mem());
  char passphrase[] = "hunter2";
  EXPECT_EQ(pub ? PEM_write_bio_PUBKEY(bio, key) : PEM_write_bio_PKCS8PrivateKey(bio, key, cipher, passphrase, 7, nullptr, nullptr), 1);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

// The SubjectPublicKeyInfo PEM of any 32 bytes, as a key file would hold them.
std::string spki_pem(const std::vector<std::uint8_t>& raw) {
  std::vector<std::uint8_t> der = support::from_hex("302a300506032b6570032100");
  der.insert(der.end(), raw.begin(), raw.end());
  std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
  base64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der.data(), static_cast<int>(der.size())));
  return "-----BEGIN PUBLIC KEY-----\n" + base64 + "\n-----END PUBLIC KEY-----\n";
}

}  // namespace

// The vector's signature, its verification and its key id, PEM round trips,
// and keys and signatures crossing to and from an independent implementation,
// are the Python tests'; here the key made from a raw seed.
TEST(Ed25519, RawSeedGivesTheVectorsPublicKey) {
  const sg::PublicKey pub = public_of(vector_key());
  EXPECT_EQ(std::vector<std::uint8_t>(pub.raw().begin(), pub.raw().end()), kPublic);
}

// Every refusal leaves OpenSSL's error queue empty for the next caller on this thread.
TEST(Ed25519, KeysOfOtherAlgorithmsAreTheWrongType) {
  const std::pair<const char*, EVP_PKEY*> keys[] = {{"RSA", EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024})},
      {"EC", EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")}, {"ED448", EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448")},
      {"X25519", EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")}};
  for (const auto& [algorithm, key] : keys) {
    ASSERT_NE(key, nullptr) << algorithm;
    auto private_key = sg::private_key_from_pem(pem_of(key, false));
    auto public_key = sg::public_key_from_pem(pem_of(key, true));
    EVP_PKEY_free(key);
    ASSERT_FALSE(private_key.has_value() || public_key.has_value()) << algorithm;
    EXPECT_EQ(private_key.error(), (sg::SigningError{Kind::WrongKeyType, {}})) << algorithm;
    EXPECT_EQ(private_key.error().to_string(), "not an Ed25519 key");
    EXPECT_EQ(public_key.error().kind, Kind::WrongKeyType) << algorithm;
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

TEST(Ed25519, BadInputsAreInvalidKeysWithOpenSslsReason) {
  const std::string good = std::string(sg::private_key_to_pem(vector_key())->text());
  std::string body_changed = good;
  body_changed[40] = body_changed[40] == 'A' ? 'B' : 'A';
  const std::string public_pem = *sg::public_key_to_pem(public_of(vector_key()));
  // The encrypted one is refused without ever asking for a passphrase.
  for (const std::string& pem : {std::string(), std::string("not a key at all"), std::string(64, '\0'), good.substr(0, 50),
                                 body_changed, std::string("-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n"),
                                 public_pem, pem_of(vector_key().handle().get(), false, EVP_aes_256_cbc())}) {
    // That every refusal gives a reason and leaves no OpenSSL error queued is the key fuzz target's.
    EXPECT_EQ(support::error_text(sg::private_key_from_pem(pem)).substr(0, 13), "invalid key: ") << pem;
  }
  for (const std::string& pem : {std::string(), std::string("garbage"), good}) {
    EXPECT_EQ(sg::public_key_from_pem(pem).error().kind, Kind::InvalidKey) << pem;
  }
  for (std::size_t size : {0u, 31u, 33u, 64u}) {
    EXPECT_EQ(sg::public_key_from_raw(std::vector<std::uint8_t>(size, 1)).error().kind, Kind::InvalidKey);
    EXPECT_EQ(sg::private_key_from_raw(std::vector<std::uint8_t>(size, 1)).error().kind, Kind::InvalidKey);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Ed25519, AnyChangeBreaksTheSignature) {
  const sg::PrivateKey key = *sg::generate();
  const sg::PublicKey pub = public_of(key);
  const std::string message = "a receipt body of some length";
  const sg::Signature signature = *sg::sign(key, bytes_of(message));
  ASSERT_EQ(sg::verify(pub, bytes_of(message), signature), true);

  for (std::size_t bit = 0; bit < message.size() * 8; bit += 7) {
    std::string changed = message;
    changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
    EXPECT_EQ(sg::verify(pub, bytes_of(changed), signature), false) << "message bit " << bit;
  }
  for (std::size_t bit = 0; bit < signature.size() * 8; ++bit) {
    sg::Signature changed = signature;
    changed[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
    EXPECT_EQ(sg::verify(pub, bytes_of(message), changed), false) << "signature bit " << bit;
  }
  EXPECT_EQ(sg::verify(public_of(*sg::generate()), bytes_of(message), signature), false);
  EXPECT_EQ(ERR_peek_error(), 0u);
}


// With a small-order key, R = identity and S = 0 verify every message; a y
// at or past p is another spelling of a key. Both are refused as raw bytes
// and in a PEM file; the neighbours of the boundaries still load.
TEST(Ed25519, SmallOrderAndNonCanonicalPublicKeysAreRefused) {
  const std::string ff = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", zeros(62, '0');
  const std::pair<std::string, const char*> cases[] = {
      {"01" + zeros, "small-order"}, {"ec" + ff + "7f", "small-order"}, {"00" + zeros, "small-order"},
      {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", "small-order"},
      {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", "small-order"},
      {"ed" + ff + "7f", "non-canonical"},  // p, another spelling of y = 0
      {"ee" + ff + "7f", "non-canonical"},  // p + 1, of the identity
      {"ff" + ff + "7f", "non-canonical"},
      {"eb" + ff + "7f", nullptr},  // p - 2
      {"02" + zeros, nullptr}, {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", nullptr},
  };
  for (const auto& [hex, refused] : cases) {
    auto flipped = support::from_hex(hex);
    flipped[31] ^= 0x80;  // the sign bit of x
    for (const auto& bytes : {support::from_hex(hex), flipped}) {
      for (const auto& key : {sg::public_key_from_raw(bytes), sg::public_key_from_pem(spki_pem(bytes))}) {
        ASSERT_EQ(key.has_value(), refused == nullptr) << hex;
        if (key) continue;
        EXPECT_EQ(key.error().kind, Kind::InvalidKey) << hex;
        EXPECT_NE(key.error().reason.find(refused), std::string::npos) << hex << ": " << key.error().reason;
      }
    }
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// OpenSSL reads the first PUBLIC KEY block it finds and ignores the rest, so
// a file with text around its key must be refused, not half read.
TEST(Ed25519, PublicKeyPemHoldsOneBlockAndOnlyWhitespaceAround) {
  const std::string pem = *sg::public_key_to_pem(public_of(vector_key()));
  const std::string other = *sg::public_key_to_pem(public_of(*sg::generate()));
  for (const std::string& text : {pem, "\r\n\n" + pem + "\r\n\n \t"}) {
    ASSERT_TRUE(sg::public_key_from_pem(text).has_value()) << text;
  }
  const std::string comment_block = "-----BEGIN COMMENT-----\nAAAA\n-----END COMMENT-----\n";
  for (const std::string& text : {pem + other, pem + "trailing", "note\n" + pem, comment_block + pem}) {
    EXPECT_EQ(sg::public_key_from_pem(text).error().kind, Kind::InvalidKey) << text;
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}
