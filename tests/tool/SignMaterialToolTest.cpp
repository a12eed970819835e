// norvcrypt sign: certificates, keys, passphrases and digests in every form, and what is wrong with them.

#include "support/Costly.h"
#include "support/Refusals.h"
#include "support/SigningToolTest.h"

using namespace interop;
using norvauthority::Identity;

namespace {

class SignMaterialToolTest : public SigningToolTest {};

TEST_F(SignMaterialToolTest, EveryDigest) {
    for (const char* digest : {"sha1", "sha256", "sha384", "sha512", "SHA256"}) {
        signBody({"--digest", digest});
        expectGood(tool({"verify", "--signature", "sig", "--in", "body"}));
    }
}

// Signing starts without the algorithms that are hardly ever asked for.
TEST_F(SignMaterialToolTest, DigestsAndKeysOfLongAgo) {
    signBody({"--digest", "md4"});
    const Answer print = run({.arguments = {"openssl", "asn1parse", "-inform", "DER", "-in", work.path("sig")}});
    EXPECT_NE(std::string::npos, print.out.find(":md4"));
    work.write("pass", "open sesame");
    for (const char* scheme : {"PBE-SHA1-RC2-40", "PBE-MD5-DES"}) {
        const Answer made = run({.arguments = {"openssl", "pkcs8", "-topk8", "-v1", scheme, "-provider", "legacy",
                                               "-provider", "default", "-in", work.path("alice.key"), "-passout",
                                               "file:" + work.path("pass"), "-out", work.path("old.key")}});
        ASSERT_EQ(0, made.status) << made.err;
        const Answer answer = tool({"sign", "--cert", "alice.pem", "--key", "old.key", "--passphrase-file", "pass",
                                    "--in", "body", "--out", "sig"});
        EXPECT_EQ(0, answer.status) << scheme << answer.err;
        expectGood(tool({"verify", "--signature", "sig", "--in", "body"}));
    }
}

// The texts of OpenSSL's errors come with the first of them.
TEST_F(SignMaterialToolTest, FailuresHaveOpensslsReasons) {
    work.write("alice.key", "-----BEGIN PRIVATE KEY-----\nMAMCAQA=\n-----END PRIVATE KEY-----\n");
    const Answer answer = sign({"--debug", "--in", "body", "--out", "sig"});
    EXPECT_EQ(2, answer.status);
    EXPECT_NE(std::string::npos, answer.err.find("asn1 encoding routines / ")) << answer.err;
}

TEST_F(SignMaterialToolTest, DigestIsTheOneInTheStructure) {
    signBody({"--digest", "sha512"});
    const Answer print = run({.arguments = {"openssl", "asn1parse", "-inform", "DER", "-in", work.path("sig")}});
    EXPECT_NE(std::string::npos, print.out.find(":sha512"));
    EXPECT_EQ(std::string::npos, print.out.find(":sha256\n"));
}

TEST_F(SignMaterialToolTest, ADigestThatTheKeyDoesNotSignWithIsNamedAsTheReason) {
    expectFailure(
        tool({"sign", "--cert", "alice.pem", "--key", "alice.key", "--digest", "sm3", "--out", "sig"}, "body"),
        "cannot sign standard input: that digest is not supported with this kind of key");
    work.write("erin.pem", erin().certificate.pem());
    work.write("erin.key", erin().key.pkcs8Pem());
    before = work.names();
    expectFailure(tool({"sign", "--cert", "erin.pem", "--key", "erin.key", "--digest", "md5", "--out", "sig"}, "body"),
                  "cannot sign standard input: that digest is not supported with this kind of key");
}

TEST_F(SignMaterialToolTest, UnknownDigest) {
    expectFailure(sign({"--digest", "sha257", "--in", "body", "--out", "sig"}), "unknown digest: sha257");
}

TEST_F(SignMaterialToolTest, DsaAndEcSigners) {
    for (const Identity* identity : {&dora(), &erin()}) {
        work.write("alice.pem", identity->certificate.pem());
        work.write("alice.key", identity->key.pkcs8Pem());
        signBody();
        const Answer answer = tool({"verify", "--signature", "sig", "--in", "body"});
        EXPECT_EQ(0, answer.status) << answer.out << answer.err;
        EXPECT_NE(std::string::npos, answer.out.find(identity->certificate.sha256()));
    }
}

TEST_F(SignMaterialToolTest, ChainTravelsInOrder) {
    const Identity other = norvauthority::issue({.subject = {{"CN", "Other"}}, .key = norvauthority::Key::ec()});
    work.write("alice.pem", alice().certificate.pem() + root().certificate.pem());
    work.write("chain.der", other.certificate.der);
    signBody({"--chain", "chain.der"});
    const std::string der = work.read("sig");
    const auto at = [&der](const Identity& identity) {
        return der.find(std::string(identity.certificate.der.begin(), identity.certificate.der.end()));
    };
    ASSERT_NE(std::string::npos, at(alice()));
    ASSERT_NE(std::string::npos, at(root()));
    ASSERT_NE(std::string::npos, at(other));
    EXPECT_LT(at(alice()), at(root()));
    EXPECT_LT(at(root()), at(other));
    expectGood(tool({"verify", "--signature", "sig", "--in", "body"}));
}

TEST_F(SignMaterialToolTest, CertificateAndKeyInEveryForm) {
    work.write("alice.pem", alice().certificate.der);
    for (const norvauthority::Bytes& key : {alice().key.pkcs8(), alice().key.traditionalDer()}) {
        work.write("alice.key", key);
        signBody();
        expectGood(tool({"verify", "--signature", "sig", "--in", "body"}));
    }
    work.write("alice.key", norvauthority::pem("RSA PRIVATE KEY", alice().key.traditionalDer()));
    signBody();
    expectGood(tool({"verify", "--signature", "sig", "--in", "body"}));
}

TEST_F(SignMaterialToolTest, CertificateBesideKeyInOneFile) {
    work.write("both", alice().certificate.pem() + alice().key.pkcs8Pem());
    const Answer answer = tool({"sign", "--cert", "both", "--key", "both", "--in", "body", "--out", "sig"});
    EXPECT_EQ(0, answer.status) << answer.err;
    expectGood(tool({"verify", "--signature", "sig", "--in", "body"}));
}

TEST_F(SignMaterialToolTest, EncryptedKeyTakesTheFirstLineOfThePassphraseFile) {
    work.write("alice.key", alice().key.encryptedPem("open sesame"));
    for (const char* content : {"open sesame", "open sesame\n", "open sesame\r\n", "open sesame\nsecond line\n"}) {
        work.write("pass", std::string(content));
        signBody({"--passphrase-file", "pass"});
        expectGood(tool({"verify", "--signature", "sig", "--in", "body"}));
    }
    // A carriage return alone ends no line.
    work.write("alice.key", alice().key.encryptedPem("open sesame\r"));
    work.write("pass", std::string("open sesame\r"));
    signBody({"--passphrase-file", "pass"});
}

TEST_F(SignMaterialToolTest, PassphraseFromStandardInput) {
    work.write("alice.key", alice().key.encryptedPem("open sesame"));
    const Answer answer = sign({"--passphrase-file", "-", "--in", "body", "--out", "sig"}, "open sesame\n");
    EXPECT_EQ(0, answer.status) << answer.err;
    expectGood(tool({"verify", "--signature", "sig", "--in", "body"}));
}

TEST_F(SignMaterialToolTest, EncryptedKeyUnderTheEmptyPassphrase) {
    work.write("alice.key", alice().key.encryptedPem(""));
    work.write("pass", std::string("\n"));
    signBody({"--passphrase-file", "pass"});
    expectGood(tool({"verify", "--signature", "sig", "--in", "body"}));
}

TEST_F(SignMaterialToolTest, KeyThatOpenSslEncryptedInDerOrInTheOldForm) {
    work.write("pass", std::string("open sesame\n"));
    const std::string clear = work.path("alice.key");
    const std::string coded = work.path("coded.key");
    const std::string pass = "file:" + work.path("pass");
    ASSERT_EQ(0, run({.arguments = {"openssl", "pkcs8", "-topk8", "-in", clear, "-outform", "DER", "-out", coded,
                                    "-passout", pass}})
                     .status);
    const std::vector<std::string> command{"sign", "--cert", "alice.pem", "--key", "coded.key", "--passphrase-file",
                                           "pass", "--in",   "body",      "--out", "sig"};
    EXPECT_EQ(0, tool(command).status);
    expectGood(tool({"verify", "--signature", "sig", "--in", "body"}));
    ASSERT_EQ(0, run({.arguments = {"openssl", "rsa", "-in", clear, "-traditional", "-aes128", "-out", coded,
                                    "-passout", pass}})
                     .status);
    EXPECT_NE(std::string::npos, work.read("coded.key").find("Proc-Type: 4,ENCRYPTED"));
    EXPECT_EQ(0, tool(command).status);
    expectGood(tool({"verify", "--signature", "sig", "--in", "body"}));
}

// As it may come in a mail. The passphrase was called wrong.
TEST_F(SignMaterialToolTest, EncryptedKeyHoweverItIsWrapped) {
    work.write("pass", std::string("open sesame\n"));
    const std::string pem = alice().key.encryptedPem("open sesame");
    std::string quoted = "> ";
    for (const char letter : pem)
        quoted += letter == '\n' ? std::string("\n> ") : std::string(1, letter);
    const std::size_t start = pem.find('\n') + 1;
    const std::string base64 = pem.substr(start, pem.find("-----END") - start);
    for (const std::string& key : {quoted, base64}) {
        SCOPED_TRACE(key);
        work.write("coded.key", key);
        const Answer answer = tool({"sign", "--cert", "alice.pem", "--key", "coded.key", "--passphrase-file", "pass",
                                    "--in", "body", "--out", "sig"});
        EXPECT_EQ(0, answer.status) << answer.err;
        expectGood(tool({"verify", "--signature", "sig", "--in", "body"}));
    }
}

TEST_F(SignMaterialToolTest, EncryptedKeyWithoutPassphraseDoesNotPrompt) {
    work.write("alice.key", alice().key.encryptedPem("open sesame"));
    expectFailure(sign({"--in", "body", "--out", "sig"}, "open sesame\n"),
                  "the private key in alice.key is encrypted: give its passphrase with --passphrase-file");
}

TEST_F(SignMaterialToolTest, WrongPassphrase) {
    work.write("alice.key", alice().key.encryptedPem("open sesame"));
    work.write("pass", std::string("open barley\n"));
    before = work.names();
    expectRefusal(sign({"--passphrase-file", "pass", "--in", "body", "--out", "sig"}),
                  "the passphrase for the private key in alice.key is wrong, or the file is damaged\n");
}

TEST_F(SignMaterialToolTest, PassphrasesThatOpenSslWouldCutAreRefused) {
    work.write("alice.key", alice().key.encryptedPem("open sesame"));
    work.write("pass", std::string(1024, 'x'));
    before = work.names();
    expectFailure(sign({"--passphrase-file", "pass", "--in", "body", "--out", "sig"}), "longer than 1023 bytes");
    work.write("pass", std::string("a\0b\n", 4));
    expectFailure(sign({"--passphrase-file", "pass", "--in", "body", "--out", "sig"}), "holds a NUL byte");
}

TEST_F(SignMaterialToolTest, KeyOfSomebodyElse) {
    work.write("alice.key", erin().key.pkcs8Pem());
    expectFailure(sign({"--in", "body", "--out", "sig"}),
                  "norvcrypt: cannot sign body: Private key does not match certificate\n");
}

TEST_F(SignMaterialToolTest, UnreadableMaterial) {
    const std::vector<std::string> good{"sign", "--cert", "alice.pem", "--key", "alice.key",
                                        "--in", "body",   "--out",     "sig"};
    const auto with = [&](std::size_t at, const std::string& value) {
        std::vector<std::string> arguments = good;
        arguments[at] = value;
        return tool(arguments);
    };
    expectFailure(with(2, "none"), "cannot open none: No such file or directory");
    expectFailure(with(2, "alice.key"), "no certificate in alice.key");
    expectFailure(with(2, "body"), "body: no certificate, list, key or CMS structure");
    expectFailure(with(4, "none"), "cannot open none: No such file or directory");
    expectFailure(with(4, "alice.pem"), "no private key in alice.pem");
    expectFailure(with(6, "none"), "cannot open none: No such file or directory");
    expectFailure(with(6, "."), "cannot read .: Is a directory");
}

TEST_F(SignMaterialToolTest, DamagedCertificateAndKey) {
    std::string pem = alice().certificate.pem();
    pem[100] = '!';
    work.write("alice.pem", pem);
    expectFailure(sign({"--in", "body", "--out", "sig"}), "alice.pem: a damaged PEM block: ");
    norvauthority::Bytes der = alice().certificate.der;
    der.resize(der.size() - 1);
    work.write("alice.pem", der);
    expectFailure(sign({"--in", "body", "--out", "sig"}), "alice.pem: malformed: it ends before its announced length");
    work.write("alice.pem", alice().certificate.pem());
    work.write("alice.key", norvauthority::pem("PRIVATE KEY", {0x30, 0x03, 0x02, 0x01, 0x05}));
    expectFailure(sign({"--in", "body", "--out", "sig"}), "cannot read the private key in alice.key: ");
}

// The passphrase was called wrong for some of them.
TEST_F(SignMaterialToolTest, KeysThatAreEncryptedInUnsupportedWaysAreNotBlamedOnThePassphrase) {
    const std::string way = "it is encrypted in a way that is not supported";
    const std::vector<std::string> reasons{way,
                                           way,
                                           way,
                                           "its cipher is not supported",
                                           "its cipher is not supported, or the parameters of that are damaged",
                                           "its encryption takes more memory (scrypt) than is supported"};
    const auto keys = norvtest::sealedInUnsupportedWays();
    ASSERT_EQ(keys.size(), reasons.size());
    work.write("pass", std::string("secret\n"));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        work.write("odd.key", norvauthority::pem("ENCRYPTED PRIVATE KEY", keys[i]));
        before = work.names();
        expectFailure(tool({"sign", "--cert", "alice.pem", "--key", "odd.key", "--passphrase-file", "pass"}, "body"),
                      "cannot read the private key in odd.key: " + reasons[i] + "\n");
    }
}

TEST_F(SignMaterialToolTest, AKeyWhosePassphraseWouldBeHashedTooOftenIsRefused) {
    work.write("costly.key", norvauthority::pem("ENCRYPTED PRIVATE KEY", norvtest::sealedWithTooManyIterations()));
    work.write("costly.der", norvtest::sealedWithTooManyIterations());
    work.write("pass", std::string("secret\n"));
    before = work.names();
    for (const char* name : {"costly.key", "costly.der"}) {
        const Answer answer = tool({"sign", "--cert", "alice.pem", "--key", name, "--passphrase-file", "pass"}, "body");
        expectFailure(answer, std::string("cannot read the private key in ") + name + ": ");
        EXPECT_EQ(std::string::npos, answer.err.find("the passphrase")) << answer.err;
    }
}

} // namespace
