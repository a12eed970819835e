// What a program gets that sets up OpenSSL's secure heap, which it can do but once.

#include "../Store.h"
#include "support/Thrown.h"

#include <gmock/gmock.h>
#include <openssl/crypto.h>

using namespace keystoretesting;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

class DirectoryKeyStoreSecureHeapTest : public DirectoryKeyStoreTest {
protected:
    static void SetUpTestSuite() { ASSERT_NE(CRYPTO_secure_malloc_init(1U << 16U, 16), 0); }

    /// What is thrown when the heap has no room left.
    template <class Work> static auto whileFull(Work work) {
        std::vector<void*> taken;
        while (void* piece = CRYPTO_secure_malloc(64, __FILE__, __LINE__)) {
            taken.push_back(piece);
        }
        ERR_clear_error();
        auto thrown = norvtest::thrownBy(work);
        for (void* piece : taken) {
            CRYPTO_secure_free(piece, __FILE__, __LINE__);
        }
        return thrown;
    }
};

TEST_F(DirectoryKeyStoreSecureHeapTest, HoldsTheSecretNumbersOfAnRsaKeyAndIsGivenBack) {
    m_store.add("x", "*\n");
    const auto before = CRYPTO_secure_used();
    {
        const auto store = open();
        EXPECT_EQ(signerFor(store, "a@x.example"), "x");
        EXPECT_THAT(problemsOf(store), IsEmpty());
        EXPECT_GE(CRYPTO_secure_used() - before, 2048U / 8U * 7U / 2U); // d, p, q, and the three of the CRT
    }
    EXPECT_EQ(CRYPTO_secure_used(), before);
}

TEST_F(DirectoryKeyStoreSecureHeapTest, HoldsTheSecretNumbersOfOtherKeysToo) {
    using norvauthority::Key;
    const auto root = identity("root");
    for (const Key& key : {Key::ec(), Key::dsa(), Key::ed25519()}) {
        m_store.add("x", "*\n", identity("x", {.key = key, .issuer = &root}));
        const auto before = CRYPTO_secure_used();
        const auto store = open(Reading::ahead);
        EXPECT_THAT(problemsOf(store), IsEmpty());
        EXPECT_GE(CRYPTO_secure_used() - before, 20U);
    }
}

// Going on would take every key away that nothing is wrong with.
TEST_F(DirectoryKeyStoreSecureHeapTest, WhenItIsFullALoadFailsAsAWholeAndTheOldContentServesOn) {
    m_store.add("x", "*\n");
    const auto store = open(Reading::ahead);
    m_store.add("x", "*\n"); // which has the reload read it, however long ago it was written first
    const auto thrown = whileFull([&] { store->reload(); });
    EXPECT_EQ(norvtest::detailOf(thrown),
              m_store.path() +
                  ": OpenSSL's secure heap has no room for the keys; a reload takes room for both contents");
    EXPECT_EQ(signerFor(store, "a@x.example"), "x");
    store->reload();
    EXPECT_EQ(signerFor(store, "a@x.example"), "x");
}

// An answer without the key would let somebody else sign, or nobody.
TEST_F(DirectoryKeyStoreSecureHeapTest, WhenItIsFullALookUpThatNeedsAKeyFailsAndTheNextOneAnswers) {
    m_store.add("x", "*\n");
    const auto store = open();
    const auto thrown = whileFull([&] { static_cast<void>(store->findSigningKey(address("a@x.example"))); });
    norvtest::expectFailure(thrown, "DirectoryKeyStore::find", 4, "DirectoryKeyStore");
    EXPECT_THAT(norvtest::detailOf(thrown), testing::HasSubstr("secure heap has no room"));
    EXPECT_EQ(signerFor(store, "a@x.example"), "x");
}

TEST_F(DirectoryKeyStoreSecureHeapTest, WhatIsOnlyCheckedIsLetGo) {
    m_store.add("x", "*\n");
    const auto store = open();
    const auto before = CRYPTO_secure_used();
    EXPECT_TRUE(store->contents()->identities.at(0).hasKey);
    EXPECT_EQ(CRYPTO_secure_used(), before);
    EXPECT_FALSE(store->findSigningKey(address("a@x.example"))->key.isNull());
}

TEST_F(DirectoryKeyStoreSecureHeapTest, ABadKeyIsStillReportedAsOne) {
    m_store.add("x", "*\n");
    const std::string encrypted = sharedKey().encryptedPem("open sesame");
    std::size_t before = 0;
    for (int turn = 0; turn < 2; ++turn) { // the first one makes what OpenSSL keeps for good
        m_store.file("x/key.pem", "no key");
        EXPECT_THAT(problemsOf(open()), ElementsAre("x/key.pem: holds no private key in PEM form"));
        m_store.file("x/key.pem", "-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n");
        EXPECT_THAT(problemsOf(open()), testing::SizeIs(1));
        m_store.file("x/key.pem", encrypted);
        EXPECT_THAT(problemsOf(open()), testing::SizeIs(1));
        EXPECT_TRUE(turn == 0 || CRYPTO_secure_used() == before) << "what was looked at is given back";
        before = CRYPTO_secure_used();
    }
}

} // namespace
