// What files and directories give.

#include "Chains.h"
#include "support/Costly.h"
#include "support/TemporaryFolder.h"

#include <gmock/gmock.h>

#include <openssl/pkcs7.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace trusttesting;
using testing::HasSubstr;

namespace {

std::string text(const norvauthority::Bytes& der) {
    return {der.begin(), der.end()};
}

class TrustMaterial : public TrustTest {
protected:
    norvtest::TemporaryFolder m_folder;
    Material m_material;

    /// "path: reason" without the folder.
    [[nodiscard]] std::vector<std::string> problems() const {
        std::vector<std::string> all;
        for (const auto& one : m_material.problems()) {
            all.push_back(std::filesystem::path(one.path).filename().string() + ": " + one.reason);
        }
        return all;
    }
    [[nodiscard]] std::string counts() const {
        const auto found = m_material.counts();
        return std::to_string(found.anchors) + " " + std::to_string(found.untrusted) + " " +
               std::to_string(found.lists);
    }
    /// The certificates and lists of a structure without signers, as openssl crl2pkcs7 makes it.
    static norvauthority::Bytes structure(const std::vector<Identity>& certificates,
                                          const norvauthority::Crl& revoked) {
        PKCS7* made = PKCS7_new();
        PKCS7_set_type(made, NID_pkcs7_signed);
        PKCS7_content_new(made, NID_pkcs7_data);
        for (const Identity& one : certificates) {
            PKCS7_add_certificate(made, one.certificate.x509().get());
        }
        PKCS7_add_crl(made, revoked.crl().get());
        PKCS7_set_detached(made, 1);
        unsigned char* der = nullptr;
        const int length = i2d_PKCS7(made, &der);
        norvauthority::Bytes bytes(der, der + length);
        OPENSSL_free(der);
        PKCS7_free(made);
        return bytes;
    }
};

TEST_F(TrustMaterial, PemWithSeveralAndDer) {
    m_material.addAnchors(m_folder.write("roots.pem", "Our roots\n" + m_root.certificate.pem() + "and\r\n" +
                                                          authority("Second", 5).certificate.pem() +
                                                          list(m_root).pem()));
    m_material.addUntrusted(m_folder.write("middle.der", text(m_middle.certificate.der)));
    m_material.addLists(m_folder.write("list.der", text(list(m_middle).der)));
    EXPECT_EQ(counts(), "2 1 2");
    EXPECT_TRUE(problems().empty());
    EXPECT_EQ(m_material.anchors().front()->subject().asString(), "CN=Root");
}

TEST_F(TrustMaterial, StructuresOfCertificatesAlone) {
    const auto der = structure({m_root, authority("Second", 5)}, list(m_root));
    m_material.addAnchors(m_folder.write("roots.p7b", text(der)));
    EXPECT_EQ(counts(), "2 0 1");
    const auto middle = structure({m_middle}, list(m_middle));
    m_material.addUntrusted(m_folder.write("pem.p7b", norvauthority::pem("PKCS7", middle)));
    m_material.addUntrusted(m_folder.write("cms.pem", norvauthority::pem("CMS", middle)));
    EXPECT_EQ(counts(), "2 1 2") << "one and the same counts once";
    auto material = std::make_shared<Material>();
    material->addAnchors(m_folder.path("roots.p7b"));
    material->addUntrusted(m_folder.path("pem.p7b"));
    Options options;
    options.revocation = Revocation::required;
    EXPECT_TRUE(Verifier(material).judge(read(user(m_middle)), {}, {}, options).accepted)
        << "they outlive their structure";
}

TEST_F(TrustMaterial, DirectoriesHashedOrNot) {
    std::filesystem::create_directory(m_folder.path("roots"));
    m_folder.write("roots/root.pem", m_root.certificate.pem());
    m_folder.write("roots/second.crt", text(authority("Second", 5).certificate.der));
    // As openssl rehash does.
    std::filesystem::create_symlink("root.pem", m_folder.path("roots/12345678.0"));
    std::filesystem::create_symlink("nowhere.pem", m_folder.path("roots/87654321.0"));
    m_folder.write("roots/12345678.r0", list(m_root).pem());
    m_folder.write("roots/.hidden", m_middle.certificate.pem());
    std::filesystem::create_directory(m_folder.path("roots/java"));
    m_material.addAnchors(m_folder.path("roots"));
    EXPECT_EQ(counts(), "2 0 1");
    EXPECT_THAT(problems(), testing::ElementsAre("87654321.0: cannot be opened: No such file or directory"));
}

TEST_F(TrustMaterial, WhatIsNotUsedIsTold) {
    std::filesystem::create_directory(m_folder.path("all"));
    const std::string pem = m_root.certificate.pem();
    m_folder.write("all/1-empty", "");
    m_folder.write("all/2-text", "hello");
    m_folder.write("all/3-cut", m_root.certificate.pem().substr(0, 300));
    m_folder.write("all/4-damaged", norvauthority::pem("CERTIFICATE", {0x30, 0x03, 0x02, 0x01, 0x01}) + pem);
    m_folder.write("all/5-trusted", norvauthority::pem("TRUSTED CERTIFICATE", m_root.certificate.der));
    m_folder.write("all/6-key", m_root.key.pkcs8Pem());
    m_folder.write("all/7-both", m_root.key.pkcs8Pem() + pem);
    m_folder.write("all/8-der", text({0x30, 0x03, 0x02, 0x01, 0x01}));
    mkfifo(m_folder.path("all/9-fifo").c_str(), 0600);
    m_folder.write("all/a-base64", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" + pem);
    m_material.addAnchors(m_folder.path("all"));
    EXPECT_EQ(counts(), "1 0 0");
    EXPECT_THAT(problems(),
                testing::UnorderedElementsAre(
                    "9-fifo: is no regular file", "1-empty: holds no certificate and no revocation list",
                    "2-text: holds no certificate and no revocation list", "3-cut: block 1 in it is damaged",
                    "4-damaged: block 1 in it does not decode",
                    HasSubstr("5-trusted: block 1 in it is of OpenSSL's own kind TRUSTED CERTIFICATE"),
                    "6-key: holds no certificate and no revocation list",
                    "8-der: is no certificate and no revocation list", "a-base64: block 1 in it is damaged"));
}

TEST_F(TrustMaterial, BlocksThatAreNotUsedAreTold) {
    const norvauthority::Bytes broken{0x30, 0x03, 0x02, 0x01, 0x01};
    const norvauthority::Bytes plainData{0x30, 0x0F, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, // id-data, empty
                                         0x0D, 0x01, 0x07, 0x01, 0xA0, 0x02, 0x04, 0x00};
    std::string encrypted = m_root.certificate.pem();
    encrypted.insert(encrypted.find('\n') + 1,
                     "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n");
    m_material.addAnchors(
        m_folder.write("all.pem", norvauthority::pem("X509 CRL", broken) + norvauthority::pem("PKCS7", broken) +
                                      encrypted + m_root.certificate.pem() + norvauthority::pem("CMS", plainData)));
    EXPECT_EQ(counts(), "1 0 0");
    EXPECT_THAT(problems(), testing::UnorderedElementsAre(
                                "all.pem: block 1 in it does not decode",
                                "all.pem: block 2 in it is a structure that does not decode, or is no signed data",
                                "all.pem: block 3 in it is encrypted",
                                "all.pem: block 5 in it is a structure that does not decode, or is no signed data"));
}

TEST_F(TrustMaterial, WhatStandsBehindTheFirstObjectInDerIsTold) {
    const std::string first = text(list(m_root).der);
    const std::string second = text(list(m_middle).der);
    std::filesystem::create_directory(m_folder.path("lists"));
    m_folder.write("lists/1-one.crl", first);
    m_folder.write("lists/2-line.crl", text(list(authority("Third", 6)).der) + "\r\n");
    m_folder.write("lists/3-two.crl", second + first);
    m_material.addLists(m_folder.path("lists"));
    EXPECT_EQ(counts(), "0 0 3");
    EXPECT_THAT(
        problems(),
        testing::ElementsAre("3-two.crl: goes on behind its first object, which alone is read: several can be in PEM"));
}

TEST_F(TrustMaterial, AStructureOfIndefiniteLengthEndsWhereItSays) {
    const auto der = structure({m_middle}, list(m_middle));
    ASSERT_EQ(der[1], 0x82) << "two octets of length";
    std::string ber = text(der).replace(1, 3, "\x80") + std::string(2, '\0');
    m_material.addUntrusted(m_folder.write("middle.p7b", ber));
    EXPECT_EQ(counts(), "0 1 1");
    EXPECT_TRUE(problems().empty());
}

TEST_F(TrustMaterial, FilesThatAreTooLargeAreNotRead) {
    m_folder.write("large.pem", m_root.certificate.pem());
    std::filesystem::resize_file(m_folder.path("large.pem"), (64U << 20U) + 1); // takes no room
    m_material.addAnchors(m_folder.path());
    EXPECT_EQ(counts(), "0 0 0");
    EXPECT_THAT(problems(), testing::ElementsAre("large.pem: is larger than 64 MiB"));
}

TEST_F(TrustMaterial, CertificatesAmongListsAreNotUsed) {
    m_material.addLists(m_folder.write("mixed.pem", m_middle.certificate.pem() + list(m_middle).pem()));
    EXPECT_EQ(counts(), "0 0 1");
    EXPECT_THAT(problems(), testing::ElementsAre("mixed.pem: holds certificates, which are not used from there"));
}

TEST_F(TrustMaterial, CostlyCertificatesAreAProblem) {
    m_folder.write("explicit.pem", norvtest::explicitIdentity().certificate.pem());
    m_folder.write("explicit.der", text(norvtest::explicitIdentity().certificate.der));
    m_folder.write("root.pem", m_root.certificate.pem());
    m_material.addAnchors(m_folder.path());
    EXPECT_EQ(counts(), "1 0 0");
    EXPECT_THAT(problems(),
                testing::ElementsAre("explicit.der: is refused: explicit elliptic curve parameters",
                                     "explicit.pem: block 1 in it is refused: explicit elliptic curve parameters"));
}

TEST_F(TrustMaterial, PathsThatCannotBeReadAreTheCallersMistake) {
    for (const std::string& path : {m_folder.path("nowhere"), std::string(), std::string("a\0b", 3)}) {
        try {
            m_material.addAnchors(path);
            FAIL() << path;
        } catch (const Norvane::Exception& exception) {
            EXPECT_EQ(exception.where(), "Trust::Material");
            EXPECT_EQ(exception.code(), 4);
        }
    }
    EXPECT_THROW(m_material.addListCache(m_folder.write("file", "")), Norvane::Exception);
    mkfifo(m_folder.path("fifo").c_str(), 0600);
    EXPECT_THROW(m_material.addLists(m_folder.path("fifo")), Norvane::Exception);
    EXPECT_EQ(counts(), "0 0 0");
}

TEST_F(TrustMaterial, SingleObjectsAndEmptyHandles) {
    m_material.addAnchor(RefCertificate());
    m_material.addUntrusted(RefCertificate());
    m_material.addList(RefCertificateRevocationList());
    EXPECT_EQ(counts(), "0 0 0");
    m_material.addUntrusted(read(m_root));
    EXPECT_EQ(counts(), "0 1 0");
    m_material.addAnchor(read(m_root));
    EXPECT_EQ(counts(), "1 0 0") << "an anchor is one, whatever else it is";
}

TEST_F(TrustMaterial, ReloadTakesWhatIsThereNow) {
    std::filesystem::create_directory(m_folder.path("roots"));
    auto material = std::make_shared<Material>();
    material->addAnchors(m_folder.path("roots"));
    material->addUntrusted(read(m_middle));
    const Verifier verifier(material);
    const RefCertificate anna = read(user(m_middle));
    EXPECT_FALSE(verifier.judge(anna).accepted);
    m_folder.write("roots/root.pem", m_root.certificate.pem());
    EXPECT_FALSE(verifier.judge(anna).accepted) << "nothing is watched";
    material->reload();
    EXPECT_TRUE(verifier.judge(anna).accepted);
    m_folder.write("roots/root.pem", authority("Root", 6).certificate.pem());
    material->reload();
    EXPECT_FALSE(verifier.judge(anna).accepted) << "rewritten in the same second";
    m_folder.write("roots/root.pem", m_root.certificate.pem());
    material->reload();
    EXPECT_TRUE(verifier.judge(anna).accepted);
    std::filesystem::remove_all(m_folder.path("roots"));
    EXPECT_THROW(material->reload(), Norvane::Exception);
    EXPECT_TRUE(verifier.judge(anna).accepted) << "the old stays in use";
    std::filesystem::create_directory(m_folder.path("roots"));
    material->reload();
    EXPECT_FALSE(verifier.judge(anna).accepted);
}

// What a file holds that has been the same for a while is remembered, and it is one file wherever it was added.
TEST_F(TrustMaterial, AFileThatIsAddedTwiceIsReadOnceAndItsProblemsAreToldOnce) {
    m_folder.write("root.pem", m_root.certificate.pem() + norvauthority::pem("CERTIFICATE", {0x30, 0x01}));
    m_folder.write("middle.pem", m_middle.certificate.pem());
    std::this_thread::sleep_for(
        std::chrono::seconds(3)); // as long as it takes until its time tells that nothing changes
    m_material.addAnchors(m_folder.path("root.pem"));
    m_material.addUntrusted(m_folder.path());
    EXPECT_EQ(counts(), "1 1 0");
    EXPECT_THAT(problems(), testing::ElementsAre(HasSubstr("root.pem: block 2")));
    m_folder.write("root.pem", m_middle.certificate.pem());
    m_material.reload();
    EXPECT_EQ(counts(), "1 0 0") << "read anew, and an anchor is one, whatever else it is";
    EXPECT_THAT(problems(), testing::IsEmpty());
}

TEST_F(TrustMaterial, ADamagedListIsAProblemAndTheOthersAreUsed) {
    const auto good = list(m_middle);
    m_folder.write("1.crl", text(good.der).substr(0, good.der.size() / 2));
    m_folder.write("2.crl", good.pem());
    m_material.addListCache(m_folder.path());
    EXPECT_EQ(counts(), "0 0 1");
    EXPECT_THAT(problems(), testing::ElementsAre(HasSubstr("1.crl: ")));
}

TEST_F(TrustMaterial, FilesOfNoneOrOneOctet) {
    m_folder.write("a", "");
    m_folder.write("b", "0");
    m_folder.write("c", "x");
    m_material.addAnchors(m_folder.path());
    EXPECT_THAT(problems(), testing::ElementsAre("a: holds no certificate and no revocation list",
                                                 "b: is no certificate and no revocation list",
                                                 "c: holds no certificate and no revocation list"));
}

/// "0" is the first octet of DER.
TEST_F(TrustMaterial, TextInFrontOfPemMayBeginWithANumber) {
    const std::string pem = m_root.certificate.pem();
    m_folder.write("a.pem", "0001 Our root\r\n\tof 2026 ~\n" + pem);
    m_material.addAnchors(m_folder.path());
    EXPECT_EQ(counts(), "1 0 0");
    EXPECT_TRUE(problems().empty());
    // What stands in an object of another kind is nobody's anchor.
    m_folder.write("b.der", std::string("0\x82\x10\x00\x04\x82\x0F\xFC\n", 9) + pem);
    m_folder.write("c.der", "0\x7F\n" + pem);
    m_folder.write("d.der", "0\x1F\n" + pem);
    m_folder.write("e.der", "0 " + pem);
    Material other;
    other.addAnchors(m_folder.path());
    EXPECT_EQ(other.counts().anchors, 1U);
    EXPECT_EQ(other.problems().size(), 4U);
}

TEST_F(TrustMaterial, BehindADamagedBlockReadingGoesOn) {
    m_folder.write("a.pem",
                   "-----BEGIN CERTIFICATE-----\nMA!!\n-----END CERTIFICATE-----\n" + m_root.certificate.pem());
    m_material.addAnchors(m_folder.path());
    EXPECT_EQ(counts(), "1 0 0");
    EXPECT_THAT(problems(), testing::ElementsAre("a.pem: block 1 in it is damaged"));
}

/// Keys beside certificates are nobody's business here, encrypted or not.
TEST_F(TrustMaterial, EncryptedBlocksOfOtherKindsAreNoProblem) {
    m_folder.write("a.pem", "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,"
                            "00112233445566778899AABBCCDDEEFF\n\nAAAA\n-----END RSA PRIVATE KEY-----\n" +
                                m_root.certificate.pem());
    m_material.addAnchors(m_folder.path());
    EXPECT_EQ(counts(), "1 0 0");
    EXPECT_THAT(problems(), testing::ElementsAre());
}

TEST_F(TrustMaterial, FilesUpToSixtyFourMebibytes) {
    constexpr std::uintmax_t most = std::uintmax_t{64} << 20U;
    const std::string path = m_folder.write("a", "x");
    std::filesystem::resize_file(path, most);
    const std::string other = m_folder.write("b", "x");
    std::filesystem::resize_file(other, most + 1);
    m_material.addAnchors(m_folder.path());
    EXPECT_THAT(problems(), testing::UnorderedElementsAre("a: holds no certificate and no revocation list",
                                                          "b: is larger than 64 MiB"));
}

/// What was loaded anew stays when something is added.
TEST_F(TrustMaterial, WhatIsAddedAfterAReloadIsAddedToThat) {
    m_folder.write("a.pem", m_root.certificate.pem());
    m_material.addAnchors(m_folder.path());
    EXPECT_EQ(counts(), "1 0 0");
    m_folder.write("b.pem", authority("Other", 4).certificate.pem());
    m_material.reload();
    EXPECT_EQ(counts(), "2 0 0");
    m_material.addUntrusted(read(m_middle));
    EXPECT_EQ(counts(), "2 1 0");
}

/// A program may run without standard input: the first file that it opens has the number 0.
TEST_F(TrustMaterial, FilesThatHaveTheNumberOfStandardInput) {
    const std::string path = m_folder.write("a.pem", m_root.certificate.pem());
    const int kept = dup(0);
    close(0);
    try {
        m_material.addAnchors(path);
    } catch (const Norvane::Exception& failure) {
        ADD_FAILURE() << failure.asString();
    }
    if (kept >= 0) {
        dup2(kept, 0);
        close(kept);
    }
    EXPECT_EQ(counts(), "1 0 0");
}

} // namespace
