#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "signing/ed25519.hpp"
#include "test_support.hpp"

namespace sg = tessary::signing;
using Kind = sg::SigningError::Kind;
using support::bytes_of;

namespace {

// RFC 8032 section 7.1, test 1: the empty message.
const auto kSeed = support::from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const auto kPublic = support::from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const auto kSignature = support::from_hex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");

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

}  // namespace

TEST(Ed25519, Rfc8032VectorOne) {
  const sg::PrivateKey key = vector_key();
  const sg::PublicKey pub = public_of(key);
  EXPECT_EQ(std::vector<std::uint8_t>(pub.raw().begin(), pub.raw().end()), kPublic);
  auto signature = sg::sign(key, {});
  ASSERT_TRUE(signature.has_value()) << signature.error().to_string();
  EXPECT_EQ(std::vector<std::uint8_t>(signature->begin(), signature->end()), kSignature);
  EXPECT_EQ(sg::verify(pub, {}, kSignature), true);
  // The same key reached from its raw public bytes.
  EXPECT_EQ(sg::verify(sg::public_key_from_raw(kPublic).value(), {}, kSignature), true);
  EXPECT_EQ(sg::key_id(pub), "ed25519:If4x36FUomFia_hUBG_SJxt77UtqvkWqWId-9H-XIbk");
}

TEST(Ed25519, PemRoundTripsKeepTheKey) {
  auto key = sg::generate();
  ASSERT_TRUE(key.has_value()) << key.error().to_string();
  const sg::PublicKey pub = public_of(*key);
  // Key ids tell keys apart.
  EXPECT_NE(sg::key_id(pub), sg::key_id(public_of(vector_key())));

  auto private_pem = sg::private_key_to_pem(*key);
  ASSERT_TRUE(private_pem.has_value());
  EXPECT_TRUE(private_pem->text().starts_with("-----BEGIN PRIVATE KEY-----\n"));
  auto reread = sg::private_key_from_pem(private_pem->text());
  ASSERT_TRUE(reread.has_value()) << reread.error().to_string();
  // Ed25519 signing is deterministic: the same key signs the same message alike.
  EXPECT_EQ(*sg::sign(*reread, bytes_of("receipt")), *sg::sign(*key, bytes_of("receipt")));
  EXPECT_EQ(sg::private_key_to_pem(*reread)->text(), private_pem->text());

  auto public_pem = sg::public_key_to_pem(pub);
  ASSERT_TRUE(public_pem.has_value());
  EXPECT_TRUE(public_pem->starts_with("-----BEGIN PUBLIC KEY-----\n"));
  auto reread_pub = sg::public_key_from_pem(*public_pem);
  ASSERT_TRUE(reread_pub.has_value()) << reread_pub.error().to_string();
  EXPECT_EQ(reread_pub->raw(), pub.raw());
  EXPECT_EQ(sg::key_id(*reread_pub), sg::key_id(pub));
  EXPECT_EQ(sg::public_key_to_pem(*reread_pub), public_pem);
}

// Every refusal leaves OpenSSL's error queue empty for the next caller on this thread.
TEST(Ed25519, KeysOfOtherAlgorithmsAreTheWrongType) {
  for (const char* algorithm : {"RSA", "EC", "ED448", "X25519"}) {
    EVP_PKEY* key = std::string_view(algorithm) == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024})
                    : std::string_view(algorithm) == "EC" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                                          : EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm);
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
    auto key = sg::private_key_from_pem(pem);
    ASSERT_FALSE(key.has_value()) << pem;
    EXPECT_EQ(key.error().kind, Kind::InvalidKey) << pem;
    EXPECT_TRUE(key.error().to_string().starts_with("invalid key: ")) << key.error().to_string();
    EXPECT_GT(key.error().reason.size(), 0u) << pem;
    EXPECT_EQ(ERR_peek_error(), 0u) << pem;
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
  EXPECT_EQ(sg::verify(pub, bytes_of(message), std::span<const std::uint8_t>(signature).first(63)), false);
  std::vector<std::uint8_t> longer(signature.begin(), signature.end());
  longer.push_back(0);
  EXPECT_EQ(sg::verify(pub, bytes_of(message), longer), false);
  EXPECT_EQ(sg::verify(public_of(*sg::generate()), bytes_of(message), signature), false);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Keys and signatures cross to and from the openssl command line tool.
class OpensslCli : public support::ScratchDir {
 protected:
  void SetUp() override {
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl on PATH";
  }
  std::string path(const char* name) const { return root_ + "/" + name; }
  static int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
};

TEST_F(OpensslCli, KeysAndSignaturesCrossBothWays) {
  ASSERT_EQ(run("openssl genpkey -algorithm ed25519 -out " + path("key.pem")), 0);
  ASSERT_EQ(run("openssl pkey -in " + path("key.pem") + " -pubout -out " + path("pub.pem")), 0);
  auto key = sg::private_key_from_pem(support::read_file(path("key.pem")));
  ASSERT_TRUE(key.has_value()) << key.error().to_string();
  EXPECT_EQ(*sg::public_key_to_pem(public_of(*key)), support::read_file(path("pub.pem")));
  const sg::Signature signature = *sg::sign(*key, bytes_of("signed here, checked there"));
  write("msg", "signed here, checked there");
  write("sig", std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
  EXPECT_EQ(run("openssl pkeyutl -verify -pubin -inkey " + path("pub.pem") + " -rawin -in " + path("msg") + " -sigfile " + path("sig")), 0);

  // Our key, their signature, our check.
  const sg::PrivateKey ours = *sg::generate();
  write("ours.pem", sg::private_key_to_pem(ours)->text());
  ASSERT_EQ(run("openssl pkeyutl -sign -inkey " + path("ours.pem") + " -rawin -in " + path("msg") + " -out " + path("their.sig")), 0);
  EXPECT_EQ(sg::verify(public_of(ours), bytes_of("signed here, checked there"), bytes_of(support::read_file(path("their.sig")))), true);
}
