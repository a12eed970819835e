// What becomes of the memory through which private keys pass. This program stands in for the functions with which
// buffers and texts are wiped, and looks at what is wiped.

#include "support/Streams.h"
#include "support/Wiping.h"

#include <authority/Authority.h>
#include <norvcrypto/BIO.h>
#include <norvcrypto/Crypto.h>
#include <norvcrypto/KeyFactory.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using Norvane::Buffer;
using Norvane::Crypto::Key;
using Norvane::Crypto::PrivateKey;
using Norvane::Crypto::RefKey;
using norvtest::wipesOf;

std::string derOf(const norvauthority::Key& key) {
    const auto der = key.traditionalDer();
    return {der.begin(), der.end()};
}

const norvauthority::Key& ec() {
    static const auto key = norvauthority::Key::ec();
    return key;
}

TEST(Wiping, AGeneratedKeysClearPemIsWipedInEveryBufferItPassed) {
    Norvane::Crypto::initialize();
    Norvane::Crypto::KeyGenerator generator;
    const auto wipes = wipesOf("-----BEGIN RSA PRIVATE KEY-----", [&] { generator.rsaGenerateKeyPair(65537, 1024); });
    EXPECT_GE(wipes, 3U) << "the BIO's bytes, the buffer made of them and the reader's copy";
}

TEST(Wiping, AWrittenKeyIsWipedWithTheBuffersThatHoldIt) {
    RefKey key(new PrivateKey(ec().newReference()));
    for (const bool base64 : {false, true}) {
        const std::string written = base64 ? norvtest::bufferOf(derOf(ec())).toBase64String() : derOf(ec());
        EXPECT_GE(wipesOf(written,
                          [&] {
                              Buffer out;
                              key->write(out, base64);
                          }),
                  base64 ? 2U : 1U)
            << "the result, and the text that it was made of";
        EXPECT_GE(wipesOf(derOf(ec()),
                          [&] {
                              Buffer out;
                              key->write(out, base64);
                          }),
                  2U)
            << "the BIO's bytes and the buffer made of them";
    }
}

TEST(Wiping, WorkingCopiesOfAReadKeyAreWipedThoughTheInputIsNotProtected) {
    const Buffer der = norvtest::bufferOf(derOf(ec()));
    const Buffer text = norvtest::bufferOf(der.toBase64String());
    const Buffer pem = norvtest::bufferOf(ec().pkcs8Pem());
    EXPECT_GE(wipesOf(norvtest::textOf(der), [&] { RefKey(Key::PRIVATE_KEY)->read(der, false); }), 1U);
    EXPECT_GE(wipesOf(norvtest::textOf(der), [&] { RefKey(Key::PRIVATE_KEY)->read(text, true); }), 1U);
    EXPECT_GE(wipesOf(norvtest::textOf(pem), [&] { RefKey(Key::PRIVATE_KEY)->readPEM(pem); }), 1U);
    EXPECT_FALSE(der.isProtected()) << "the caller's buffer is the caller's affair";
}

TEST(Wiping, AMemoryBioOverAProtectedBufferIsWiped) {
    Buffer secret = norvtest::bufferOf("a secret of some length");
    secret.protect();
    EXPECT_EQ(wipesOf("a secret of some length", [&] { const Norvane::Crypto::MemoryBIO bio(secret); }), 1U);
    const Buffer open = norvtest::bufferOf("nothing to hide in here");
    EXPECT_EQ(wipesOf("nothing to hide in here", [&] { const Norvane::Crypto::MemoryBIO bio(open); }), 0U);
}

} // namespace
