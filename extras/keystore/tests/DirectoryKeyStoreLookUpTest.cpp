// Who is found: precedence of patterns, fitness for a purpose, issuer and serial number, and the explanation.

#include "Store.h"

#include "support/Keys.h"

#include <norvcrypto-keystore/KeyFiles.h>

#include <gmock/gmock.h>
#include <openssl/err.h>
#include <openssl/evp.h>

using namespace keystoretesting;
using norvauthority::Time;
using testing::ElementsAre;
using testing::IsEmpty;
using Purpose = DirectoryKeyStore::Purpose;

namespace {

class DirectoryKeyStoreLookUpTest : public DirectoryKeyStoreTest {};

constexpr long day = 86400;

CertificateRequest expired() {
    return {.notBefore = Time::fromNow(-20 * day), .notAfter = Time::fromNow(-10 * day)};
}

CertificateRequest usage(unsigned int bits) {
    return {.keyUsage = bits};
}

TEST_F(DirectoryKeyStoreLookUpTest, AnswersAllFourLookUps) {
    m_store.add("alice", "alice@example.com\n");
    const auto store = open();
    EXPECT_THAT(problemsOf(store), IsEmpty());
    const auto pair = store->findSigningKey(address("alice@example.com"));
    EXPECT_EQ(who(pair), "alice");
    EXPECT_FALSE(pair->key.isNull());
    EXPECT_EQ(who(store->findDecryptionKey(address("alice@example.com"))), "alice");
    EXPECT_EQ(who(store->findEncryptionCertificate(address("alice@example.com"))), "alice");
    EXPECT_EQ(store->find(pair->certificate->issuer(), pair->certificate->serialNumber()), pair);
}

TEST_F(DirectoryKeyStoreLookUpTest, WithoutAnAnswerGivesEmptyPairsAndNeverNullOnes) {
    m_store.add("alice", "alice@example.com\n");
    const auto store = open();
    const auto nobody = address("bob@example.com");
    ASSERT_TRUE(store->findSigningKey(nobody));
    EXPECT_TRUE(store->findSigningKey(nobody)->certificate.isNull());
    ASSERT_TRUE(store->findDecryptionKey(nobody));
    EXPECT_TRUE(store->findDecryptionKey(nobody)->certificate.isNull());
    EXPECT_TRUE(store->findEncryptionCertificate(nobody).isNull());
    const auto pair = store->find(DistinguishedName(), ASN1::Integer());
    ASSERT_TRUE(pair);
    EXPECT_TRUE(pair->certificate.isNull());
}

TEST_F(DirectoryKeyStoreLookUpTest, TheLongerLiteralPartWins) {
    m_store.add("a-everybody", "*\n");
    m_store.add("b-domain", "*@example.com\n");
    m_store.add("c-department", "sales-*@example.com\n");
    m_store.add("d-person", "sales-anna@example.com\n");
    const auto store = open();
    EXPECT_EQ(signerFor(store, "sales-anna@example.com"), "d-person");
    EXPECT_EQ(signerFor(store, "sales-bert@example.com"), "c-department");
    EXPECT_EQ(signerFor(store, "carl@example.com"), "b-domain");
    EXPECT_EQ(signerFor(store, "carl@example.org"), "a-everybody");
}

TEST_F(DirectoryKeyStoreLookUpTest, TheLiteralPartCountsEveryByteThatIsNoWildcardWhereverItStands) {
    m_store.add("a-ends", "an*example.com\n");    // 13 bytes in two runs
    m_store.add("b-run", "*@example.com\n");      // 12 bytes in one
    m_store.add("c-marks", "????@example.com\n"); // 12 bytes and single wildcards
    const auto store = open();
    EXPECT_THAT(
        explained(store, "anna@example.com", Purpose::signing),
        ElementsAre("a-ends: an*example.com: fit *", "b-run: *@example.com: fit", "c-marks: ????@example.com: fit"));
}

TEST_F(DirectoryKeyStoreLookUpTest, TheLiteralPartIsCountedInBytesNotCharacters) {
    m_store.add("a", "m?lle*@example.com\n");      // 16 bytes
    m_store.add("b", "m\xC3\xBCl*@example.com\n"); // 16 bytes, 15 characters
    m_store.add("c", "m?ll*@example.com\n");       // 15 bytes
    EXPECT_THAT(
        explained(open(), "m\xC3\xBCller@example.com", Purpose::signing),
        ElementsAre("a: m?lle*@example.com: fit *", "b: m\xC3\xBCl*@example.com: fit", "c: m?ll*@example.com: fit"));
}

TEST_F(DirectoryKeyStoreLookUpTest, OfEquallyLongPatternsTheEarlierInItsFileWinsWhateverItsFolder) {
    m_store.add("a", "first@example.com\n# no pattern\n\nx*@example.com\n");
    m_store.add("b", "*x@example.com\n");
    const auto store = open();
    EXPECT_THAT(explained(store, "x@example.com", Purpose::signing),
                ElementsAre("b: *x@example.com: fit *", "a: x*@example.com: fit"));
}

TEST_F(DirectoryKeyStoreLookUpTest, OfEqualPatternsTheFolderWhoseNameIsLessWins) {
    m_store.add("b", "*@example.com\n");
    m_store.add("B", "*@example.com\n");
    m_store.add("a", "*@example.com\n");
    const auto store = open();
    EXPECT_THAT(foldersOf(store), ElementsAre("B", "a", "b"));
    EXPECT_EQ(signerFor(store, "x@example.com"), "B");
}

TEST_F(DirectoryKeyStoreLookUpTest, PrecedenceListsAllPatternsOfTheStore) {
    m_store.add("a", "*\n*@example.com\n");
    m_store.add("b", "anna@example.com\n*@example.com\n*\n");
    const auto contents = open()->contents();
    std::vector<std::string> order;
    for (const auto& place : contents->precedence) {
        const auto& one = contents->identities.at(place.identity);
        order.push_back(one.folder + " " + one.owners.at(place.owner).pattern.text());
    }
    EXPECT_THAT(order, ElementsAre("b anna@example.com", "a *@example.com", "b *@example.com", "a *", "b *"));
}

// Whatever way a pattern is filed, it matches what `StringPattern` says.
TEST_F(DirectoryKeyStoreLookUpTest, EveryKindOfPatternMatchesAsItDoesByItself) {
    const std::vector<std::string> patterns = {"anna@example.com",
                                               "Anna@Example.COM",
                                               "anna@*",
                                               "*@example.com",
                                               "*@EXAMPLE.com",
                                               "a?na@example.com",
                                               "*@*.example.com",
                                               "*@exam?le.com",
                                               "*",
                                               "?*",
                                               "*.com",
                                               "anna*",
                                               "*@",
                                               "@example.com",
                                               "*@[192.0.2.1]",
                                               "\"a@b\"@example.com",
                                               "*a@b*@example.com",
                                               "*b\"@example.com",
                                               "example.com",
                                               "*@example.com*",
                                               "an*@ex*",
                                               "**@example.com",
                                               "*@@example.com",
                                               "# *"};
    std::string owners;
    for (const auto& pattern : patterns) {
        owners += (pattern.front() == '#' ? "" : pattern + "\n");
    }
    m_store.add("all", owners);
    const auto store = open();
    const std::vector<std::string> addresses = {"",
                                                "anna@example.com",
                                                "ANNA@example.com",
                                                "anna@EXAMPLE.com",
                                                "Anna@Example.COM",
                                                "x@mail.example.com",
                                                "x@example.org",
                                                "x@[192.0.2.1]",
                                                "\"a@b\"@example.com",
                                                "\"a@B\"@Example.com"};
    for (const auto& text : addresses) {
        ASSERT_EQ(address(text).address(), text);
        std::vector<std::string> found;
        const auto explanation = store->explain(address(text), Purpose::signing);
        for (const auto& match : explanation.matches) {
            found.push_back(explanation.contents->identities[0].owners[match.place.owner].pattern.text());
        }
        std::vector<std::string> expected;
        for (const auto& pattern : patterns) {
            if (pattern.front() != '#' && Norvane::StringPattern(pattern).matches(text)) {
                expected.push_back(pattern);
            }
        }
        EXPECT_THAT(found, testing::UnorderedElementsAreArray(expected)) << text;
    }
}

TEST_F(DirectoryKeyStoreLookUpTest, PatternsHaveNoEscapes) {
    m_store.add("a", "a\\*b@example.com\n");
    const auto store = open();
    EXPECT_EQ(signerFor(store, "a*b@example.com"), "nobody");
    EXPECT_EQ(signerFor(store, "\"a\\xb\"@example.com"), "nobody");
    EXPECT_EQ(store->contents()->identities.front().owners.front().pattern.literalLength(), 15U);
}

TEST_F(DirectoryKeyStoreLookUpTest, EmptyAndNullAddressesAreLookedUpAsTheEmptyText) {
    m_store.add("a", "*@*\n?*\n");
    EXPECT_EQ(who(open()->findSigningKey(EmailAddress())), "nobody");
    m_store.add("b", "*\n");
    const auto store = open();
    EXPECT_EQ(who(store->findSigningKey(EmailAddress())), "b");
    EXPECT_EQ(who(store->findEncryptionCertificate(address(""))), "b");
}

TEST_F(DirectoryKeyStoreLookUpTest, AnIdentityWithoutKeyIsOnlyEncryptedTo) {
    m_store.add("partner", "*@partner.example\n", identity("partner"), false);
    const auto store = open();
    EXPECT_THAT(problemsOf(store), IsEmpty());
    EXPECT_FALSE(store->contents()->identities.front().hasKey);
    EXPECT_EQ(recipientFor(store, "x@partner.example"), "partner");
    EXPECT_EQ(signerFor(store, "x@partner.example"), "nobody");
    EXPECT_EQ(who(store->findDecryptionKey(address("x@partner.example"))), "nobody");
    const auto certificate = store->contents()->identities.front().certificate;
    EXPECT_EQ(who(store->find(certificate->issuer(), certificate->serialNumber())), "nobody");
}

TEST_F(DirectoryKeyStoreLookUpTest, ALessPreciseIdentityWithKeySignsForOneWithout) {
    m_store.add("domain", "*@example.com\n");
    m_store.add("person", "anna@example.com\n", identity("person"), false);
    const auto store = open();
    EXPECT_EQ(recipientFor(store, "anna@example.com"), "person");
    EXPECT_EQ(signerFor(store, "anna@example.com"), "domain");
    EXPECT_THAT(explained(store, "anna@example.com", Purpose::signing),
                ElementsAre("person: anna@example.com: no key", "domain: *@example.com: fit *"));
}

TEST_F(DirectoryKeyStoreLookUpTest, AValidCertificateIsTakenBeforeAnExpiredOneForEveryPurpose) {
    m_store.add("2025", "anna@example.com\n", identity("2025", expired()));
    m_store.add("2026", "*@example.com\n");
    const auto store = open();
    for (const auto purpose : {Purpose::signing, Purpose::encryption, Purpose::decryption}) {
        EXPECT_THAT(explained(store, "anna@example.com", purpose),
                    ElementsAre("2025: anna@example.com: out of validity", "2026: *@example.com: fit *"));
    }
    EXPECT_EQ(signerFor(store, "anna@example.com"), "2026");
    EXPECT_EQ(recipientFor(store, "anna@example.com"), "2026");
    EXPECT_EQ(who(store->findDecryptionKey(address("anna@example.com"))), "2026");
}

TEST_F(DirectoryKeyStoreLookUpTest, AValidCertificateIsTakenBeforeAnyNumberOfExpiredOnes) {
    m_store.add("2024", "anna@example.com\n", identity("2024", expired()));
    m_store.add("2025", "*nna@example.com\n", identity("2025", expired()));
    m_store.add("2026", "*@example.com\n");
    const auto store = open();
    EXPECT_EQ(signerFor(store, "anna@example.com"), "2026");
    EXPECT_EQ(recipientFor(store, "anna@example.com"), "2026");
}

TEST_F(DirectoryKeyStoreLookUpTest, WithoutAKeyNothingIsSignedOrDecrypted) {
    m_store.add("x", "x@example.com\n", identity("x"), false);
    const auto store = open();
    EXPECT_THAT(explained(store, "x@example.com", Purpose::signing), ElementsAre("x: x@example.com: no key"));
    EXPECT_THAT(explained(store, "x@example.com", Purpose::decryption), ElementsAre("x: x@example.com: no key"));
    EXPECT_THAT(explained(store, "x@example.com", Purpose::encryption), ElementsAre("x: x@example.com: fit *"));
}

// Patterns that cannot be read might be the ones that are missed.
TEST_F(DirectoryKeyStoreLookUpTest, AnExplanationTellsWhichPatternsCannotBeRead) {
    m_store.add("x", "x@example.com\n");
    m_store.add("y", "y@example.com\n");
    m_store.add("z", "z@example.com\n");
    m_store.file("y/owners.txt", "y@example.com\n", 0646);
    m_store.folder("z", 0777);
    const auto store = open();
    const auto explanation = store->explain(address("x@example.com"), Purpose::signing);
    std::vector<std::string> found;
    for (const auto& problem : explanation.contents->problems) {
        found.push_back(problem.folder + "/" + problem.file);
    }
    EXPECT_THAT(found, ElementsAre("y/owners.txt", "z/"));
}

TEST_F(DirectoryKeyStoreLookUpTest, KeyFilesTellWhyTheyDoNotOpen) {
    const auto bufferOf = [](const std::string& text) { return x509testing::buffer(text); };
    const std::string damaged = "-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n";
    const auto broken = openPrivateKey(bufferOf(damaged), std::nullopt);
    EXPECT_TRUE(broken.key.isNull());
    EXPECT_FALSE(broken.encrypted);
    EXPECT_FALSE(broken.tooCostly);
    EXPECT_NE(broken.reason, "");
    const auto whose = identity("x");
    const auto certificate = x509testing::read(whose);
    const auto opened = openPrivateKey(bufferOf(whose.key.pkcs8Pem()), std::nullopt);
    EXPECT_EQ(opened.reason, "");
    EXPECT_TRUE(belongTogether(opened.key, certificate));
    EXPECT_FALSE(belongTogether(RefKey(), certificate));
    EXPECT_FALSE(belongTogether(opened.key, RefCertificate()));
    EXPECT_FALSE(belongTogether(RefKey(), RefCertificate()));
    const auto other = openPrivateKey(bufferOf(norvtest::storedKeyPem("bob")), std::nullopt);
    EXPECT_FALSE(belongTogether(other.key, certificate));
}

// What an earlier operation left is in the reason, too.
TEST_F(DirectoryKeyStoreLookUpTest, AnEarlierErrorDoesNotMakeAKeyUnsupported) {
    const auto encrypted = x509testing::buffer(sharedKey().encryptedPem("open sesame"));
    EXPECT_FALSE(openPrivateKey(encrypted, "open barley").unsupported);
    ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_CIPHER);
    const auto opened = openPrivateKey(encrypted, "open barley");
    EXPECT_TRUE(opened.key.isNull());
    EXPECT_TRUE(opened.encrypted);
    EXPECT_NE(opened.reason.find("unsupported cipher"), std::string::npos);
    EXPECT_FALSE(opened.unsupported);
}

TEST_F(DirectoryKeyStoreLookUpTest, AnExpiredOrFutureCertificateIsTakenWhenNothingElseMatches) {
    m_store.add("future", "*@example.com\n",
                identity("future", {.notBefore = Time::fromNow(10 * day), .notAfter = Time::fromNow(20 * day)}));
    m_store.add("past", "anna@example.com\n", identity("past", expired()));
    const auto store = open();
    EXPECT_EQ(signerFor(store, "anna@example.com"), "past");
    EXPECT_EQ(recipientFor(store, "bert@example.com"), "future");
    EXPECT_EQ(who(store->findDecryptionKey(address("anna@example.com"))), "past");
    EXPECT_THAT(explained(store, "anna@example.com", Purpose::decryption),
                ElementsAre("past: anna@example.com: out of validity *", "future: *@example.com: out of validity"));
}

TEST_F(DirectoryKeyStoreLookUpTest, OldCertificatesAreFoundByIssuerAndSerialNumber) {
    m_store.add("2025", "", identity("2025", expired()));
    m_store.add("2026", "*@example.com\n");
    const auto store = open();
    const auto old = store->contents()->identities.front().certificate;
    EXPECT_EQ(who(store->find(old->issuer(), old->serialNumber())), "2025");
}

TEST_F(DirectoryKeyStoreLookUpTest, SigningAndEncryptionCertificatesOfOneOwnerAreToldApartByKeyUsage) {
    m_store.add("a-signs", "anna@example.com\n", identity("a-signs", usage(0x80)));
    m_store.add("b-encrypts", "anna@example.com\n", identity("b-encrypts", usage(0x20)));
    const auto store = open();
    EXPECT_EQ(signerFor(store, "anna@example.com"), "a-signs");
    EXPECT_EQ(recipientFor(store, "anna@example.com"), "b-encrypts");
    EXPECT_EQ(who(store->findDecryptionKey(address("anna@example.com"))), "b-encrypts");
    EXPECT_THAT(explained(store, "anna@example.com", Purpose::encryption),
                ElementsAre("a-signs: anna@example.com: usage", "b-encrypts: anna@example.com: fit *"));
}

// Whatever their certificates allow: nothing is encrypted to a key that is not RSA, nor signed with one that is neither
// RSA nor DSA nor EC.
TEST_F(DirectoryKeyStoreLookUpTest, KeysOfAKindThatCannotServeArePassedOver) {
    using norvauthority::Key;
    const auto root = identity("root");
    m_store.add("a-curve", "anna@example.com\n", identity("a-curve", {.key = Key::ec(), .issuer = &root}));
    m_store.add("b-edwards", "anna@example.com\n", identity("b-edwards", {.key = Key::ed25519(), .issuer = &root}));
    m_store.add("c-dsa", "dora@example.com\n", identity("c-dsa", {.key = Key::dsa(), .issuer = &root}));
    m_store.add("d-rsa", "*@example.com\n");
    const auto store = open();
    EXPECT_THAT(problemsOf(store), IsEmpty());
    EXPECT_THAT(explained(store, "anna@example.com", Purpose::signing),
                ElementsAre("a-curve: anna@example.com: fit *", "b-edwards: anna@example.com: kind of key",
                            "d-rsa: *@example.com: fit"));
    for (const auto purpose : {Purpose::encryption, Purpose::decryption}) {
        EXPECT_THAT(explained(store, "anna@example.com", purpose),
                    ElementsAre("a-curve: anna@example.com: kind of key", "b-edwards: anna@example.com: kind of key",
                                "d-rsa: *@example.com: fit *"));
    }
    EXPECT_EQ(signerFor(store, "dora@example.com"), "c-dsa");
    EXPECT_EQ(recipientFor(store, "dora@example.com"), "d-rsa");
}

TEST_F(DirectoryKeyStoreLookUpTest, OfManyFoldersWithOneIssuerAndSerialNumberTheFirstWithAKeyAnswers) {
    const auto root = identity("root");
    for (char name = 'z'; name >= 'a'; --name) {
        const std::string folder(1, name);
        m_store.add(folder, "", identity(folder, {.issuer = &root, .serial = "77"}), name != 'a');
    }
    const auto store = open();
    const auto certificate = store->contents()->identities.front().certificate;
    EXPECT_EQ(who(store->find(certificate->issuer(), certificate->serialNumber())), "b");
    EXPECT_EQ(who(store->find(DistinguishedName(), certificate->serialNumber())), "nobody");
}

TEST_F(DirectoryKeyStoreLookUpTest, EachKeyUsageAllowsWhatItSays) {
    struct {
        unsigned int bits;
        const char* signer;
        const char* recipient;
    } const rows[] = {{0x80, "x", "nobody"}, {0x40, "x", "nobody"},      {0x20, "nobody", "x"}, {0x10, "nobody", "x"},
                      {0x08, "nobody", "x"}, {0x06, "nobody", "nobody"}, {0xA0, "x", "x"}};
    for (const auto& row : rows) {
        m_store.add("x", "*\n", identity("x", usage(row.bits)));
        const auto store = open();
        EXPECT_EQ(signerFor(store, "a@example.com"), row.signer) << row.bits;
        EXPECT_EQ(recipientFor(store, "a@example.com"), row.recipient) << row.bits;
        const auto certificate = store->contents()->identities.front().certificate;
        EXPECT_EQ(who(store->find(certificate->issuer(), certificate->serialNumber())), "x") << row.bits;
    }
}

TEST_F(DirectoryKeyStoreLookUpTest, FindsByIssuerAndSerialNumberAmongMany) {
    const std::vector<std::string> serials = {"1", "2", "7f", "80", "ff", "100", "7fffffffffffffffffffffffffffffff"};
    std::vector<norvauthority::Identity> issuers;
    for (const auto* name : {"Root A", "Root B", "root a "}) { // the third is the first, as names are compared
        issuers.push_back(norvauthority::issue({.subject = {{"CN", name}}, .key = sharedKey()}));
    }
    for (std::size_t issuer = 0; issuer < 2; ++issuer) {
        for (const auto& serial : serials) {
            const std::string name = serial + " of " + std::to_string(issuer);
            m_store.folder(name);
            m_store.file(
                name + "/cert.pem",
                norvauthority::issue(
                    {.subject = {{"CN", name}}, .key = sharedKey(), .issuer = &issuers[issuer], .serial = serial})
                    .certificate.pem());
            m_store.file(name + "/key.pem", sharedKey().pkcs8Pem());
        }
    }
    const auto store = open();
    for (std::size_t issuer = 0; issuer < 3; ++issuer) {
        const auto root = x509testing::read(issuers[issuer]);
        for (const auto& serial : serials) {
            const auto wanted = x509testing::read(norvauthority::issue({.key = sharedKey(), .serial = serial}));
            EXPECT_EQ(who(store->find(root->subject(), wanted->serialNumber())),
                      serial + " of " + std::to_string(issuer % 2));
        }
        const auto other = x509testing::read(norvauthority::issue({.key = sharedKey(), .serial = "3"}));
        EXPECT_EQ(who(store->find(root->subject(), other->serialNumber())), "nobody");
    }
}

TEST_F(DirectoryKeyStoreLookUpTest, OfTwoFoldersWithOneCertificateTheOneWithTheKeyAnswers) {
    const auto both = identity("both");
    m_store.add("a", "", both, false);
    m_store.add("b", "", both);
    m_store.add("c", "", both);
    const auto store = open();
    const auto& contents = *store->contents();
    const auto pair =
        store->find(contents.identities[0].certificate->issuer(), contents.identities[0].certificate->serialNumber());
    EXPECT_FALSE(pair->key.isNull());
    EXPECT_EQ(static_cast<x509_st*>(pair->certificate), static_cast<x509_st*>(contents.identities[1].certificate));
}

// The names of all certificates are filed at the first question of this kind; each certificate is read when it is the answer.
TEST_F(DirectoryKeyStoreLookUpTest, AFileThatWasReplacedIsNotTakenForWhatItWas) {
    const auto root = identity("root");
    const auto otherRoot = identity("other root");
    const auto was = identity("was", {.issuer = &root, .serial = "77"});
    m_store.add("x", "", was);
    const RefDirectoryKeyStore store(m_store.path(), Reading::whenAsked);
    EXPECT_FALSE(store->searchKeyIdentifier(x509testing::buffer(std::string("of nobody"))));
    const auto is = identity("is", {.issuer = &otherRoot, .serial = "77", .subjectKeyIdentifier = false});
    m_store.file("x/cert.pem", is.certificate.pem(), 0644);
    EXPECT_FALSE(store->searchKeyIdentifier(x509testing::buffer(was.keyIdentifier)));
    const auto certificate = x509testing::read(was);
    EXPECT_EQ(who(store->find(certificate->issuer(), certificate->serialNumber())), "nobody");
}

TEST_F(DirectoryKeyStoreLookUpTest, ThePluginIsTheSameStore) {
    m_store.add("alice", "alice@example.com\n");
    RefKeyStore keys(true);
    {
        const auto store = open();
        keys->add(store.plugin());
    }
    EXPECT_EQ(who(keys->findSigningKey(address("alice@example.com"))), "alice");
    EXPECT_FALSE(keys->findSigningKey(address("bob@example.com")));
    EXPECT_TRUE(RefDirectoryKeyStore().plugin().isNull());
}

TEST_F(DirectoryKeyStoreLookUpTest, LookUpsLogNothingAboutExpiredCertificates) {
    m_store.add("past", "*\n", identity("past", expired()));
    const x509testing::Log log;
    const auto store = open();
    EXPECT_EQ(signerFor(store, "a@example.com"), "past");
    EXPECT_THAT(log.records(), IsEmpty());
}

} // namespace
