// What stands in the folders: the files, what is refused, and in which words.

#include "Store.h"
#include "support/Costly.h"
#include "support/Thrown.h"

#include <gmock/gmock.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace keystoretesting;
using norvtest::detailOf;
using norvtest::thrownBy;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

class DirectoryKeyStoreLoadTest : public DirectoryKeyStoreTest {
protected:
    /// The patterns that are read from a text.
    std::vector<std::string> patternsOf(const std::string& owners) {
        m_store.add("x", owners);
        const auto store = open();
        EXPECT_THAT(problemsOf(store), IsEmpty());
        std::vector<std::string> patterns;
        for (const auto& owner : store->contents()->identities.at(0).owners) {
            patterns.push_back(std::to_string(owner.line) + " " + owner.pattern.text());
        }
        return patterns;
    }

    /// The problems after one file of a good identity was written anew.
    std::vector<std::string> problemsWith(const std::string& file, const std::string& content,
                                          unsigned int mode = 0600) {
        m_store.add("x", "*\n");
        m_store.file("x/" + file, content, mode);
        const auto problems = problemsOf(open());
        m_store.remove("x");
        return problems;
    }
};

TEST_F(DirectoryKeyStoreLoadTest, AnEmptyDirectoryIsAStoreWithoutIdentities) {
    const auto store = open();
    EXPECT_THAT(foldersOf(store), IsEmpty());
    EXPECT_THAT(problemsOf(store), IsEmpty());
}

TEST_F(DirectoryKeyStoreLoadTest, OwnersAreOneATrimmedLineWithoutCommentsAndEmptyLines) {
    EXPECT_THAT(patternsOf("# who\n\n  anna@example.com \t\n   # indented\n*@x\n"),
                ElementsAre("3 anna@example.com", "5 *@x"));
    EXPECT_THAT(patternsOf("a@x\r\n\r\n# c\r\nb@x\r\n"), ElementsAre("1 a@x", "4 b@x"));
    EXPECT_THAT(patternsOf("a@x\nb@x"), ElementsAre("1 a@x", "2 b@x"));
    EXPECT_THAT(patternsOf("\xEF\xBB\xBF"
                           "a@x\n"),
                ElementsAre("1 a@x"));
    EXPECT_THAT(patternsOf("a#b@x # all of it\n\"a b\"@x\n"), ElementsAre("1 a#b@x # all of it", "2 \"a b\"@x"));
    EXPECT_THAT(patternsOf("\xC3\xBC@x\n"), ElementsAre("1 \xC3\xBC@x"));
    EXPECT_THAT(patternsOf(""), IsEmpty());
    EXPECT_THAT(patternsOf("\n\r\n \t \n#"), IsEmpty());
}

TEST_F(DirectoryKeyStoreLoadTest, OwnersThatAreNoTextAreRefusedAsAWhole) {
    for (const std::string& bad : {std::string("b\0@x", 4), std::string("\xFF\xFE"), std::string("a\x01@x"),
                                   std::string("a\rb@x"), std::string("# \x1B[2J"), std::string("\xE2\x80\xAE@x")}) {
        m_store.add("x", "*@good.example\n" + bad + "\n");
        const auto store = open();
        EXPECT_THAT(problemsOf(store), ElementsAre("x/owners.txt: line 2 holds bytes that are no text"));
        EXPECT_EQ(recipientFor(store, "a@good.example"), "nobody");
        EXPECT_THAT(foldersOf(store), ElementsAre("x"));
    }
}

TEST_F(DirectoryKeyStoreLoadTest, WithoutOwnersAnIdentityIsFoundByIssuerAndSerialNumber) {
    m_store.add("x", "");
    m_store.remove("x/owners.txt");
    const auto store = open();
    EXPECT_THAT(problemsOf(store), IsEmpty());
    const auto certificate = store->contents()->identities.at(0).certificate;
    EXPECT_EQ(who(store->find(certificate->issuer(), certificate->serialNumber())), "x");
}

TEST_F(DirectoryKeyStoreLoadTest, AFolderWithoutCertificateIsReportedAndTheOthersServe) {
    m_store.add("a", "*@a.example\n");
    m_store.add("b", "*@b.example\n");
    m_store.add("c", "*@c.example\n");
    m_store.remove("b/cert.pem");
    const auto store = open();
    EXPECT_THAT(foldersOf(store), ElementsAre("a", "c"));
    EXPECT_THAT(problemsOf(store), ElementsAre("b/cert.pem: is missing"));
    EXPECT_EQ(signerFor(store, "x@c.example"), "c");
}

TEST_F(DirectoryKeyStoreLoadTest, BadCertificatesAreReported) {
    EXPECT_THAT(problemsWith("cert.pem", ""), ElementsAre("x/cert.pem: holds no certificate in PEM form"));
    EXPECT_THAT(problemsWith("cert.pem", "garbage \x01\xFF"),
                ElementsAre("x/cert.pem: holds no certificate in PEM form"));
    const auto good = identity("x").certificate;
    EXPECT_THAT(problemsWith("cert.pem", {good.der.begin(), good.der.end()}),
                ElementsAre("x/cert.pem: holds no certificate in PEM form"));
    EXPECT_THAT(problemsWith("cert.pem", norvauthority::pem("CERTIFICATE", {0x30, 0x01})),
                ElementsAre("x/cert.pem: certificate 1 in it does not decode"));
    EXPECT_THAT(problemsWith("cert.pem", good.pem().substr(0, 200)),
                ElementsAre("x/cert.pem: certificate 1 in it does not decode"));
    EXPECT_THAT(problemsWith("cert.pem", identity("x", {.serial = "-5"}).certificate.pem()),
                ElementsAre("x/cert.pem: the certificate has a negative serial number"));
}

TEST_F(DirectoryKeyStoreLoadTest, ACertificateWithAMalformedExtensionIsOnlyFoundByIssuerAndSerialNumber) {
    m_store.add("x", "*\n", identity("x", {.extensions = {{.oid = "2.5.29.17", .value = {0x04, 0x00}}}}));
    const auto store = open();
    EXPECT_THAT(problemsOf(store), ElementsAre("x/cert.pem: an extension of the certificate does not decode: it is "
                                               "only found by issuer and serial number"));
    EXPECT_EQ(signerFor(store, "a@x.example"), "nobody");
    EXPECT_EQ(recipientFor(store, "a@x.example"), "nobody");
    const auto certificate = store->contents()->identities.at(0).certificate;
    EXPECT_EQ(who(store->find(certificate->issuer(), certificate->serialNumber())), "x");
}

TEST_F(DirectoryKeyStoreLoadTest, ABadChainIsReportedAndTheIdentityServesWithoutIt) {
    const auto root = identity("Root");
    m_store.add("x", "*\n");
    m_store.file("x/chain.pem", root.certificate.pem() + norvauthority::pem("CERTIFICATE", {0x30, 0x01}));
    const auto store = open();
    EXPECT_THAT(problemsOf(store), ElementsAre("x/chain.pem: certificate 2 in it does not decode"));
    EXPECT_EQ(signerFor(store, "a@x.example"), "x");
    EXPECT_THAT(store->contents()->identities.at(0).chain, IsEmpty());
}

TEST_F(DirectoryKeyStoreLoadTest, TheChainIsWhatFollowsInBothFilesWithoutTheCertificateItself) {
    const auto person = identity("x");
    const auto first = identity("First");
    const auto second = identity("Second");
    m_store.add("x", "*\n", person);
    m_store.file("x/cert.pem", "Subject: x\n" + person.certificate.pem() + first.certificate.pem());
    m_store.file("x/chain.pem", person.certificate.pem() + second.certificate.pem());
    const auto store = open();
    EXPECT_THAT(problemsOf(store), IsEmpty());
    std::vector<std::string> names;
    for (const auto& certificate : store->findSigningKey(address("a@x.example"))->chain) {
        names.push_back(who(certificate));
    }
    EXPECT_THAT(names, ElementsAre("First", "Second"));
    EXPECT_EQ(store->contents()->identities.at(0).chain.size(), 2U);
    // Those of all folders are the same, whether the identity is in use or not.
    for (const auto& asked : {store, open()}) {
        names.clear();
        for (const auto& certificate : asked->certificates()) {
            names.push_back(who(certificate));
        }
        EXPECT_THAT(names, ElementsAre("x", "First", "Second"));
    }
}

TEST_F(DirectoryKeyStoreLoadTest, AKeyOfAnotherCertificateIsReportedAndNotHandedOut) {
    m_store.add("x", "*\n");
    m_store.file("x/key.pem", norvauthority::Key::ec().pkcs8Pem());
    const auto store = open();
    EXPECT_THAT(problemsOf(store), ElementsAre("x/key.pem: the key does not belong to the certificate"));
    EXPECT_EQ(signerFor(store, "a@x.example"), "nobody");
    EXPECT_EQ(recipientFor(store, "a@x.example"), "x");
    EXPECT_TRUE(store->contents()->identities.at(0).certificate->key()->keyData() != nullptr);
}

TEST_F(DirectoryKeyStoreLoadTest, KeysThatCannotBeReadAreReported) {
    EXPECT_THAT(problemsWith("key.pem", ""), ElementsAre("x/key.pem: holds no private key in PEM form"));
    EXPECT_THAT(problemsWith("key.pem", sharedKey().publicPem()),
                ElementsAre("x/key.pem: holds no private key in PEM form"));
    EXPECT_THAT(problemsWith("key.pem", norvauthority::pem("PRIVATE KEY", {0x30, 0x03, 0x02, 0x01, 0x00})),
                ElementsAre("x/key.pem: holds no private key in PEM form"));
    EXPECT_THAT(problemsWith("key.pem", std::string("\0\x01\xFF", 3)),
                ElementsAre("x/key.pem: holds no private key in PEM form"));
}

TEST_F(DirectoryKeyStoreLoadTest, AnEncryptedKeyIsOpenedWithThePassphraseWithoutItsLineEnd) {
    for (const char* passphrase : {"open sesame", "open sesame\n", "open sesame\r\n"}) {
        m_store.add("x", "*\n");
        m_store.file("x/key.pem", sharedKey().encryptedPem("open sesame"));
        m_store.file("x/passphrase", passphrase);
        const auto store = open();
        EXPECT_THAT(problemsOf(store), IsEmpty()) << passphrase;
        EXPECT_EQ(signerFor(store, "a@x.example"), "x") << passphrase;
    }
}

TEST_F(DirectoryKeyStoreLoadTest, ThePassphraseKeepsItsBlanksAndMayHaveAllBytesAndBeEmpty) {
    for (const std::string& passphrase :
         {std::string(" a\tb "), std::string("a\rb\xFF"), std::string(1023, 'p'), std::string()}) {
        m_store.add("x", "*\n");
        RefKey key(new PrivateKey(sharedKey().newReference()));
        Norvane::Buffer pem;
        key->writePEM(pem, passphrase);
        m_store.file("x/key.pem", x509testing::text(pem));
        m_store.file("x/passphrase", passphrase + "\n");
        EXPECT_THAT(problemsOf(open()), IsEmpty()) << passphrase.size();
    }
}

TEST_F(DirectoryKeyStoreLoadTest, AKeyWhosePassphraseWouldBeHashedTooOftenIsRefused) {
    m_store.folder("x");
    m_store.file("x/passphrase", "secret\n");
    EXPECT_THAT(
        problemsWith("key.pem", norvauthority::pem("ENCRYPTED PRIVATE KEY", norvtest::sealedWithTooManyIterations())),
        ElementsAre("x/key.pem: is refused: the encryption of the private key asks for more than 50000000 hash "
                    "computations"));
}

// Whoever reads that the passphrase does not fit looks for another one.
TEST_F(DirectoryKeyStoreLoadTest, KeysThatAreNotSupportedAreNotBlamedOnThePassphrase) {
    using namespace norvauthority::der;
    std::vector<std::string> keys;
    for (const auto& one : norvtest::sealedInUnsupportedWays()) {
        keys.push_back(norvauthority::pem("ENCRYPTED PRIVATE KEY", one));
    }
    keys.push_back("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: XYZ-256,00\n\nMAA=\n"
                   "-----END RSA PRIVATE KEY-----\n");
    keys.push_back(norvauthority::pem(
        "PRIVATE KEY", sequence({integer("0"), sequence({oid("1.2.840.113549.1.1.127")}), octetString({0x30, 0})})));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        m_store.folder("x");
        m_store.file("x/passphrase", "open sesame\n");
        EXPECT_THAT(problemsWith("key.pem", keys[i]),
                    ElementsAre("x/key.pem: is of a kind, or encrypted in a way, that is not supported"))
            << i;
    }
}

TEST_F(DirectoryKeyStoreLoadTest, AnEncryptedKeyWithoutItsPassphraseIsReportedAndNobodyIsAsked) {
    const std::string encrypted = sharedKey().encryptedPem("open sesame");
    EXPECT_THAT(problemsWith("key.pem", encrypted),
                ElementsAre("x/key.pem: is encrypted, and there is no passphrase for it"));
    m_store.folder("x");
    m_store.file("x/passphrase", "wrong\n");
    EXPECT_THAT(problemsWith("key.pem", encrypted), ElementsAre("x/key.pem: cannot be decrypted with the passphrase"));
}

TEST_F(DirectoryKeyStoreLoadTest, CertificatesThatCostTooMuchAreReportedAndTheOthersServe) {
    const auto& costly = norvtest::explicitIdentity();
    m_store.add("a", "*@a.example\n", costly);
    m_store.add("b", "*@b.example\n");
    m_store.file("b/chain.pem", identity("Root").certificate.pem() + costly.certificate.pem());
    m_store.add("c", "*@c.example\n");
    m_store.file("c/cert.pem", norvtest::relativePoints(400, 20, sharedKey()).pem());
    const auto store = open();
    EXPECT_THAT(problemsOf(store),
                ElementsAre("a/cert.pem: certificate 1 in it is refused: explicit elliptic curve parameters",
                            "b/chain.pem: certificate 2 in it is refused: explicit elliptic curve parameters",
                            "c/cert.pem: certificate 1 in it is refused: too many distribution points relative to the "
                            "issuer"));
    EXPECT_THAT(foldersOf(store), ElementsAre("b"));
    EXPECT_EQ(signerFor(store, "x@b.example"), "b");
}

TEST_F(DirectoryKeyStoreLoadTest, KeysThatCostTooMuchAreReportedAndTheOthersServe) {
    using namespace norvauthority::der;
    const auto numberOf = [](std::size_t octets) {
        norvauthority::Bytes content(octets, 0x55);
        return element(integerTag, content);
    };
    const norvauthority::Bytes longModulus = sequence(
        {integer("0"), sequence({oid("1.2.840.10040.4.1"), sequence({numberOf(1251), numberOf(20), integer("2")})}),
         octetString(numberOf(20))});
    const norvauthority::Bytes hashed = sequence(
        {sequence({oid("1.2.840.113549.1.12.1.3"), sequence({octetString({1, 2, 3, 4}), integer("7fffffff")})}),
         octetString(norvauthority::Bytes(64))});
    m_store.add("a", "*@a.example\n");
    m_store.file("a/key.pem", norvauthority::pem("PRIVATE KEY", longModulus));
    m_store.add("b", "*@b.example\n");
    m_store.file("b/key.pem", norvauthority::pem("ENCRYPTED PRIVATE KEY", hashed));
    m_store.add("c", "*@c.example\n");
    const auto store = open();
    EXPECT_THAT(problemsOf(store),
                ElementsAre("a/key.pem: is refused: DSA modulus of 10007 bits, more than 10000",
                            testing::StartsWith("b/key.pem: is refused: the encryption of the private key ")));
    EXPECT_EQ(recipientFor(store, "x@a.example"), "a") << "its certificate is good";
    EXPECT_EQ(signerFor(store, "x@a.example"), "nobody");
    EXPECT_EQ(signerFor(store, "x@c.example"), "c");
}

TEST_F(DirectoryKeyStoreLoadTest, KeysThatAreEncryptedInTheOldWayAreOpenedToo) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
    std::string passphrase = "open sesame";
    ASSERT_EQ(PEM_write_bio_PrivateKey_traditional(pem.get(), sharedKey().get(), EVP_aes_128_cbc(),
                                                   reinterpret_cast<unsigned char*>(passphrase.data()),
                                                   static_cast<int>(passphrase.size()), nullptr, nullptr),
              1);
    char* text = nullptr;
    const long length = BIO_get_mem_data(pem.get(), &text);
    const std::string encrypted(text, static_cast<std::size_t>(length));
    ASSERT_NE(encrypted.find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
    EXPECT_THAT(problemsWith("key.pem", encrypted),
                ElementsAre("x/key.pem: is encrypted, and there is no passphrase for it"));
    m_store.folder("x");
    m_store.file("x/passphrase", "wrong\n");
    EXPECT_THAT(problemsWith("key.pem", encrypted), ElementsAre("x/key.pem: cannot be decrypted with the passphrase"));
    m_store.folder("x");
    m_store.file("x/passphrase", passphrase);
    EXPECT_THAT(problemsWith("key.pem", encrypted), IsEmpty());
}

TEST_F(DirectoryKeyStoreLoadTest, AClearKeyThatDoesNotDecodeIsNotCalledEncrypted) {
    EXPECT_THAT(problemsWith("key.pem", "not ENCRYPTED\n" + norvauthority::pem("PRIVATE KEY", {0x30, 0x00})),
                ElementsAre("x/key.pem: holds no private key in PEM form"));
}

TEST_F(DirectoryKeyStoreLoadTest, BadPassphrasesAreReportedAndDoNotMatterToAClearKey) {
    EXPECT_THAT(problemsWith("passphrase", "two\nlines\n"), ElementsAre("x/passphrase: holds more than one line"));
    EXPECT_THAT(problemsWith("passphrase", "one\n\n"), ElementsAre("x/passphrase: holds more than one line"));
    EXPECT_THAT(problemsWith("passphrase", std::string(1024, 'p')),
                ElementsAre("x/passphrase: is longer than 1023 bytes"));
    m_store.add("x", "*\n");
    m_store.file("x/passphrase", "secret\n", 0644);
    const auto store = open();
    EXPECT_THAT(problemsOf(store), ElementsAre("x/passphrase: others than its owner may use it (mode 0644); chmod 600 "
                                               "makes it private"));
    EXPECT_EQ(signerFor(store, "a@x.example"), "x");
}

TEST_F(DirectoryKeyStoreLoadTest, AKeyThatOthersMayUseIsRefused) {
    for (const unsigned int mode : {0644U, 0640U, 0604U, 0620U, 0610U, 0601U, 0602U}) {
        m_store.add("x", "*\n");
        chmod(m_store.path("x/key.pem").c_str(), mode);
        const auto store = open();
        std::ostringstream expected;
        expected << "x/key.pem: others than its owner may use it (mode 0" << std::oct << mode
                 << "); chmod 600 makes it private";
        EXPECT_THAT(problemsOf(store), ElementsAre(expected.str()));
        EXPECT_EQ(signerFor(store, "a@x.example"), "nobody");
        EXPECT_EQ(recipientFor(store, "a@x.example"), "x");
    }
    chmod(m_store.path("x/key.pem").c_str(), 0400);
    EXPECT_THAT(problemsOf(open()), IsEmpty());
}

TEST_F(DirectoryKeyStoreLoadTest, WhatEverybodyMayWriteIsRefused) {
    const std::string cert = identity("x").certificate.pem();
    EXPECT_THAT(problemsWith("cert.pem", cert, 0666),
                ElementsAre("x/cert.pem: everybody may write it (mode 0666); chmod o-w takes that away"));
    EXPECT_THAT(problemsWith("owners.txt", "*\n", 0646),
                ElementsAre("x/owners.txt: everybody may write it (mode 0646); chmod o-w takes that away"));
    EXPECT_THAT(problemsWith("chain.pem", cert, 0602),
                ElementsAre("x/chain.pem: everybody may write it (mode 0602); chmod o-w takes that away"));
    m_store.add("x", "*\n");
    m_store.folder("x", 01777);
    EXPECT_THAT(problemsOf(open()), ElementsAre("x: everybody may write it (mode 1777); chmod o-w takes that away"));
}

TEST_F(DirectoryKeyStoreLoadTest, SymbolicLinksInTheStoreAreNotFollowedAndTheStoreMayBeOne) {
    m_store.add("x", "*\n");
    std::filesystem::create_symlink(m_store.path("x"), m_store.path("y"));
    std::filesystem::create_symlink("nowhere", m_store.path("z"));
    std::filesystem::rename(m_store.path("x/key.pem"), m_store.path("x/real.pem"));
    std::filesystem::create_symlink("real.pem", m_store.path("x/key.pem"));
    std::filesystem::create_symlink(m_store.path(), m_store.path(".link"));
    const RefDirectoryKeyStore store(m_store.path(".link"));
    EXPECT_THAT(problemsOf(store), ElementsAre("x/key.pem: is a symbolic link, which is not followed",
                                               "y: is a symbolic link, which is not followed",
                                               "z: is a symbolic link, which is not followed"));
    EXPECT_EQ(recipientFor(store, "a@x.example"), "x");
}

TEST_F(DirectoryKeyStoreLoadTest, WhatIsNoRegularFileIsRefusedAndNothingBlocks) {
    m_store.add("x", "*\n");
    for (const char* name : {"key.pem", "owners.txt"}) {
        m_store.remove(std::string("x/") + name);
        ASSERT_EQ(mkfifo(m_store.path(std::string("x/") + name).c_str(), 0600), 0);
    }
    m_store.folder("x/chain.pem");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const std::string path = m_store.path("x/passphrase");
    ASSERT_LT(path.size(), sizeof name.sun_path);
    std::memcpy(name.sun_path, path.data(), path.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&name), sizeof name), 0);
    const auto problems = problemsOf(open());
    close(listener);
    EXPECT_THAT(problems, ElementsAre("x/chain.pem: is no regular file",
                                      "x/passphrase: cannot be opened: No such device or address",
                                      "x/key.pem: is no regular file", "x/owners.txt: is no regular file"));
}

TEST_F(DirectoryKeyStoreLoadTest, DeviceFilesAreRefused) {
    m_store.add("x", "*\n");
    m_store.remove("x/cert.pem");
    if (mknod(m_store.path("x/cert.pem").c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) { // /dev/zero
        GTEST_SKIP() << "device files cannot be made here: " << std::strerror(errno);
    }
    const auto problems = problemsOf(open());
    ASSERT_EQ(problems.size(), 1U);
    // Where the file system is mounted without devices, it cannot even be opened.
    EXPECT_THAT(problems[0],
                testing::AnyOf("x/cert.pem: is no regular file", "x/cert.pem: cannot be opened: Permission denied"));
}

TEST_F(DirectoryKeyStoreLoadTest, FilesAreReadUpToOneMebibyte) {
    m_store.add("x", std::string((1U << 20U) - 4, 'a') + "\n*\r\n");
    auto store = open();
    EXPECT_THAT(problemsOf(store), IsEmpty());
    EXPECT_EQ(signerFor(store, "a@x.example"), "x");
    m_store.file("x/owners.txt", std::string((1U << 20U) - 3, 'a') + "\n*\r\n");
    EXPECT_THAT(problemsOf(open()), ElementsAre("x/owners.txt: is larger than 1 MiB"));
}

TEST_F(DirectoryKeyStoreLoadTest, EntriesThatAreNoFoldersAreReportedAndDotsAreLeftAlone) {
    m_store.add(".hidden", "*\n");
    m_store.file("README", "about this store\n");
    m_store.folder(".git");
    const auto store = open();
    EXPECT_THAT(problemsOf(store), ElementsAre("README: is no folder"));
    EXPECT_THAT(foldersOf(store), IsEmpty());
}

TEST_F(DirectoryKeyStoreLoadTest, FolderNamesMayHaveAnyBytes) {
    m_store.add("a b\n\x1B\xFF", "*\n", identity("odd"));
    const auto store = open();
    EXPECT_THAT(foldersOf(store), ElementsAre("a b\n\x1B\xFF"));
    EXPECT_EQ(signerFor(store, "a@x.example"), "odd");
}

/// What a process that may not read everything finds; on standard error, for a death test.
[[noreturn]] void tellProblems(const std::string& path) {
    if (geteuid() == 0 && setuid(65534) != 0) {
        _exit(2);
    }
    try {
        for (const auto& line : problemsOf(RefDirectoryKeyStore(path))) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    } catch (const Norvane::Exception& failure) {
        std::fprintf(stderr, "%s\n", failure.asString().c_str());
    }
    _exit(0); // without a search for leaks, which another user may not do
}

TEST_F(DirectoryKeyStoreLoadTest, WhatMayNotBeReadIsReported) {
    testing::FLAGS_gtest_death_test_style = "fast";
    std::filesystem::permissions(m_store.path(".."), std::filesystem::perms::all);
    m_store.add("x", "*\n");
    m_store.add("y", "*\n");
    m_store.folder("y", 0);
    chmod(m_store.path("x/key.pem").c_str(), 0);
    EXPECT_EXIT(tellProblems(m_store.path()), testing::ExitedWithCode(0),
                "x/key.pem: cannot be opened: Permission denied\n.*y: cannot be opened: Permission denied");
    m_store.folder(".", 0700);
    if (geteuid() == 0) {
        EXPECT_EXIT(tellProblems(m_store.path()), testing::ExitedWithCode(0),
                    "DirectoryKeyStore::reload.*store/: cannot be opened: Permission denied");
    }
    m_store.folder("y");
}

TEST_F(DirectoryKeyStoreLoadTest, ADirectoryThatCannotBeUsedIsThrown) {
    const auto detail = [](const std::string& path) {
        const auto thrown = thrownBy([&] { RefDirectoryKeyStore store(path); });
        norvtest::expectFailure(thrown, "DirectoryKeyStore::reload", 4, "DirectoryKeyStore");
        return detailOf(thrown);
    };
    EXPECT_EQ(detail("/nowhere/at/all"), "/nowhere/at/all: cannot be opened: No such file or directory");
    EXPECT_EQ(detail(""), ": cannot be opened: No such file or directory");
    EXPECT_EQ(detail(std::string("/tmp\0/x", 7)), std::string("/tmp\0/x: the path holds a NUL byte", 34));
    m_store.file("file", "");
    EXPECT_EQ(detail(m_store.path("file")), m_store.path("file") + ": is no folder");
    EXPECT_EQ(detail(m_store.path("file/within")), m_store.path("file/within") + ": cannot be opened: Not a directory");
    // What a link leads to counts, since it is followed.
    std::filesystem::create_symlink("file", m_store.path(".link"));
    EXPECT_EQ(detail(m_store.path(".link")), m_store.path(".link") + ": is no folder");
    std::filesystem::create_symlink("nowhere", m_store.path(".nowhere"));
    EXPECT_EQ(detail(m_store.path(".nowhere")),
              m_store.path(".nowhere") + ": cannot be opened: No such file or directory");
    std::filesystem::create_symlink(".loop", m_store.path(".loop"));
    EXPECT_EQ(detail(m_store.path(".loop")),
              m_store.path(".loop") + ": cannot be opened: Too many levels of symbolic links");
    m_store.folder(".", 0757);
    EXPECT_EQ(detail(m_store.path()),
              m_store.path() + ": everybody may write it (mode 0757); chmod o-w takes that away");
}

} // namespace
