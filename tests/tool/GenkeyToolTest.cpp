// norvcrypt genkey: the keys that it makes, who may read them, and what it refuses.

#include "support/ToolTest.h"

#include <openssl/rsa.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace interop;

namespace {

class GenkeyToolTest : public ToolTest {
protected:
    Answer genkey(std::vector<std::string> more, const std::string& input = "") {
        more.insert(more.begin(), "genkey");
        return tool(more, input);
    }
    Answer openssl(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "openssl");
        return run({.arguments = arguments, .directory = work.directory()});
    }
};

TEST_F(GenkeyToolTest, KeyIsOfTheSizeAskedForAndOpenSslHoldsItForSound) {
    const Answer answer = genkey({"--bits", "2048", "--out", "key"});
    ASSERT_EQ(0, answer.status) << answer.err;
    EXPECT_EQ("", answer.out + answer.err);
    EXPECT_EQ(std::vector<std::string>{"key"}, work.names());
    EXPECT_EQ("-----BEGIN PRIVATE KEY-----", linesOf(work.read("key")).front());
    const Answer check = openssl({"pkey", "-in", "key", "-check", "-noout", "-text"});
    EXPECT_EQ(0, check.status) << check.err;
    EXPECT_NE(std::string::npos, check.out.find("Private-Key: (2048 bit")) << check.out;
    EXPECT_NE(std::string::npos, check.out.find("publicExponent: 65537"));
}

TEST_F(GenkeyToolTest, DefaultsAreWhatIsSafeToday) {
    ASSERT_EQ(0, genkey({"--out", "key"}).status);
    const Answer text = openssl({"pkey", "-in", "key", "-noout", "-text"});
    EXPECT_NE(std::string::npos, text.out.find("Private-Key: (3072 bit")) << text.err;
    EXPECT_NE(std::string::npos, text.out.find("publicExponent: 65537"));
}

TEST_F(GenkeyToolTest, OtherExponents) {
    for (const char* exponent : {"3", "4294967295"}) {
        ASSERT_EQ(0, genkey({"--bits", "512", "--exponent", exponent, "--out", "key", "--force"}).status);
        const Answer text = openssl({"pkey", "-in", "key", "-noout", "-text"});
        EXPECT_NE(std::string::npos, text.out.find("publicExponent: " + std::string(exponent))) << text.out;
    }
}

TEST_F(GenkeyToolTest, NoTwoKeysAreAlike) {
    const Answer one = genkey({"--bits", "512", "--out", "-"});
    const Answer two = genkey({"--bits", "512", "--out", "-"});
    EXPECT_EQ(0, one.status);
    EXPECT_EQ(0U, one.out.find("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_NE(one.out, two.out);
}

TEST_F(GenkeyToolTest, FileIsItsOwnersAlone) {
    const mode_t mask = umask(0);
    const Answer fresh = genkey({"--bits", "512", "--out", "fresh"});
    umask(mask);
    EXPECT_EQ(0, fresh.status) << fresh.err;
    EXPECT_EQ(0600U, work.mode("fresh"));
    for (const mode_t mode : {0666U, 0644U, 0400U}) {
        work.write("old", std::string("was here before"));
        ASSERT_EQ(0, chmod(work.path("old").c_str(), mode));
        if (geteuid() != 0 && mode == 0400)
            continue; // only root may write to such a file
        ASSERT_EQ(0, genkey({"--bits", "512", "--out", "old", "--force"}).status);
        EXPECT_EQ(0600U, work.mode("old")) << std::oct << mode;
        EXPECT_EQ(0U, work.read("old").find("-----BEGIN"));
        ASSERT_EQ(0, unlink(work.path("old").c_str()));
    }
}

TEST_F(GenkeyToolTest, FileThroughALinkIsItsOwnersAloneToo) {
    work.write("target", std::string("old"));
    ASSERT_EQ(0, chmod(work.path("target").c_str(), 0644));
    ASSERT_EQ(0, symlink("target", work.path("link").c_str()));
    ASSERT_EQ(0, genkey({"--bits", "512", "--out", "link", "--force"}).status);
    EXPECT_EQ(0600U, work.mode("target"));
    EXPECT_EQ(0U, work.read("target").find("-----BEGIN"));
}

TEST_F(GenkeyToolTest, PassphraseEncryptsWithAes) {
    work.write("pass", std::string("open sesame\nsecond line\n"));
    const Answer answer = genkey({"--bits", "2048", "--out", "key", "--passphrase-file", "pass"});
    ASSERT_EQ(0, answer.status) << answer.err;
    EXPECT_EQ("-----BEGIN ENCRYPTED PRIVATE KEY-----", linesOf(work.read("key")).front());
    EXPECT_EQ(0600U, work.mode("key"));
    EXPECT_NE(std::string::npos, openssl({"asn1parse", "-in", "key"}).out.find("aes-256-cbc"));
    EXPECT_EQ(0, openssl({"pkey", "-in", "key", "-noout", "-passin", "pass:open sesame"}).status);
    EXPECT_NE(0, openssl({"pkey", "-in", "key", "-noout", "-passin", "pass:open barley"}).status);
}

TEST_F(GenkeyToolTest, PassphraseFromStandardInput) {
    ASSERT_EQ(0, genkey({"--bits", "512", "--out", "key", "--passphrase-file", "-"}, "open sesame\n").status);
    EXPECT_EQ(0, openssl({"pkey", "-in", "key", "-noout", "-passin", "pass:open sesame"}).status);
}

TEST_F(GenkeyToolTest, KeySignsWithItsCertificate) {
    ASSERT_EQ(0, genkey({"--bits", "2048", "--out", "key"}).status);
    ASSERT_EQ(0, openssl({"req", "-x509", "-new", "-key", "key", "-subj", "/CN=new", "-out", "cert"}).status);
    const Answer answer = tool({"sign", "--cert", "cert", "--key", "key", "--out", "sig"}, "body");
    EXPECT_EQ(0, answer.status) << answer.err;
    EXPECT_EQ(0, tool({"verify", "--signature", "sig"}, "body").status);
}

TEST_F(GenkeyToolTest, SmallKeysAreMadeWithAWarning) {
    const Answer answer = genkey({"--bits", "1024", "--out", "key"});
    EXPECT_EQ(0, answer.status);
    EXPECT_EQ("norvcrypt: warning: an RSA key of 1024 bits is not safe; use 2048 or more\n", answer.err);
    EXPECT_TRUE(work.exists("key"));
}

TEST_F(GenkeyToolTest, ExponentsThatTheLibraryRefuses) {
    for (const char* exponent : {"0", "1", "2", "4", "65536"})
        expectFailure(genkey({"--bits", "512", "--exponent", exponent, "--out", "key"}),
                      "with the exponent " + std::string(exponent) + ": ");
}

TEST_F(GenkeyToolTest, NumbersAreDecimal) {
    const Answer answer = genkey({"--bits", "01024", "--exponent", "0017", "--out", "key"});
    EXPECT_EQ(0, answer.status);
    EXPECT_EQ("norvcrypt: warning: an RSA key of 1024 bits is not safe; use 2048 or more\n", answer.err);
    const std::string shown = openssl({"pkey", "-in", "key", "-noout", "-text"}).out;
    EXPECT_NE(std::string::npos, shown.find("publicExponent: 17 (0x11)")) << shown;
    before = work.names();
    for (const char* number : {"", " 17", "17 ", "+17", "0x11", "1e3", "17x", "1_7"})
        expectFailure(genkey({"--bits", "512", "--exponent", number, "--out", "other"}),
                      std::string("--exponent: Value ") + number + " is not a number in decimal digits");
    expectFailure(genkey({"--bits", "512", "--exponent", "18446744073709551616", "--out", "other"}),
                  "--exponent: Value 18446744073709551616 is too large");
}

// A script gives the value of a variable, which may be empty.
TEST_F(GenkeyToolTest, AnEmptyValueIsNotTheNextOption) {
    expectFailure(genkey({"--bits", "512", "--out=", "--force"}), "cannot write : ");
    expectFailure(genkey({"--bits=", "512", "--out", "key"}), "unexpected argument 512");
    expectFailure(genkey({"--bits", "512", "--passphrase-file=", "--out=key"}), "cannot open : ");
}

TEST_F(GenkeyToolTest, OptionsBehindTwoHyphensAreNone) {
    expectFailure(genkey({"--out", "key", "--", "--force"}),
                  "unexpected argument --force: what stands behind -- is no option");
}

TEST_F(GenkeyToolTest, NumbersThatAreNone) {
    for (const char* bits : {"0", "1", "511", "16385"})
        expectFailure(genkey({"--bits", bits, "--out", "key"}),
                      "--bits: Value " + std::string(bits) + " not in range 512 to 16384");
    expectFailure(genkey({"--bits", "-2048", "--out", "key"}), "--bits");
    expectFailure(genkey({"--bits", "4294969344", "--out", "key"}), "--bits");
    expectFailure(genkey({"--bits", "2048.5", "--out", "key"}), "--bits");
    expectFailure(genkey({"--bits", "", "--out", "key"}), "--bits");
    expectFailure(genkey({"--exponent", "4295032833", "--out", "key"}), "--exponent");
    expectFailure(genkey({"--exponent", "-3", "--out", "key"}), "--exponent");
    expectFailure(genkey({"--exponent", "three", "--out", "key"}), "--exponent");
}

TEST_F(GenkeyToolTest, BadUsage) {
    expectFailure(genkey({}), "--out is required");
    expectFailure(genkey({"key"}), "unexpected argument key");
    expectFailure(genkey({"--out", "key", "more"}), "more");
}

TEST_F(GenkeyToolTest, PassphrasesThatProtectNothingOrCannotBeRead) {
    work.write("empty", std::string());
    work.write("blank", std::string("\nsecond line\n"));
    before = work.names();
    for (const char* name : {"empty", "blank"})
        expectFailure(genkey({"--out", "key", "--passphrase-file", name}),
                      "the passphrase in " + std::string(name) + " is empty: it would protect nothing");
    expectFailure(genkey({"--out", "key", "--passphrase-file", "none"}), "cannot open none: No such file or directory");
}

TEST_F(GenkeyToolTest, PlacesThatCannotBeWrittenTo) {
    expectFailure(genkey({"--out", "none/key"}), "cannot write none/key: No such file or directory");
    expectFailure(genkey({"--out", "."}), "cannot write .: Is a directory");
    expectFailure(genkey({"--bits", "2048", "--out", "/dev/full"}), "cannot write /dev/full: No space left on device");
    const std::vector<std::string> arguments{"genkey", "--bits", "2048", "--out", "-"};
    expectFailure(norvcrypt(Command{.arguments = arguments, .outputFile = "/dev/full"}),
                  "cannot write standard output: No space left on device");
    expectFailure(norvcrypt(Command{.arguments = arguments, .outputBroken = true}),
                  "cannot write standard output: Broken pipe");
}

TEST_F(GenkeyToolTest, FailureLeavesAnOldKeyAlone) {
    work.write("key", std::string("precious"));
    ASSERT_EQ(0, chmod(work.path("key").c_str(), 0644));
    before = work.names();
    expectFailure(genkey({"--bits", "512", "--exponent", "4", "--out", "key", "--force"}), "cannot generate");
    EXPECT_EQ("precious", work.read("key"));
}

} // namespace
