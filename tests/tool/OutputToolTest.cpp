// What the tool's commands write: over which files, whose they are then, and what a killed process leaves.

#include "support/ToolTest.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace interop;
namespace fs = std::filesystem;

namespace {

class OutputToolTest : public ToolTest {
protected:
    void SetUp() override {
        work.write("body", sampleBody());
        work.write("alice.pem", alice().certificate.pem());
        work.write("alice.key", alice().key.pkcs8Pem());
        work.write("pass", std::string("secret\n"));
        ASSERT_EQ(0, tool({"encrypt", "--to", "alice.pem", "--in", "body", "--out", "msg"}).status);
        fs::create_directories(work.path("store/alice"));
        for (const auto& [name, source] : {std::pair{"cert.pem", "alice.pem"}, std::pair{"key.pem", "alice.key"}})
            work.write(std::string("store/alice/") + name, work.read(source));
        work.write("store/alice/owners.txt", std::string("alice@example.com\n"));
        fs::permissions(work.path("store/alice/key.pem"), fs::perms(0600));
    }

    /// Every file under the folder, with its content.
    std::map<std::string, std::string> files() {
        std::map<std::string, std::string> all;
        for (const auto& entry : fs::recursive_directory_iterator(work.directory()))
            if (entry.is_regular_file())
                all[entry.path().string()] = work.read(fs::relative(entry.path(), work.directory()).string());
        return all;
    }
    void expectRefused(const std::vector<std::string>& arguments, const std::string& text) {
        SCOPED_TRACE(arguments.front() + " ... " + arguments.back());
        before = work.names();
        const auto held = files();
        expectFailure(tool(arguments), text);
        EXPECT_EQ(held, files());
    }
};

TEST_F(OutputToolTest, NoInputIsReplacedByTheOutput) {
    const std::vector<std::string> sign{"sign", "--cert", "alice.pem", "--key", "alice.key", "--in", "body", "--out"};
    const std::vector<std::string> encrypt{"encrypt", "--to", "alice.pem", "--in", "body", "--out"};
    const std::vector<std::string> decrypt{"decrypt",   "--cert", "alice.pem", "--key",
                                           "alice.key", "--in",   "msg",       "--out"};
    const std::vector<std::string> cipher{"cipher",    "encrypt",
                                          "--cipher",  "aes-128-cbc",
                                          "--key-hex", "00112233445566778899aabbccddeeff",
                                          "--iv-hex",  "00112233445566778899aabbccddeeff",
                                          "--in",      "body",
                                          "--out"};
    for (const auto& [command, inputs] : {std::pair{sign, std::vector<std::string>{"body", "alice.pem", "alice.key"}},
                                          std::pair{encrypt, std::vector<std::string>{"body", "alice.pem"}},
                                          std::pair{decrypt, std::vector<std::string>{"msg", "alice.pem", "alice.key"}},
                                          std::pair{cipher, std::vector<std::string>{"body"}}})
        for (const std::string& input : inputs) {
            std::vector<std::string> arguments = command;
            arguments.push_back(input);
            expectRefused(arguments, input + ": it is ");
        }
    expectRefused({"genkey", "--force", "--passphrase-file", "pass", "--out", "pass"},
                  "cannot write pass: it is an input");
}

TEST_F(OutputToolTest, TheSameFileIsKnownByWhateverName) {
    fs::create_symlink("body", work.path("link"));
    fs::create_hard_link(work.path("body"), work.path("other"));
    for (const char* name : {"./body", "link", "other"})
        expectRefused({"encrypt", "--to", "alice.pem", "--in", "body", "--out", name},
                      "cannot read body: it is the output");
    const std::vector<std::string> arguments{"encrypt", "--to", "alice.pem", "--out", "body"};
    before = work.names();
    expectFailure(
        norvcrypt(Command{.arguments = arguments, .inputFile = work.path("body"), .directory = work.directory()}),
        "cannot read standard input: it is the output");
    EXPECT_EQ(sampleBody(), work.read("body"));
}

TEST_F(OutputToolTest, FilesOfAStoreAreInputsToo) {
    const std::string key = "store/alice/key.pem";
    expectRefused({"sign", "--store", "store", "--from", "alice@example.com", "--in", "body", "--out", key}, key);
    expectRefused({"encrypt", "--store", "store", "--to-address", "alice@example.com", "--in", "body", "--out", key},
                  key);
    expectRefused({"decrypt", "--store", "store", "--in", "msg", "--out", key}, key);
}

TEST_F(OutputToolTest, AnOutputThatIsNoInputIsReplaced) {
    work.write("sig", std::string("old"));
    ASSERT_EQ(0, tool({"sign", "--cert", "alice.pem", "--key", "alice.key", "--in", "body", "--out", "sig"}).status);
    EXPECT_EQ(0, tool({"verify", "--signature", "sig", "--in", "body"}).status);
}

TEST_F(OutputToolTest, KeysReplaceNothingUnlessToldTo) {
    work.write("key", std::string("precious"));
    expectRefused({"genkey", "--bits", "512", "--out", "key"},
                  "will not replace key, which exists already: give --force");
    EXPECT_EQ(0, tool({"genkey", "--bits", "512", "--out", "key", "--force"}).status);
    EXPECT_EQ(0U, work.read("key").find("-----BEGIN PRIVATE KEY-----"));
    expectRefused({"genkey", "--bits", "512", "--out", "key"}, "give --force");
}

TEST_F(OutputToolTest, ClearBodiesAreTheirOwnersAlone) {
    const mode_t mask = umask(0);
    const Answer answer =
        tool({"decrypt", "--cert", "alice.pem", "--key", "alice.key", "--in", "msg", "--out", "clear"});
    umask(mask);
    ASSERT_EQ(0, answer.status) << answer.err;
    EXPECT_EQ(sampleBody(), work.read("clear"));
    EXPECT_EQ(0600U, work.mode("clear"));
    ASSERT_EQ(0, chmod(work.path("clear").c_str(), 0644));
    ASSERT_EQ(0,
              tool({"decrypt", "--cert", "alice.pem", "--key", "alice.key", "--in", "msg", "--out", "clear"}).status);
    EXPECT_EQ(0600U, work.mode("clear"));
}

TEST_F(OutputToolTest, SecretsDoNotGoToAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make another user's file";
    constexpr uid_t nobody = 65534;
    for (const char* name : {"theirs", "clear"}) {
        work.write(name, std::string("theirs"));
        ASSERT_EQ(0, chown(work.path(name).c_str(), nobody, nobody));
    }
    expectRefused({"genkey", "--force", "--bits", "512", "--out", "theirs"},
                  "cannot write theirs: it belongs to another user");
    expectRefused({"decrypt", "--cert", "alice.pem", "--key", "alice.key", "--in", "msg", "--out", "clear"},
                  "cannot write clear: it belongs to another user");
    // What is no secret stays that user's.
    ASSERT_EQ(0, tool({"sign", "--cert", "alice.pem", "--key", "alice.key", "--in", "body", "--out", "theirs"}).status);
    struct stat status {};
    ASSERT_EQ(0, stat(work.path("theirs").c_str(), &status));
    EXPECT_EQ(nobody, status.st_uid);
}

TEST_F(OutputToolTest, AnOutputBesideANameOfFullLength) {
    const std::string name(255, 'n');
    const std::vector<std::string> arguments{"encrypt", "--to", "alice.pem", "--in", "body", "--out", name};
    ASSERT_EQ(0, tool(arguments).status);
    const std::string first = work.read(name);
    ASSERT_EQ(0, tool(arguments).status); // now it takes the other's place
    EXPECT_NE(first, work.read(name));
}

} // namespace
