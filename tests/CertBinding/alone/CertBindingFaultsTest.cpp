// What nobody outside can provoke or see: memory BIOs that cannot be made, the person at the terminal, and the memory
// through which keys and pass phrases pass. OpenSSL's functions are defined here and otherwise forward.
#include "support/Bindings.h"
#include "support/Wiping.h"

namespace {

int s_failingBios = 0; ///< how many memory BIOs cannot be made from now on
int s_prompts = 0;

} // namespace

extern "C" {

BIO* BIO_new_mem_buf(const void* bytes, int length) {
    if (s_failingBios > 0) {
        --s_failingBios;
        ERR_raise(ERR_LIB_USER, 42);
        return nullptr;
    }
    return norvtest::next<&BIO_new_mem_buf>("BIO_new_mem_buf")(bytes, length);
}

/// Nobody is there.
int EVP_read_pw_string_min(char* /*out*/, int /*minimum*/, int /*length*/, const char* /*prompt*/, int /*verify*/) {
    ++s_prompts;
    return -1;
}
}

namespace {

using namespace Norvane;
using namespace Norvane::Crypto;
using namespace x509testing;
using norvtest::wipesOf;

class CertBindingFaultsTest : public QuietQueue {};

std::string certificate() {
    return norvauthority::issue({.subject = {{"CN", "Alice"}}, .key = anyKey()}).certificate.pem();
}

TEST_F(CertBindingFaultsTest, CertificatesThatThrowAreLoggedWithLine89AndTheKeyIsReadAllTheSame) {
    const Log log;
    const auto pem = certificate();
    const auto key = anyKey().pkcs8Pem();
    s_failingBios = 1;
    const auto pair = bindingPair(key, pem, "");
    EXPECT_EQ(s_failingBios, 0);
    EXPECT_TRUE(pair->certificate.isNull());
    EXPECT_TRUE(holdsKey(pair));
    ASSERT_EQ(log.records().size(), 1U);
    expectUnreadable(log.records().front(), "89");
    EXPECT_NE(log.records().front().fields[3].find("Crypto::MemoryBIO"), std::string::npos);
}

TEST_F(CertBindingFaultsTest, BothFailuresAreLoggedInTheirOrder) {
    const Log log;
    const auto pem = certificate();
    const auto key = anyKey().pkcs8Pem();
    s_failingBios = 2;
    const auto pair = bindingPair(key, pem, "");
    EXPECT_EQ(s_failingBios, 0);
    EXPECT_TRUE(pair->certificate.isNull());
    EXPECT_FALSE(holdsKey(pair));
    ASSERT_EQ(log.records().size(), 2U);
    expectUnreadable(log.records().front(), "89");
    expectUnreadable(log.records().back(), "103");
}

TEST_F(CertBindingFaultsTest, AnEncryptedKeyWithoutPassPhraseDeliberatelyAsksTheTerminal) {
    const auto key = anyKey().encryptedPem("s3cret");
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        const Log log;
        const norvtest::During<int> counting(s_prompts, 0);
        EXPECT_FALSE(holdsKey(bindingPair(key.c_str(), "", none)));
        EXPECT_GE(s_prompts, 1);
        ASSERT_EQ(log.records().size(), 1U);
        expectUnreadable(log.records().front(), "103");
    }
}

TEST_F(CertBindingFaultsTest, WithAPassPhraseNobodyIsAsked) {
    const Log log;
    const norvtest::During<int> counting(s_prompts, 0);
    EXPECT_FALSE(holdsKey(bindingPair(anyKey().encryptedPem("s3cret"), "", "wrong")));
    EXPECT_TRUE(holdsKey(bindingPair(anyKey().encryptedPem("s3cret"), "", "s3cret")));
    EXPECT_EQ(s_prompts, 0);
}

// The key is not encrypted, so that OpenSSL never gets to see the pass phrase and cannot be the one that wipes it.
TEST_F(CertBindingFaultsTest, TheCopyOfThePassPhraseIsWiped) {
    const auto key = anyKey().pkcs8Pem();
    for (const char* secret : {"shrt!", "a pass phrase that needs memory of its own"}) {
        EXPECT_EQ(wipesOf(secret, [&] { bindingPair(key, "", secret); }), 1U) << secret;
    }
}

TEST_F(CertBindingFaultsTest, TheCopyOfThePassPhraseIsWipedWhenTheKeyCannotBeRead) {
    const Log log;
    const std::string secret = "a pass phrase that needs memory of its own";
    EXPECT_EQ(wipesOf(secret, [&] { bindingPair(std::string("no key"), "", secret); }), 1U);
}

TEST_F(CertBindingFaultsTest, TheCopyOfTheKeyTextIsWiped) {
    const Log log;
    const auto key = anyKey().pkcs8Pem();
    EXPECT_GE(wipesOf(key, [&] { bindingPair(key, "", ""); }), 1U);
    const std::string unreadable = "-----BEGIN PRIVATE KEY-----\nsecret all the same\n-----END PRIVATE KEY-----\n";
    EXPECT_GE(wipesOf(unreadable, [&] { bindingPair(unreadable, "", ""); }), 1U);
}

TEST_F(CertBindingFaultsTest, TheCallersTextsStayAsTheyWere) {
    std::string key = anyKey().pkcs8Pem();
    std::string passPhrase = "s3cret";
    const auto before = key;
    bindingPair(key, "", passPhrase);
    EXPECT_EQ(key, before);
    EXPECT_EQ(passPhrase, "s3cret");
}

} // namespace
