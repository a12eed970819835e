#define OPENSSL_SUPPRESS_DEPRECATED

#include "support/Interpose.h"
#include "support/Streams.h"
#include "support/Thrown.h"

#include <norvcrypto/Crypto.h>
#include <norvcrypto/Hasher.h>
#include <norvcrypto/KeyFactory.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace {

bool s_publicFails = false;
bool s_privateFails = false;
bool s_privateKeyUnreadable = false;
int s_rsaAlive = 0;
int s_requestedBits = 0;
unsigned long s_requestedExponent = 0;

/// Runs when a structure is really freed, whoever shared it.
void onFree(void* /*parent*/, void* watched, CRYPTO_EX_DATA* /*data*/, int /*index*/, long /*number*/, void* /*ptr*/) {
    if (watched != nullptr) {
        --s_rsaAlive;
    }
}

int watchIndex() {
    static const int index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, onFree);
    return index;
}

int failing(const char* function) {
    return norvtest::failIn(function, ERR_LIB_PEM, ERR_R_ASN1_LIB);
}

} // namespace

extern "C" {

RSA* RSA_generate_key(int bits, unsigned long exponent, void (*callback)(int, int, void*), void* argument) {
    s_requestedBits = bits;
    s_requestedExponent = exponent;
    RSA* rsa = norvtest::next<&RSA_generate_key>("RSA_generate_key")(bits, exponent, callback, argument);
    if (rsa != nullptr) {
        ++s_rsaAlive;
        RSA_set_ex_data(rsa, watchIndex(), &s_rsaAlive);
    }
    return rsa;
}

int PEM_write_bio_RSA_PUBKEY(BIO* bio, const RSA* rsa) {
    return s_publicFails ? failing("PEM_write_bio_RSA_PUBKEY")
                         : norvtest::next<&PEM_write_bio_RSA_PUBKEY>("PEM_write_bio_RSA_PUBKEY")(bio, rsa);
}

int PEM_write_bio_RSAPrivateKey(BIO* bio, const RSA* rsa, const EVP_CIPHER* cipher, const unsigned char* text,
                                int length, pem_password_cb* callback, void* userData) {
    EXPECT_EQ(cipher, nullptr);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0);
    if (s_privateFails) {
        return failing("PEM_write_bio_RSAPrivateKey");
    }
    if (s_privateKeyUnreadable) {
        return BIO_puts(bio, "no PEM");
    }
    return norvtest::next<&PEM_write_bio_RSAPrivateKey>("PEM_write_bio_RSAPrivateKey")(bio, rsa, cipher, text, length,
                                                                                       callback, userData);
}
}

namespace {

using Norvane::Buffer;
using Norvane::Crypto::KeyGenerator;
using Norvane::Crypto::PrivateKey;
using Norvane::Crypto::PublicKey;
using Norvane::Crypto::RefKey;
using norvtest::During;
using norvtest::expectFailure;
using norvtest::thrownBy;

static_assert(std::has_virtual_destructor_v<KeyGenerator>);

struct FreeNumber {
    void operator()(BIGNUM* number) const noexcept { BN_free(number); }
};
using Number = std::unique_ptr<BIGNUM, FreeNumber>;

Number parameter(const RefKey& key, const char* name) {
    BIGNUM* number = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &number), 1) << name;
    return Number(number);
}

class Generating : public testing::Test {
protected:
    Generating() {
        Norvane::Crypto::initialize();
        ERR_clear_error();
    }
    ~Generating() override {
        EXPECT_TRUE(norvtest::errorQueueIsEmpty());
        EXPECT_EQ(s_rsaAlive, 0) << "an RSA structure was lost";
    }
    KeyGenerator m_generator;
};

TEST_F(Generating, GivesAPublicAndAPrivateKeyOfOneModulus) {
    const auto [publicKey, privateKey] = m_generator.rsaGenerateKeyPair(65537, 2048);
    EXPECT_NE(dynamic_cast<PublicKey*>(publicKey.operator->()), nullptr);
    EXPECT_NE(dynamic_cast<PrivateKey*>(privateKey.operator->()), nullptr);
    const Number modulus = parameter(publicKey, OSSL_PKEY_PARAM_RSA_N);
    EXPECT_EQ(BN_cmp(modulus.get(), parameter(privateKey, OSSL_PKEY_PARAM_RSA_N).get()), 0);
    EXPECT_EQ(BN_num_bits(modulus.get()), 2048);
    EXPECT_EQ(BN_get_word(parameter(publicKey, OSSL_PKEY_PARAM_RSA_E).get()), 65537U);
    EXPECT_NE(parameter(privateKey, OSSL_PKEY_PARAM_RSA_D), nullptr);
    BIGNUM* none = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(publicKey, OSSL_PKEY_PARAM_RSA_D, &none), 0);
    ERR_clear_error();
}

TEST_F(Generating, TakesTheExponentFirstAndTheBitsSecond) {
    const auto [publicKey, privateKey] = m_generator.rsaGenerateKeyPair(3, 1024);
    EXPECT_EQ(s_requestedExponent, 3U);
    EXPECT_EQ(s_requestedBits, 1024);
    EXPECT_EQ(BN_get_word(parameter(publicKey, OSSL_PKEY_PARAM_RSA_E).get()), 3U);
}

TEST_F(Generating, TheKeysAreIndependentObjects) {
    const auto [publicKey, privateKey] = m_generator.rsaGenerateKeyPair(65537, 1024);
    EXPECT_NE(static_cast<EVP_PKEY*>(publicKey), static_cast<EVP_PKEY*>(privateKey));
    EXPECT_EQ(publicKey->referenceCount(), 1);
    EXPECT_EQ(privateKey->referenceCount(), 1);
    EXPECT_EQ(EVP_PKEY_eq(publicKey, privateKey), 1);
}

TEST_F(Generating, WhatTheOneSignsTheOtherVerifies) {
    const auto [publicKey, privateKey] = m_generator.rsaGenerateKeyPair(65537, 1024);
    Norvane::Crypto::SignerRef signer(Norvane::Crypto::Hasher::SHA256);
    signer->signingKey(privateKey);
    signer->update(std::string("the body"));
    Norvane::Crypto::RefVerifier verifier(Norvane::Crypto::Hasher::SHA256);
    verifier->verificationKey(publicKey);
    verifier->update(std::string("the body"));
    EXPECT_TRUE(verifier->isValid(signer->sign()));
}

TEST_F(Generating, TwoPairsDiffer) {
    const auto one = m_generator.rsaGenerateKeyPair(65537, 1024);
    const auto two = m_generator.rsaGenerateKeyPair(65537, 1024);
    EXPECT_EQ(EVP_PKEY_eq(one.first, two.first), 0);
}

TEST_F(Generating, ThePrivateKeyWrittenAsPemIsEncrypted) {
    const auto [publicKey, privateKey] = m_generator.rsaGenerateKeyPair(65537, 1024);
    Buffer pem;
    privateKey->writePEM(pem, "secret");
    EXPECT_TRUE(norvtest::textOf(pem).starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
}

TEST_F(Generating, WhatOpenSslRefusesIsTheFirstWritesFailure) {
    struct Refused {
        unsigned int exponent;
        unsigned int bits;
    };
    for (const Refused& refused : {Refused{65537, 0}, Refused{65537, 511}, Refused{0, 1024}, Refused{1, 1024},
                                   Refused{2, 1024}, Refused{4, 1024}, Refused{65537, 0xFFFFFFFFU}}) {
        const auto thrown = thrownBy([&] { m_generator.rsaGenerateKeyPair(refused.exponent, refused.bits); });
        expectFailure(thrown, "Crypto::KeyGenerator::s_generateRSA write RSA PublicKey", 4, "KeyFactory", 27);
        EXPECT_TRUE(norvtest::detailOf(thrown).starts_with("0x")) << norvtest::detailOf(thrown);
        EXPECT_TRUE(norvtest::errorQueueIsEmpty()) << refused.exponent << ' ' << refused.bits;
    }
}

TEST_F(Generating, AFailedPublicWriteThrowsWithLine27) {
    const During<bool> fails(s_publicFails, true);
    const auto thrown = thrownBy([&] { m_generator.rsaGenerateKeyPair(65537, 1024); });
    expectFailure(thrown, "Crypto::KeyGenerator::s_generateRSA write RSA PublicKey", 4, "KeyFactory", 27);
    EXPECT_EQ(norvtest::detailOf(thrown), "0x488000d: PEM routines / PEM_write_bio_RSA_PUBKEY / ASN1 lib; ");
    EXPECT_FALSE(thrown.hasCause());
}

TEST_F(Generating, AFailedPrivateWriteThrowsWithLine40) {
    const During<bool> fails(s_privateFails, true);
    const auto thrown = thrownBy([&] { m_generator.rsaGenerateKeyPair(65537, 1024); });
    expectFailure(thrown, "Crypto::KeyGenerator::s_generateRSA write RSA PrivateKey", 4, "KeyFactory", 40);
    EXPECT_EQ(norvtest::detailOf(thrown), "0x488000d: PEM routines / PEM_write_bio_RSAPrivateKey / ASN1 lib; ");
}

TEST_F(Generating, AFailureOfTheReadingPassesThroughAndLosesNothing) {
    const During<bool> fails(s_privateKeyUnreadable, true);
    const auto thrown = thrownBy([&] { m_generator.rsaGenerateKeyPair(65537, 1024); });
    expectFailure(thrown, "Crypto::PrivateKey::read", 4, "Key", 82);
}

} // namespace
