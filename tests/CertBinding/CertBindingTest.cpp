#include "support/Bindings.h"
#include "support/Slots.h"
#include "support/Thrown.h"

#include <climits>
#include <set>
#include <type_traits>

using namespace Norvane;
using namespace Norvane::Crypto;
using namespace x509testing;

namespace {

class CertBindingTest : public QuietQueue {};

template <class Base, class Derived>
concept CastsDown = requires(Base* base) {
    static_cast<Derived*>(base);
};
static_assert(std::is_base_of_v<RefImpl, CertBinding> && !CastsDown<RefImpl, CertBinding>, "a virtual base");
static_assert(std::is_base_of_v<CertBinding, CertBindingX509> && !CastsDown<CertBinding, CertBindingX509>,
              "a virtual base");
static_assert(std::is_base_of_v<NonCopyable, CertBinding> && !std::is_copy_constructible_v<CertBindingX509>);
static_assert(std::is_abstract_v<CertBinding> && !std::is_abstract_v<CertBindingX509>);
static_assert(sizeof(CertBinding::KeyType) == 4 && sizeof(CertBinding::KeyUsage) == 4);
static_assert(CertBinding::X509 == 1);
static_assert(std::is_same_v<decltype(std::declval<const CertBinding&>().position()), unsigned int>);

constexpr auto usage = static_cast<CertBinding::KeyUsage>(-7);

std::string pemOf(const char* name) {
    return issue({.subject = {{"CN", name}}, .key = anyKey()}).certificate.pem();
}

RefCertBinding atPosition(int id, unsigned int position) {
    return {id, StringPattern("*"), CertBinding::X509, usage, position, 0, "", "", ""};
}

// What a binding carries

TEST_F(CertBindingTest, CarriesWhatItWasGiven) {
    const RefCertBinding binding(INT_MIN, StringPattern("*@example.com"), CertBinding::X509, usage, UINT_MAX, -3, "",
                                 "", "");
    EXPECT_EQ(binding->Id(), INT_MIN);
    EXPECT_EQ(binding->namePattern().text(), "*@example.com");
    EXPECT_EQ(binding->keyType(), 1);
    EXPECT_EQ(binding->keyUsage(), -7);
    EXPECT_EQ(binding->position(), 4294967295U);
    EXPECT_EQ(binding->status(), -3);
}

TEST_F(CertBindingTest, ABindingMadeFromNothingHasTheEmptyPatternAndAnEmptyPair) {
    const RefCertBinding binding(new CertBindingX509);
    EXPECT_EQ(binding->Id(), 0);
    EXPECT_TRUE(binding->namePattern().matches(""));
    EXPECT_FALSE(binding->namePattern().matches("a@example.com"));
    EXPECT_EQ(binding->keyType(), 0);
    EXPECT_EQ(binding->keyUsage(), 0);
    EXPECT_EQ(binding->position(), 0U);
    EXPECT_EQ(binding->status(), 0);
    const auto pair = binding->keyPairX509();
    ASSERT_TRUE(pair);
    EXPECT_TRUE(pair->key.isNull());
    EXPECT_TRUE(pair->certificate.isNull());
    EXPECT_TRUE(pair->chain.empty());
}

TEST_F(CertBindingTest, OnlyTheStatusChanges) {
    const RefCertBinding binding(9, StringPattern("a@*"), CertBinding::X509, usage, 5, 1, "", "", "");
    binding->status(42);
    EXPECT_EQ(binding->status(), 42);
    EXPECT_EQ(binding->Id(), 9);
    EXPECT_EQ(binding->namePattern().text(), "a@*");
    EXPECT_EQ(binding->keyType(), 1);
    EXPECT_EQ(binding->keyUsage(), -7);
    EXPECT_EQ(binding->position(), 5U);
}

TEST_F(CertBindingTest, AnX509BindingKeepsAnyKeyTypeThatItIsGiven) {
    const RefCertBinding binding(
        new CertBindingX509(1, StringPattern(), static_cast<CertBinding::KeyType>(77), usage, 1, 0, "", "", ""));
    EXPECT_EQ(binding->keyType(), 77);
}

TEST_F(CertBindingTest, ThePairIsSharedAndEachBindingHasItsOwn) {
    const auto one = atPosition(1, 0);
    const auto other = atPosition(2, 0);
    const auto pair = one->keyPairX509();
    pair->certificate = read(issue({.subject = {{"CN", "Later"}}, .key = anyKey()}));
    EXPECT_EQ(one->keyPairX509().get(), pair.get());
    EXPECT_EQ(one->keyPairX509()->certificate->subject().asString(), "CN=Later");
    EXPECT_TRUE(other->keyPairX509()->certificate.isNull());
}

TEST_F(CertBindingTest, ThePairOperationIsTheFirstAfterTheDestructor) {
    EXPECT_EQ(norvtest::slotOf(&CertBinding::keyPairX509), 2U);
}

// Certificates

TEST_F(CertBindingTest, TheFirstOfThreeCertificatesIsTheOwnersTheOthersTheChainAndThereIsNoKey) {
    const Log log;
    const auto pair = bindingPair("", ("Owner\n" + pemOf("Alice") + "Sub\n" + pemOf("Sub") + pemOf("Root") + "end"));
    ASSERT_FALSE(pair->certificate.isNull());
    EXPECT_EQ(pair->certificate->subject().asString(), "CN=Alice");
    ASSERT_EQ(pair->chain.size(), 2U);
    EXPECT_EQ(pair->chain.front()->subject().asString(), "CN=Sub");
    EXPECT_EQ(pair->chain.back()->subject().asString(), "CN=Root");
    EXPECT_TRUE(pair->key.isNull());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(CertBindingTest, OneCertificateHasNoChain) {
    const auto pair = bindingPair(nullptr, pemOf("Alice").c_str(), nullptr);
    EXPECT_EQ(pair->certificate->subject().asString(), "CN=Alice");
    EXPECT_TRUE(pair->chain.empty());
}

TEST_F(CertBindingTest, LineEndsOfEitherKindAreRead) {
    std::string pem;
    for (const char c : pemOf("Alice")) {
        pem += c == '\n' ? "\r\n" : std::string(1, c);
    }
    EXPECT_FALSE(bindingPair("", pem)->certificate.isNull());
}

TEST_F(CertBindingTest, NullAndEmptyTextsGiveAnEmptyPairAndNoRecord) {
    const Log log;
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        const auto pair = bindingPair(text, text, text);
        ASSERT_TRUE(pair);
        EXPECT_TRUE(pair->certificate.isNull());
        EXPECT_TRUE(pair->chain.empty());
        EXPECT_TRUE(pair->key.isNull());
    }
    EXPECT_TRUE(log.records().empty());
}

TEST_F(CertBindingTest, CertificatesThatDoNotDecodeAreDeliberatelyLeftOutWithoutARecord) {
    const Log log;
    const std::string broken = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    EXPECT_TRUE(bindingPair("", "no certificate")->certificate.isNull());
    EXPECT_TRUE(bindingPair("", (broken + pemOf("Alice")))->certificate.isNull());
    const auto pair = bindingPair("", (pemOf("Alice") + broken + pemOf("Root")));
    EXPECT_EQ(pair->certificate->subject().asString(), "CN=Alice");
    EXPECT_TRUE(pair->chain.empty());
    EXPECT_TRUE(log.records().empty());
}

// Keys

TEST_F(CertBindingTest, AKeyIsReadBesideTheCertificate) {
    const Log log;
    const auto pair = bindingPair(anyKey().pkcs8Pem(), pemOf("Alice"));
    ASSERT_TRUE(holdsKey(pair));
    EXPECT_EQ(X509_check_private_key(pair->certificate, pair->key), 1);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(CertBindingTest, AnEncryptedKeyOpensWithItsPassPhrase) {
    const Log log;
    EXPECT_TRUE(holdsKey(bindingPair(anyKey().encryptedPem("s3cret"), "", "s3cret")));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(CertBindingTest, AKeyWithoutCertificateIsKept) {
    const auto pair = bindingPair(anyKey().pkcs8Pem(), "");
    EXPECT_TRUE(holdsKey(pair));
    EXPECT_TRUE(pair->certificate.isNull());
}

TEST_F(CertBindingTest, ThatTheKeyBelongsToTheCertificateIsNotChecked) {
    const auto pair = bindingPair(norvauthority::Key::ec().pkcs8Pem(), pemOf("Alice"));
    EXPECT_TRUE(holdsKey(pair));
    EXPECT_FALSE(pair->certificate.isNull());
}

TEST_F(CertBindingTest, AWrongPassPhraseKeepsTheCertificateAndLogsLine103) {
    const Log log;
    const auto pair = bindingPair(anyKey().encryptedPem("s3cret"), pemOf("Alice"), "guessed wrong");
    EXPECT_FALSE(pair->certificate.isNull());
    EXPECT_FALSE(holdsKey(pair));
    ASSERT_EQ(log.records().size(), 1U);
    expectUnreadable(log.records().front(), "103");
    const auto text = log.records().front().fields[3];
    EXPECT_NE(text.find("Crypto::PrivateKey::read"), std::string::npos) << text;
    EXPECT_NE(text.find("Could not decode the private key:  0x"), std::string::npos) << text;
    EXPECT_EQ(text.find("guessed"), std::string::npos) << "a pass phrase does not belong into the log";
}

TEST_F(CertBindingTest, AKeyThatDoesNotDecodeIsLoggedLikewise) {
    const Log log;
    const auto certificate = pemOf("Alice");
    for (const std::string& key : {std::string("no key"), anyKey().publicPem(), certificate,
                                   std::string("-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n")}) {
        EXPECT_FALSE(holdsKey(bindingPair(key, certificate)));
    }
    ASSERT_EQ(log.records().size(), 4U);
    for (const auto& record : log.records()) {
        expectUnreadable(record, "103");
    }
}

TEST_F(CertBindingTest, AnUnreadableKeyIsDeliberatelyAHandleOnAnEmptyKey) {
    const Log log;
    const auto pair = bindingPair("no key", "");
    EXPECT_FALSE(pair->key.isNull());
    EXPECT_FALSE(holdsKey(pair));
}

// Handles

TEST_F(CertBindingTest, HandlesAreMadeForTheX509KindOnly) {
    EXPECT_TRUE(RefCertBinding().isNull());
    for (const int type : {-1, 0, 2, 3, 257, INT_MAX, INT_MIN}) {
        const RefCertBinding binding(1, StringPattern("*"), static_cast<CertBinding::KeyType>(type), usage, 1, 0,
                                     "no key", "", "");
        EXPECT_TRUE(binding.isNull()) << type;
    }
    const RefCertBinding binding(1, StringPattern("*"), CertBinding::X509, usage, 1, 0, anyKey().pkcs8Pem().c_str(),
                                 pemOf("Alice").c_str(), "");
    EXPECT_NE(dynamic_cast<CertBindingX509*>(&*binding), nullptr);
    EXPECT_TRUE(holdsKey(binding->keyPairX509()));
    EXPECT_EQ(binding->keyPairX509()->certificate->subject().asString(), "CN=Alice");
}

TEST_F(CertBindingTest, AKindThatCannotBeMadeDeliberatelyReportsNothing) {
    const Log log;
    EXPECT_NO_THROW(
        RefCertBinding(1, StringPattern(), static_cast<CertBinding::KeyType>(2), usage, 1, 0, "x", "x", ""));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(CertBindingTest, DereferencingANullHandleThrows) {
    const RefCertBinding none;
    norvtest::expectFailure(norvtest::thrownBy([&] { static_cast<void>(none->Id()); }), "operator->", 1,
                            "include2/NorvRefcounted");
    norvtest::expectFailure(norvtest::thrownBy([&] { static_cast<void>((*none).Id()); }), "operator*", 1,
                            "include2/NorvRefcounted");
}

/// A kind of the program's own, which tells when it goes.
class OwnKind : public CertBinding {
public:
    explicit OwnKind(int& gone) : m_gone(gone) {}
    ~OwnKind() override { ++m_gone; }
    NVX509::KeyCertificatePair keyPairX509() const override { return NVX509::KeyCertificatePair(false); }

private:
    int& m_gone;
};

TEST_F(CertBindingTest, TheLastHandleTakesTheWholeBindingAlongThroughItsVirtualBase) {
    int gone = 0;
    {
        RefCertBinding first(new OwnKind(gone));
        EXPECT_EQ(first->referenceCount(), 1);
        {
            const RefCertBinding second = first; // NOLINT(performance-unnecessary-copy-initialization)
            EXPECT_EQ(&*second, &*first);
            EXPECT_EQ(first->referenceCount(), 2);
            second->status(4);
            first = *&first;
            EXPECT_EQ(first->referenceCount(), 2);
        }
        EXPECT_EQ(first->status(), 4);
        EXPECT_EQ(first->referenceCount(), 1);
        EXPECT_EQ(gone, 0);
        const RefCounted<CertBinding> counted(&*first, true);
        first = RefCertBinding();
        EXPECT_EQ(gone, 0) << "one reference is left";
    }
    EXPECT_EQ(gone, 1);
}

TEST_F(CertBindingTest, ANullBindingIsRefused) {
    norvtest::expectFailure(norvtest::thrownBy([] { RefCertBinding(static_cast<CertBinding*>(nullptr)); }),
                            "RefCounted constructor for RefImpl failed.", 4, "", 0);
}

// The order of handles

TEST_F(CertBindingTest, TheLowerPositionComesFirstWhateverTheIdentifiers) {
    EXPECT_TRUE(atPosition(9, 5) < atPosition(1, 7));
    EXPECT_FALSE(atPosition(1, 7) < atPosition(9, 5));
    EXPECT_TRUE(atPosition(1, 0x7FFFFFFF) < atPosition(1, 0x80000000)) << "positions are unsigned";
}

TEST_F(CertBindingTest, NullComesBeforeEveryOther) {
    const RefCertBinding none;
    const auto binding = atPosition(1, 0);
    EXPECT_TRUE(none < binding);
    EXPECT_FALSE(binding < none);
    EXPECT_FALSE(none < none); // NOLINT(misc-redundant-expression)
    EXPECT_FALSE(none < RefCertBinding());
}

TEST_F(CertBindingTest, HandlesOnOneBindingAreEquivalent) {
    const auto binding = atPosition(1, 3);
    const RefCertBinding copy = binding; // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_FALSE(binding < copy);
    EXPECT_FALSE(copy < binding);
}

TEST_F(CertBindingTest, DifferentBindingsOfOnePositionAreDeliberatelyEquivalent) {
    const auto first = atPosition(1, 3);
    const auto second = atPosition(2, 3);
    EXPECT_FALSE(first < second);
    EXPECT_FALSE(second < first);
    const std::set<RefCertBinding> sorted{first, second};
    ASSERT_EQ(sorted.size(), 1U);
    EXPECT_EQ((*sorted.begin())->Id(), 1) << "the one that was inserted first";
}

} // namespace
