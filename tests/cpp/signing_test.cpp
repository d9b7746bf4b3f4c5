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

namespace sg = tessary::signing;
using Kind = sg::SigningError::Kind;

namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// RFC 8032 section 7.1, test 1: the empty message.
const auto kSeed = from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const auto kPublic = from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const auto kSignature = from_hex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");

sg::PrivateKey vector_key() {
  auto key = sg::private_key_from_raw(kSeed);
  EXPECT_TRUE(key.has_value());
  return *key;
}

sg::PublicKey public_of(const sg::PrivateKey& key) { return *sg::public_key(key); }

// Both PEM forms of a key of another algorithm, made by OpenSSL itself.
struct ForeignPem {
  std::string private_pem;
  std::string public_pem;
};

ForeignPem foreign_pem(const char* algorithm) {
  EVP_PKEY* key = std::string_view(algorithm) == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024})
                  : std::string_view(algorithm) == "EC" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                                        : EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm);
  EXPECT_NE(key, nullptr) << algorithm;
  ForeignPem out;
  for (int pub = 0; pub < 2; ++pub) {
    BIO* bio = BIO_new(BIO_s_mem());
    EXPECT_EQ(pub ? PEM_write_bio_PUBKEY(bio, key) : PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    (pub ? out.public_pem : out.private_pem).assign(data, static_cast<std::size_t>(length));
    BIO_free(bio);
  }
  EVP_PKEY_free(key);
  return out;
}

std::string encrypted_pem(const sg::PrivateKey& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  char passphrase[] = "hunter2";
  EXPECT_EQ(PEM_write_bio_PKCS8PrivateKey(bio, key.handle().get(), EVP_aes_256_cbc(), passphrase, 7, nullptr, nullptr), 1);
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
  auto from_raw = sg::public_key_from_raw(kPublic);
  ASSERT_TRUE(from_raw.has_value());
  EXPECT_EQ(sg::verify(*from_raw, {}, kSignature), true);
  EXPECT_EQ(sg::key_id(pub), "ed25519:If4x36FUomFia_hUBG_SJxt77UtqvkWqWId-9H-XIbk");
}

TEST(Ed25519, PemRoundTripsKeepTheKey) {
  auto key = sg::generate();
  ASSERT_TRUE(key.has_value()) << key.error().to_string();
  const sg::PublicKey pub = public_of(*key);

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

TEST(Ed25519, KeyIdsTellKeysApart) {
  const sg::PublicKey a = public_of(*sg::generate());
  const sg::PublicKey b = public_of(*sg::generate());
  EXPECT_NE(sg::key_id(a), sg::key_id(b));
  EXPECT_EQ(sg::key_id(a).size(), 51u);
}

class ForeignKeys : public ::testing::TestWithParam<const char*> {};

TEST_P(ForeignKeys, AreRefusedAsTheWrongType) {
  const ForeignPem pem = foreign_pem(GetParam());
  auto private_key = sg::private_key_from_pem(pem.private_pem);
  ASSERT_FALSE(private_key.has_value());
  EXPECT_EQ(private_key.error(), (sg::SigningError{Kind::WrongKeyType, {}}));
  EXPECT_EQ(private_key.error().to_string(), "not an Ed25519 key");
  auto public_key = sg::public_key_from_pem(pem.public_pem);
  ASSERT_FALSE(public_key.has_value());
  EXPECT_EQ(public_key.error().kind, Kind::WrongKeyType);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, ForeignKeys, ::testing::Values("RSA", "EC", "ED448", "X25519"));

struct BadText {
  const char* name;
  std::string pem;
};

class BadPrivatePem : public ::testing::TestWithParam<BadText> {};

TEST_P(BadPrivatePem, IsAnInvalidKeyWithOpenSslsReason) {
  auto key = sg::private_key_from_pem(GetParam().pem);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().kind, Kind::InvalidKey);
  EXPECT_TRUE(key.error().to_string().starts_with("invalid key: ")) << key.error().to_string();
  EXPECT_GT(key.error().reason.size(), 0u);
  // The queue is left empty for the next caller on this thread.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

std::string private_pem_of_vector() { return std::string(sg::private_key_to_pem(vector_key())->text()); }

std::string with_body_byte_changed(std::string pem) {
  pem[40] = pem[40] == 'A' ? 'B' : 'A';
  return pem;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BadPrivatePem,
    ::testing::Values(BadText{"Empty", ""}, BadText{"Garbage", "not a key at all"},
                      BadText{"NulBytes", std::string(64, '\0')},
                      BadText{"Truncated", private_pem_of_vector().substr(0, 50)},
                      BadText{"BodyChanged", with_body_byte_changed(private_pem_of_vector())},
                      BadText{"NoBody", "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n"},
                      BadText{"PublicKey", *sg::public_key_to_pem(public_of(vector_key()))},
                      // Refused without ever asking for a passphrase.
                      BadText{"Encrypted", encrypted_pem(vector_key())}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ed25519, BadPublicInputsAreInvalidKeys) {
  for (const std::string& pem : {std::string(), std::string("garbage"), private_pem_of_vector()}) {
    auto key = sg::public_key_from_pem(pem);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind, Kind::InvalidKey);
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
  const std::span<const std::uint8_t> whole(signature);
  EXPECT_EQ(sg::verify(pub, bytes_of(message), whole.first(63)), false);
  std::vector<std::uint8_t> longer(signature.begin(), signature.end());
  longer.push_back(0);
  EXPECT_EQ(sg::verify(pub, bytes_of(message), longer), false);
  EXPECT_EQ(sg::verify(public_of(*sg::generate()), bytes_of(message), signature), false);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Keys and signatures cross to and from the openssl command line tool.
class OpensslCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl on PATH";
    dir_ = std::filesystem::temp_directory_path() /
           ("tessary_signing_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  static int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
  static std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static void spill(const std::string& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::path dir_;
};

TEST_F(OpensslCli, TheirKeyOurSignatureTheirCheck) {
  ASSERT_EQ(run("openssl genpkey -algorithm ed25519 -out " + path("key.pem")), 0);
  ASSERT_EQ(run("openssl pkey -in " + path("key.pem") + " -pubout -out " + path("pub.pem")), 0);
  auto key = sg::private_key_from_pem(slurp(path("key.pem")));
  ASSERT_TRUE(key.has_value()) << key.error().to_string();
  EXPECT_EQ(*sg::public_key_to_pem(public_of(*key)), slurp(path("pub.pem")));

  const std::string message = "signed here, checked there";
  const sg::Signature signature = *sg::sign(*key, bytes_of(message));
  spill(path("msg"), message);
  spill(path("sig"), std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
  EXPECT_EQ(run("openssl pkeyutl -verify -pubin -inkey " + path("pub.pem") + " -rawin -in " + path("msg") +
                " -sigfile " + path("sig")),
            0);
}

TEST_F(OpensslCli, OurKeyTheirSignatureOurCheck) {
  const sg::PrivateKey key = *sg::generate();
  spill(path("key.pem"), sg::private_key_to_pem(key)->text());
  const std::string message = "signed there, checked here";
  spill(path("msg"), message);
  ASSERT_EQ(run("openssl pkeyutl -sign -inkey " + path("key.pem") + " -rawin -in " + path("msg") + " -out " + path("sig")), 0);
  const std::string signature = slurp(path("sig"));
  EXPECT_EQ(sg::verify(public_of(key), bytes_of(message), bytes_of(signature)), true);
}
