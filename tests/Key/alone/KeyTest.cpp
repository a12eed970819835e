#include "support/Interpose.h"
#include "support/Judge.h"
#include "support/Keys.h"
#include "support/Slots.h"
#include "support/Streams.h"
#include "support/Thrown.h"

#include <authority/Authority.h>
#include <norvcrypto/Crypto.h>
#include <norvcrypto/Key.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

bool s_memBufFails = false;
bool s_bioNewFails = false;
bool s_writersFail = false;
std::vector<int> s_memBufLengths;
std::map<const EVP_PKEY*, int> s_freedKeys;

/// How the PEM writer was called.
struct PemCall {
    const EVP_CIPHER* cipher = nullptr;
    bool hasText = false;
    int textLength = -1;
    bool hasCallback = false;
    std::string userData = "<null>";
} s_pemCall;

int s_prompts = 0;
std::string s_typed;

int failing(const char* function) {
    return norvtest::failIn(function, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
}

} // namespace

extern "C" {

BIO* BIO_new_mem_buf(const void* bytes, int length) {
    s_memBufLengths.push_back(length);
    return s_memBufFails ? nullptr : norvtest::next<&BIO_new_mem_buf>("BIO_new_mem_buf")(bytes, length);
}

BIO* BIO_new(const BIO_METHOD* method) {
    return s_bioNewFails ? nullptr : norvtest::next<&BIO_new>("BIO_new")(method);
}

int i2d_PUBKEY_bio(BIO* bio, const EVP_PKEY* key) {
    return s_writersFail ? failing("i2d_PUBKEY_bio") : norvtest::next<&i2d_PUBKEY_bio>("i2d_PUBKEY_bio")(bio, key);
}

int i2d_PrivateKey_bio(BIO* bio, const EVP_PKEY* key) {
    return s_writersFail ? failing("i2d_PrivateKey_bio")
                         : norvtest::next<&i2d_PrivateKey_bio>("i2d_PrivateKey_bio")(bio, key);
}

int PEM_write_bio_PUBKEY(BIO* bio, const EVP_PKEY* key) {
    return s_writersFail ? failing("PEM_write_bio_PUBKEY")
                         : norvtest::next<&PEM_write_bio_PUBKEY>("PEM_write_bio_PUBKEY")(bio, key);
}

int PEM_write_bio_PrivateKey(BIO* bio, const EVP_PKEY* key, const EVP_CIPHER* cipher, const unsigned char* text,
                             int length, pem_password_cb* callback, void* userData) {
    s_pemCall.cipher = cipher;
    s_pemCall.hasText = text != nullptr;
    s_pemCall.textLength = length;
    s_pemCall.hasCallback = callback != nullptr;
    s_pemCall.userData = userData == nullptr ? "<null>" : static_cast<const char*>(userData);
    return s_writersFail ? failing("PEM_write_bio_PrivateKey")
                         : norvtest::next<&PEM_write_bio_PrivateKey>("PEM_write_bio_PrivateKey")(
                               bio, key, cipher, text, length, callback, userData);
}

/// Stands in for the person at the terminal.
int EVP_read_pw_string_min(char* out, int /*minimum*/, int length, const char* /*prompt*/, int /*verify*/) {
    ++s_prompts;
    if (s_typed.empty()) {
        return -1; // nobody there
    }
    out[s_typed.copy(out, static_cast<std::size_t>(length) - 1)] = '\0';
    return 0;
}

void EVP_PKEY_free(EVP_PKEY* key) {
    ++s_freedKeys[key];
    norvtest::next<&EVP_PKEY_free>("EVP_PKEY_free")(key);
}
}

namespace {

using Norvane::Buffer;
using Norvane::Exception;
using Norvane::Crypto::Key;
using Norvane::Crypto::PrivateKey;
using Norvane::Crypto::PublicKey;
using Norvane::Crypto::RefKey;
using norvtest::bufferOf;
using norvtest::detailOf;
using norvtest::During;
using norvtest::expectFailure;
using norvtest::textOf;
using norvtest::thrownBy;

static_assert(std::is_abstract_v<Key>);
static_assert(!std::is_copy_constructible_v<PublicKey> && !std::is_copy_constructible_v<PrivateKey>);
static_assert(!std::is_copy_assignable_v<PublicKey> && !std::is_copy_assignable_v<PrivateKey>);
static_assert(std::is_same_v<std::underlying_type_t<Key::Type>, int>);
static_assert(Key::PUBLIC_KEY == 2 && Key::PRIVATE_KEY == 3);

template <class T>
concept Comparable = requires(const T& one, const T& other) {
    one == other;
};
static_assert(!Comparable<RefKey>, "comparing two handles would compare pointers");

const norvauthority::Key& rsa() {
    static const auto key = norvauthority::Key::rsa(1024);
    return key;
}

const norvauthority::Key& ec() {
    static const auto key = norvauthority::Key::ec();
    return key;
}

Buffer base64Of(const Buffer& der) {
    return bufferOf(der.toBase64String());
}

RefKey privateKey(const norvauthority::Key& key = rsa()) {
    return norvtest::privateKeyOf(key);
}

RefKey publicKey(const norvauthority::Key& key = rsa()) {
    return norvtest::publicKeyOf(key);
}

bool isSameKey(const RefKey& read, const norvauthority::Key& key) {
    return EVP_PKEY_eq(read, key.get()) == 1;
}

class Keys : public testing::Test {
protected:
    Keys() {
        Norvane::Crypto::initialize();
        ERR_clear_error();
    }
    ~Keys() override { EXPECT_TRUE(norvtest::errorQueueIsEmpty()); }
};

// Handles

TEST_F(Keys, TheHandleMakesEmptyKeysOfBothKinds) {
    const RefKey publicOne(Key::PUBLIC_KEY);
    EXPECT_NE(dynamic_cast<PublicKey*>(publicOne.operator->()), nullptr);
    EXPECT_EQ(static_cast<EVP_PKEY*>(publicOne), nullptr);
    EXPECT_EQ(publicOne->keyData(), nullptr);
    const RefKey privateOne(Key::PRIVATE_KEY);
    EXPECT_NE(dynamic_cast<PrivateKey*>(privateOne.operator->()), nullptr);
    EXPECT_EQ(static_cast<EVP_PKEY*>(privateOne), nullptr);
}

TEST_F(Keys, OtherKindsGiveANullHandleThatConvertsToNull) {
    for (const int type : {0, 1, 4, -1}) {
        const RefKey none(static_cast<Key::Type>(type));
        EXPECT_TRUE(none.isNull()) << type;
        EXPECT_EQ(static_cast<EVP_PKEY*>(none), nullptr) << type;
    }
}

TEST_F(Keys, ANullKeyGivesANullHandle) {
    const RefKey none(static_cast<Key*>(nullptr));
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(static_cast<EVP_PKEY*>(none), nullptr);
    expectFailure(thrownBy([&] { static_cast<void>(none->keyData()); }), "operator->", 1, "include2/NorvRefcounted");
}

TEST_F(Keys, TheKeyIsFreedOnceWithItsLastHandle) {
    s_freedKeys.clear();
    {
        const RefKey key(new PublicKey(rsa().newReference()));
        const RefKey copy(key); // NOLINT(performance-unnecessary-copy-initialization)
        EXPECT_EQ(static_cast<EVP_PKEY*>(copy), rsa().get());
        EXPECT_EQ(s_freedKeys[rsa().get()], 0);
    }
    EXPECT_EQ(s_freedKeys[rsa().get()], 1);
    { const RefKey other(new PrivateKey(rsa().newReference())); }
    EXPECT_EQ(s_freedKeys[rsa().get()], 2);
}

TEST_F(Keys, VirtualOperationsStandInTheirOrder) {
    using norvtest::slotOf;
    EXPECT_EQ(slotOf<void (Key::*)(const Buffer&)>(&Key::readPEM), 2U);
    EXPECT_EQ((slotOf<void (Key::*)(const Buffer&, const std::string&)>(&Key::readPEM)), 3U);
    EXPECT_EQ(slotOf(&Key::read), 4U);
    EXPECT_EQ(slotOf(&Key::writePEM), 5U);
    EXPECT_EQ(slotOf(&Key::write), 6U);
}

// Reading

TEST_F(Keys, PublicKeysAreReadFromPem) {
    for (const auto* key : {&rsa(), &ec()}) {
        RefKey read(Key::PUBLIC_KEY);
        read->readPEM(bufferOf(key->publicPem()));
        EXPECT_TRUE(isSameKey(read, *key));
    }
}

TEST_F(Keys, PrivateKeysAreReadFromPem) {
    for (const auto* key : {&rsa(), &ec()}) {
        RefKey read(Key::PRIVATE_KEY);
        read->readPEM(bufferOf(key->pkcs8Pem()));
        EXPECT_TRUE(isSameKey(read, *key));
    }
    RefKey traditional(Key::PRIVATE_KEY);
    traditional->readPEM(bufferOf(norvauthority::pem("RSA PRIVATE KEY", rsa().traditionalDer())));
    EXPECT_TRUE(isSameKey(traditional, rsa()));
}

TEST_F(Keys, APassphraseIsNotNeededForAClearKey) {
    RefKey read(Key::PRIVATE_KEY);
    read->readPEM(bufferOf(rsa().pkcs8Pem()), "not needed");
    EXPECT_TRUE(isSameKey(read, rsa()));
}

TEST_F(Keys, EncryptedPrivateKeysAreReadWithTheirPassphrase) {
    RefKey read(Key::PRIVATE_KEY);
    read->readPEM(bufferOf(rsa().encryptedPem("secret")), "secret");
    EXPECT_TRUE(isSameKey(read, rsa()));
}

TEST_F(Keys, AWrongPassphraseThrows) {
    RefKey read(Key::PRIVATE_KEY);
    const auto thrown = thrownBy([&] { read->readPEM(bufferOf(rsa().encryptedPem("secret")), "guessed"); });
    expectFailure(thrown, "Crypto::PrivateKey::read", 4, "Key", 82);
    EXPECT_TRUE(detailOf(thrown).starts_with("Could not decode the private key:  0x")) << detailOf(thrown);
}

TEST_F(Keys, AnEncryptedKeyReadWithAnEmptyPassphraseAsksTheTerminal) {
    const During<int> counting(s_prompts, 0);
    const During<std::string> typing(s_typed, "secret");
    RefKey read(Key::PRIVATE_KEY);
    read->readPEM(bufferOf(rsa().encryptedPem("secret")));
    EXPECT_EQ(s_prompts, 1);
    EXPECT_TRUE(isSameKey(read, rsa()));
}

TEST_F(Keys, WithNobodyAtTheTerminalTheReadFails) {
    const During<int> counting(s_prompts, 0);
    RefKey read(Key::PRIVATE_KEY);
    const auto thrown = thrownBy([&] { read->readPEM(bufferOf(rsa().encryptedPem("secret")), ""); });
    EXPECT_GE(s_prompts, 1); // OpenSSL asks again when nobody answered
    expectFailure(thrown, "Crypto::PrivateKey::read", 4, "Key", 82);
}

TEST_F(Keys, NothingElseAsksTheTerminal) {
    const During<int> counting(s_prompts, 0);
    const During<std::string> typing(s_typed, "secret");
    const Buffer locked = bufferOf(rsa().encryptedPem("secret"));
    EXPECT_THROW(RefKey(Key::PRIVATE_KEY)->readPEM(locked, "guessed"), Exception);
    EXPECT_THROW(RefKey(Key::PRIVATE_KEY)->read(locked, false), Exception);
    EXPECT_THROW(RefKey(Key::PUBLIC_KEY)->readPEM(locked, "guessed"), Exception);
    RefKey(Key::PRIVATE_KEY)->readPEM(bufferOf(rsa().pkcs8Pem()));
    Buffer out;
    privateKey()->writePEM(out, "");
    privateKey()->writePEM(out, "secret");
    EXPECT_EQ(s_prompts, 0);
}

TEST_F(Keys, OtherTextsAroundThePemAreSkipped) {
    RefKey read(Key::PRIVATE_KEY);
    read->readPEM(bufferOf("Bag Attributes\n" + rsa().publicPem() + rsa().pkcs8Pem()));
    EXPECT_TRUE(isSameKey(read, rsa()));
}

TEST_F(Keys, NoPublicPemThrowsWithLine217) {
    RefKey read(Key::PUBLIC_KEY);
    const auto thrown = thrownBy([&] { read->readPEM(bufferOf("no PEM")); });
    expectFailure(thrown, "Crypto::PublicKey::read", 4, "Key", 217);
    EXPECT_TRUE(detailOf(thrown).starts_with("Could not decode the public key:  0x")) << detailOf(thrown);
    EXPECT_TRUE(detailOf(thrown).ends_with("; ")) << detailOf(thrown);
    EXPECT_FALSE(thrown.hasCause());
}

TEST_F(Keys, NoPrivatePemThrowsWithLine82) {
    RefKey read(Key::PRIVATE_KEY);
    const auto thrown = thrownBy([&] { read->readPEM(Buffer()); });
    expectFailure(thrown, "Crypto::PrivateKey::read", 4, "Key", 82);
    EXPECT_TRUE(detailOf(thrown).starts_with("Could not decode the private key:  ")) << detailOf(thrown);
}

TEST_F(Keys, KindsAreNotMistakenForEachOther) {
    EXPECT_EQ(thrownBy([] { RefKey(Key::PUBLIC_KEY)->readPEM(bufferOf(rsa().pkcs8Pem())); }).lineNumber(), 217U);
    EXPECT_EQ(thrownBy([] { RefKey(Key::PRIVATE_KEY)->readPEM(bufferOf(rsa().publicPem())); }).lineNumber(), 82U);
    EXPECT_EQ(thrownBy([] { RefKey(Key::PUBLIC_KEY)->read(bufferOf(rsa().pkcs8()), false); }).lineNumber(), 241U);
    EXPECT_EQ(thrownBy([] { RefKey(Key::PRIVATE_KEY)->read(bufferOf(rsa().publicDer()), false); }).lineNumber(), 112U);
}

TEST_F(Keys, PassphrasesWithAnEmbeddedNulAreRefused) {
    const std::string secret("sec\0ret", 7);
    RefKey read(Key::PRIVATE_KEY);
    const auto reading = thrownBy([&] { read->readPEM(bufferOf(rsa().encryptedPem("sec")), secret); });
    expectFailure(reading, "Crypto::PrivateKey::read", 4, "Key", 82);
    EXPECT_EQ(detailOf(reading), "Could not decode the private key:  "
                                 "0x4800068: PEM routines / PEM_def_callback / bad password read; ");
    RefKey publicRead(Key::PUBLIC_KEY);
    const auto publicReading = thrownBy([&] { publicRead->readPEM(bufferOf(rsa().publicPem()), secret); });
    expectFailure(publicReading, "Crypto::PublicKey::read", 4, "Key", 217);
    EXPECT_EQ(detailOf(publicReading), "Could not decode the public key:  "
                                       "0x4800068: PEM routines / PEM_def_callback / bad password read; ");
    Buffer out;
    const auto writing = thrownBy([&] { privateKey()->writePEM(out, std::string("\0secret", 7)); });
    expectFailure(writing, "Crypto::PrivateKey::writePEM", 4, "Key", 149);
    ASSERT_NE(writing.cause(), nullptr);
    EXPECT_EQ(detailOf(*writing.cause()), "0x4800068: PEM routines / PEM_def_callback / bad password read; ");
    EXPECT_EQ(out.length(), 0U);
}

TEST_F(Keys, PublicKeysAreReadFromDerAndFromBase64) {
    RefKey der(Key::PUBLIC_KEY);
    der->read(bufferOf(rsa().publicDer()), false);
    EXPECT_TRUE(isSameKey(der, rsa()));
    RefKey base64(Key::PUBLIC_KEY);
    base64->read(base64Of(bufferOf(rsa().publicDer())), true);
    EXPECT_TRUE(isSameKey(base64, rsa()));
}

TEST_F(Keys, PrivateKeysAreReadFromDerAndFromBase64) {
    for (const auto& encoded : {bufferOf(rsa().pkcs8()), bufferOf(rsa().traditionalDer())}) {
        RefKey der(Key::PRIVATE_KEY);
        der->read(encoded, false);
        EXPECT_TRUE(isSameKey(der, rsa()));
        RefKey base64(Key::PRIVATE_KEY);
        base64->read(base64Of(encoded), true);
        EXPECT_TRUE(isSameKey(base64, rsa()));
    }
}

TEST_F(Keys, ThePrivateSourceIsAsLongAsTheBase64TextDeliberately) {
    const Buffer text = base64Of(bufferOf(rsa().traditionalDer()));
    s_memBufLengths.clear();
    RefKey(Key::PRIVATE_KEY)->read(text, true);
    ASSERT_FALSE(s_memBufLengths.empty()); // OpenSSL makes further ones inside
    EXPECT_EQ(s_memBufLengths.front(), static_cast<int>(text.length()));
    EXPECT_GT(text.length(), rsa().traditionalDer().size());
}

TEST_F(Keys, ABorrowedTextIsReadWithoutReadingBeyondIt) {
    const std::string text = bufferOf(rsa().traditionalDer()).toBase64String();
    RefKey read(Key::PRIVATE_KEY);
    read->read(Buffer(text.data(), static_cast<unsigned int>(text.size()), true), true);
    EXPECT_TRUE(isSameKey(read, rsa()));
}

TEST_F(Keys, BytesAfterTheStructureAreIgnored) {
    RefKey read(Key::PRIVATE_KEY);
    Buffer longer = bufferOf(rsa().traditionalDer());
    longer.append(bufferOf("more"));
    read->read(longer, false);
    EXPECT_TRUE(isSameKey(read, rsa()));
}

TEST_F(Keys, WhatIsNoBase64ThrowsAsBadDerDoes) {
    for (const char* text : {"", "!!!!", "MII", "===="}) {
        EXPECT_EQ(thrownBy([&] { RefKey(Key::PUBLIC_KEY)->read(bufferOf(text), true); }).lineNumber(), 241U) << text;
        EXPECT_EQ(thrownBy([&] { RefKey(Key::PRIVATE_KEY)->read(bufferOf(text), true); }).lineNumber(), 112U) << text;
    }
}

TEST_F(Keys, BadPublicDerThrowsWithLine241) {
    const auto thrown = thrownBy([] { RefKey(Key::PUBLIC_KEY)->read(bufferOf("no DER"), false); });
    expectFailure(thrown, "Crypto::PublicKey::read", 4, "Key", 241);
    EXPECT_TRUE(detailOf(thrown).starts_with("0x")) << detailOf(thrown);
}

TEST_F(Keys, BadPrivateDerThrowsWithLine112) {
    const auto thrown = thrownBy([] { RefKey(Key::PRIVATE_KEY)->read(bufferOf("no DER"), false); });
    expectFailure(thrown, "Crypto::PrivateKey::read", 4, "Key", 112);
    EXPECT_TRUE(detailOf(thrown).starts_with("0x")) << detailOf(thrown);
}

TEST_F(Keys, WithoutASourceAPrivateReadThrowsWithLine105AndNoDetail) {
    const auto thrown = [] {
        const During<bool> fails(s_memBufFails, true);
        return thrownBy([] { RefKey(Key::PRIVATE_KEY)->read(bufferOf(rsa().traditionalDer()), false); });
    }();
    expectFailure(thrown, "Crypto::PrivateKey::read", 4, "Key", 105);
    EXPECT_TRUE(thrown.parameters().empty());
}

TEST_F(Keys, WithoutASourceAPublicReadThrowsTheMemoryBiosFailure) {
    const During<bool> fails(s_memBufFails, true);
    expectFailure(thrownBy([] { RefKey(Key::PUBLIC_KEY)->read(bufferOf(rsa().publicDer()), false); }),
                  "Crypto::MemoryBIO", 4, "BIO");
    expectFailure(thrownBy([] { RefKey(Key::PUBLIC_KEY)->readPEM(bufferOf(rsa().publicPem())); }), "Crypto::MemoryBIO",
                  4, "BIO");
    expectFailure(thrownBy([] { RefKey(Key::PRIVATE_KEY)->readPEM(bufferOf(rsa().pkcs8Pem())); }), "Crypto::MemoryBIO",
                  4, "BIO");
}

TEST_F(Keys, AFailedReadLeavesTheKeyAsItWas) {
    RefKey held = privateKey();
    EXPECT_THROW(held->readPEM(bufferOf("no PEM")), Exception);
    EXPECT_THROW(held->read(bufferOf("no DER"), false), Exception);
    EXPECT_THROW(held->read(bufferOf("no base64"), true), Exception);
    EXPECT_EQ(static_cast<EVP_PKEY*>(held), rsa().get());
    RefKey heldPublic(new PublicKey(rsa().newReference()));
    EXPECT_THROW(heldPublic->readPEM(bufferOf("no PEM")), Exception);
    EXPECT_THROW(heldPublic->read(bufferOf("no DER"), false), Exception);
    EXPECT_EQ(static_cast<EVP_PKEY*>(heldPublic), rsa().get());
}

TEST_F(Keys, AReadOverAHeldKeyDoesNotFreeItDeliberately) {
    for (const auto type : {Key::PUBLIC_KEY, Key::PRIVATE_KEY}) {
        const Buffer der = bufferOf(type == Key::PUBLIC_KEY ? rsa().publicDer() : rsa().traditionalDer());
        RefKey key(type);
        key->read(der, false);
        EVP_PKEY* first = key;
        s_freedKeys.clear();
        key->read(der, false);
        EXPECT_NE(static_cast<EVP_PKEY*>(key), first);
        EXPECT_EQ(s_freedKeys[first], 0);
        EVP_PKEY_free(first); // the loss would be real: this test gives back what the read left behind
    }
}

// Hostile input: the documented exception, an empty queue, nothing lost.

void expectDocumentedAnswer(Key::Type type, const Buffer& in, bool isPem) {
    RefKey key(type);
    try {
        if (isPem) {
            key->readPEM(in, "passphrase"); // never prompts
        } else {
            key->read(in, false);
        }
        EXPECT_NE(static_cast<EVP_PKEY*>(key), nullptr);
    } catch (const Exception& thrown) {
        EXPECT_EQ(thrown.where(), type == Key::PUBLIC_KEY ? "Crypto::PublicKey::read" : "Crypto::PrivateKey::read");
        EXPECT_EQ(thrown.code(), 4);
        EXPECT_EQ(static_cast<EVP_PKEY*>(key), nullptr);
        // A readable key of an unreadable kind may leave entries only when it was read; a failure drains all.
        EXPECT_EQ(ERR_peek_error(), 0U);
    }
    ERR_clear_error();
}

Buffer flipped(const Buffer& in, unsigned int bit) {
    Buffer out(in);
    out.data()[bit / 8] = static_cast<unsigned char>(out.data()[bit / 8] ^ (1U << (bit % 8)));
    return out;
}

struct Form {
    Key::Type type;
    Buffer content;
    bool isPem;
};

std::vector<Form> forms() {
    return {{Key::PUBLIC_KEY, bufferOf(rsa().publicDer()), false},
            {Key::PUBLIC_KEY, bufferOf(ec().publicDer()), false},
            {Key::PUBLIC_KEY, bufferOf(rsa().publicPem()), true},
            {Key::PRIVATE_KEY, bufferOf(rsa().traditionalDer()), false},
            {Key::PRIVATE_KEY, bufferOf(ec().traditionalDer()), false},
            {Key::PRIVATE_KEY, bufferOf(ec().pkcs8()), false},
            {Key::PRIVATE_KEY, bufferOf(ec().pkcs8Pem()), true},
            {Key::PRIVATE_KEY, bufferOf(ec().encryptedPem("secret")), true}};
}

TEST_F(Keys, EveryProperPrefixIsRefused) {
    for (const Form& form : forms()) {
        // A PEM text may lack its last line break.
        const unsigned int whole = form.isPem ? form.content.length() - 1 : form.content.length();
        for (unsigned int length = 0; length < whole; ++length) {
            RefKey key(form.type);
            const Buffer prefix(form.content.data(), length, false);
            const auto thrown = thrownBy([&] { form.isPem ? key->readPEM(prefix, "x") : key->read(prefix, false); });
            ASSERT_EQ(thrown.code(), 4) << length;
            ASSERT_EQ(static_cast<EVP_PKEY*>(key), nullptr) << length;
            ASSERT_EQ(ERR_peek_error(), 0U) << length;
        }
    }
}

TEST_F(Keys, EveryFlippedBitGivesAKeyOrTheDocumentedException) {
    for (const Form& form : forms()) {
        const unsigned int step = form.isPem ? 61 : 5; // odd: every place in a byte gets its turn
        for (unsigned int bit = 0; bit < form.content.length() * 8; bit += step) {
            expectDocumentedAnswer(form.type, flipped(form.content, bit), form.isPem);
        }
    }
}

TEST_F(Keys, AnAnnouncedGigabyteIsRefused) {
    const std::string announced("\x30\x84\x40\x00\x00\x00xxxx", 10);
    EXPECT_EQ(thrownBy([&] { RefKey(Key::PUBLIC_KEY)->read(bufferOf(announced), false); }).lineNumber(), 241U);
    EXPECT_EQ(thrownBy([&] { RefKey(Key::PRIVATE_KEY)->read(bufferOf(announced), false); }).lineNumber(), 112U);
}

TEST_F(Keys, MegabytesOfNothingAreRefused) {
    const Buffer big(16 << 20, 16 << 20);
    EXPECT_EQ(thrownBy([&] { RefKey(Key::PUBLIC_KEY)->read(big, false); }).lineNumber(), 241U);
    EXPECT_EQ(thrownBy([&] { RefKey(Key::PRIVATE_KEY)->read(big, false); }).lineNumber(), 112U);
    EXPECT_EQ(thrownBy([&] { RefKey(Key::PUBLIC_KEY)->readPEM(big); }).lineNumber(), 217U);
    EXPECT_EQ(thrownBy([&] { RefKey(Key::PRIVATE_KEY)->readPEM(big); }).lineNumber(), 82U);
}

// Writing

TEST_F(Keys, PublicKeysAreWrittenAsDerAndBase64) {
    Buffer der;
    publicKey()->write(der, false);
    EXPECT_EQ(der, bufferOf(rsa().publicDer()));
    EXPECT_TRUE(der.isProtected());
    Buffer text;
    publicKey()->write(text, true);
    EXPECT_EQ(textOf(text), bufferOf(rsa().publicDer()).toBase64String());
    EXPECT_TRUE(text.isProtected());
    RefKey read(Key::PUBLIC_KEY);
    read->read(text, true);
    EXPECT_TRUE(isSameKey(read, rsa()));
}

TEST_F(Keys, PrivateKeysAreWrittenInTheTraditionalFormAndAsBase64) {
    for (const auto* key : {&rsa(), &ec()}) {
        Buffer der;
        privateKey(*key)->write(der, false);
        EXPECT_EQ(der, bufferOf(key->traditionalDer()));
        EXPECT_TRUE(der.isProtected());
        Buffer text = bufferOf("what was there before");
        privateKey(*key)->write(text, true);
        EXPECT_EQ(textOf(text), bufferOf(key->traditionalDer()).toBase64String());
        EXPECT_TRUE(text.isProtected());
        RefKey read(Key::PRIVATE_KEY);
        read->read(text, true);
        EXPECT_TRUE(isSameKey(read, *key));
    }
}

TEST_F(Keys, AnEmptyKeyCannotBeWritten) {
    struct Row {
        Key::Type type;
        const char* inner;
        const char* outer;
        unsigned int innerLine;
        unsigned int outerLine;
        const char* detail;
    };
    for (const Row& row :
         {Row{Key::PUBLIC_KEY, "Crypto::PublicKey::read", "Crypto::PublicKey::write", 282, 296,
              "0x30c0102: digital envelope routines / i2d_PUBKEY_bio / passed a null parameter; "},
          Row{Key::PRIVATE_KEY, "Crypto::PrivateKey::read", "Crypto::PrivateKey::write", 164, 179,
              "0x30c0102: digital envelope routines / i2d_PrivateKey_bio / passed a null parameter; "}}) {
        for (const bool base64 : {false, true}) {
            Buffer out = bufferOf("before");
            const auto thrown = thrownBy([&] { RefKey(row.type)->write(out, base64); });
            expectFailure(thrown, row.outer, 4, "Key", row.outerLine);
            EXPECT_TRUE(thrown.parameters().empty());
            ASSERT_NE(thrown.cause(), nullptr);
            expectFailure(*thrown.cause(), row.inner, 4, "Key", row.innerLine);
            EXPECT_EQ(detailOf(*thrown.cause()), row.detail);
            EXPECT_EQ(textOf(out), "before");
        }
    }
}

TEST_F(Keys, AKeyThatOpenSslCannotEncodeIsReportedWithItsErrors) {
    const During<bool> fails(s_writersFail, true);
    Buffer out = bufferOf("before");
    const auto publicOne = thrownBy([&] { publicKey()->write(out, false); });
    expectFailure(publicOne, "Crypto::PublicKey::write", 4, "Key", 296);
    ASSERT_NE(publicOne.cause(), nullptr);
    expectFailure(*publicOne.cause(), "Crypto::PublicKey::read", 4, "Key", 282);
    EXPECT_EQ(detailOf(*publicOne.cause()), "0x688010a: asn1 encoding routines / i2d_PUBKEY_bio / nested asn1 error; ");
    const auto privateOne = thrownBy([&] { privateKey()->write(out, true); });
    expectFailure(privateOne, "Crypto::PrivateKey::write", 4, "Key", 179);
    ASSERT_NE(privateOne.cause(), nullptr);
    expectFailure(*privateOne.cause(), "Crypto::PrivateKey::read", 4, "Key", 164);
    EXPECT_EQ(textOf(out), "before");
}

TEST_F(Keys, AFailureOfTheMemoryBioBecomesTheCauseToo) {
    RefKey key = privateKey();
    RefKey open = publicKey();
    const During<bool> fails(s_bioNewFails, true);
    Buffer out = bufferOf("before");
    for (const auto& thrown :
         {thrownBy([&] { key->write(out, false); }), thrownBy([&] { key->writePEM(out, "secret"); }),
          thrownBy([&] { open->write(out, false); }), thrownBy([&] { open->writePEM(out, ""); })}) {
        ASSERT_NE(thrown.cause(), nullptr);
        expectFailure(*thrown.cause(), "Crypto::MemoryBIO", 4, "BIO");
    }
    EXPECT_EQ(textOf(out), "before");
}

TEST_F(Keys, PrivatePemIsEncryptedUnderItsPassphrase) {
    Buffer pem;
    privateKey()->writePEM(pem, "secret");
    EXPECT_TRUE(textOf(pem).starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
    EXPECT_TRUE(pem.isProtected());
    RefKey read(Key::PRIVATE_KEY);
    read->readPEM(pem, "secret");
    EXPECT_TRUE(isSameKey(read, rsa()));
    EXPECT_THROW(RefKey(Key::PRIVATE_KEY)->readPEM(pem, "guessed"), Exception);
}

TEST_F(Keys, ThePassphraseGoesToOpenSslAsTheCallbacksUserData) {
    Buffer pem;
    privateKey()->writePEM(pem, "secret");
    EXPECT_EQ(s_pemCall.cipher, EVP_des_ede3_cbc());
    EXPECT_FALSE(s_pemCall.hasText);
    EXPECT_FALSE(s_pemCall.hasCallback);
    EXPECT_EQ(s_pemCall.userData, "secret");
}

TEST_F(Keys, AnEmptyPassphraseEncryptsUnderTheEmptyPasswordDeliberately) {
    Buffer pem;
    privateKey()->writePEM(pem, "");
    EXPECT_EQ(s_pemCall.cipher, EVP_des_ede3_cbc());
    EXPECT_TRUE(s_pemCall.hasText);
    EXPECT_EQ(s_pemCall.textLength, 0);
    EXPECT_EQ(s_pemCall.userData, "<null>");
    EXPECT_TRUE(textOf(pem).starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
    EXPECT_EQ(textOf(pem).find("BEGIN PRIVATE KEY"), std::string::npos);
}

class WithOpenSsl : public Keys {
protected:
    norvtest::TemporaryFolder m_folder;
};

TEST_F(WithOpenSsl, ItOpensWhatWeEncryptAndSeesTheCipher) {
    for (const std::string passphrase : {"", "secret"}) {
        Buffer pem;
        privateKey()->writePEM(pem, passphrase);
        m_folder.write("key.pem", textOf(pem));
        const auto structure = norvtest::run("openssl asn1parse -in " + m_folder.path("key.pem"));
        EXPECT_NE(structure.output.find(":des-ede3-cbc"), std::string::npos) << structure.output;
        EXPECT_NE(structure.output.find(":PBES2"), std::string::npos) << structure.output;
        const auto opened =
            norvtest::run("openssl pkey -in " + m_folder.path("key.pem") + " -passin pass:" + passphrase);
        EXPECT_EQ(opened.code, 0) << opened.output;
        EXPECT_EQ(opened.output, rsa().pkcs8Pem());
    }
}

TEST_F(WithOpenSsl, WeOpenWhatItEncrypts) {
    m_folder.write("clear.pem", rsa().pkcs8Pem());
    for (const char* options : {"-traditional -aes128", "-aes256", "-des3"}) {
        const auto made = norvtest::run("cd " + m_folder.path("") + " && openssl pkey -in clear.pem -out locked.pem " +
                                        options + " -passout pass:secret");
        ASSERT_EQ(made.code, 0) << made.output;
        RefKey read(Key::PRIVATE_KEY);
        read->readPEM(bufferOf(m_folder.read("locked.pem")), "secret");
        EXPECT_TRUE(isSameKey(read, rsa())) << options;
    }
}

TEST_F(Keys, AFailedPrivatePemIsReported) {
    const During<bool> fails(s_writersFail, true);
    Buffer out = bufferOf("before");
    const auto thrown = thrownBy([&] { privateKey()->writePEM(out, "secret"); });
    expectFailure(thrown, "Crypto::PrivateKey::writePEM", 4, "Key", 149);
    ASSERT_NE(thrown.cause(), nullptr);
    expectFailure(*thrown.cause(), "Crypto::PrivateKey::writePEM", 4, "Key", 139);
    EXPECT_EQ(detailOf(*thrown.cause()),
              "0x688010a: asn1 encoding routines / PEM_write_bio_PrivateKey / nested asn1 error; ");
    EXPECT_EQ(textOf(out), "before");
}

TEST_F(Keys, AnEmptyPrivateKeyHasNoPem) {
    Buffer out = bufferOf("before");
    const auto thrown = thrownBy([&] { RefKey(Key::PRIVATE_KEY)->writePEM(out, "secret"); });
    expectFailure(thrown, "Crypto::PrivateKey::writePEM", 4, "Key", 149);
    ASSERT_NE(thrown.cause(), nullptr);
    expectFailure(*thrown.cause(), "Crypto::PrivateKey::writePEM", 4, "Key", 139);
    EXPECT_EQ(textOf(out), "before");
}

TEST_F(Keys, WritePemThrowsOnSuccess) {
    Buffer out = bufferOf("before");
    for (const char* passphrase : {"", "ignored"}) {
        const auto thrown = thrownBy([&] { publicKey()->writePEM(out, passphrase); });
        expectFailure(thrown, "Crypto::PublicKey::writePEM", 4, "Key", 266);
        EXPECT_TRUE(thrown.parameters().empty());
        ASSERT_NE(thrown.cause(), nullptr);
        expectFailure(*thrown.cause(), "Crypto::PublicKey::writePEM", 4, "Key", 256);
        EXPECT_EQ(detailOf(*thrown.cause()), "");
        EXPECT_EQ(textOf(out), "before");
    }
}

TEST_F(Keys, WritePemReturnsAnEmptyTextOnFailureAndLeavesNoErrors) {
    Buffer out = bufferOf("before");
    RefKey(Key::PUBLIC_KEY)->writePEM(out, "");
    EXPECT_EQ(textOf(out), "");
    EXPECT_TRUE(out.isProtected());
    EXPECT_TRUE(norvtest::errorQueueIsEmpty());

    const During<bool> fails(s_writersFail, true);
    Buffer other = bufferOf("before");
    publicKey()->writePEM(other, "");
    EXPECT_EQ(textOf(other), "");
    EXPECT_TRUE(norvtest::errorQueueIsEmpty());
}

} // namespace
