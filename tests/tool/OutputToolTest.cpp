// What the tool's commands write: over which files, whose they are then, and what a killed process leaves.

#include "support/ToolTest.h"

#include <fcntl.h>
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

// The request would take the place of the key that it is for, which nobody has a copy of.
TEST_F(OutputToolTest, TwoOutputsAreNotOneFile) {
    const std::vector<std::string> request{"request", "--new", "P-256", "--subject", "CN=Dora"};
    const auto with = [&](const std::vector<std::string>& more) {
        std::vector<std::string> arguments = request;
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    const std::string text = "it is another output, too, which would be lost";
    expectRefused(with({"--key", "both", "--out", "both"}), "cannot write both: " + text);
    expectRefused(with({"--key", "both", "--out", "store/../both"}), "cannot write store/../both: " + text);
    work.write("key", std::string("precious"));
    fs::create_symlink("key", work.path("link"));
    expectRefused(with({"--key", "link", "--out", "key", "--force"}), "cannot write key: " + text);
    EXPECT_EQ(0, tool(with({"--key", "store/both", "--out", "both"})).status);
    EXPECT_EQ(0U, work.read("store/both").find("-----BEGIN PRIVATE KEY-----"));
    EXPECT_EQ(0U, work.read("both").find("-----BEGIN CERTIFICATE REQUEST-----"));
}

// What is read and grows by what is written behind its end has none.
TEST_F(OutputToolTest, StandardOutputIsNoInput) {
    const auto appended = [&](std::vector<std::string> arguments, const std::string& file) {
        SCOPED_TRACE(arguments.front());
        arguments.insert(arguments.begin(), norvtest::norvcryptProgram);
        std::vector<std::string> command{"/bin/bash", "-c", "ulimit -f 2000; file=$1; shift; \"$@\" >> \"$file\"", "-",
                                         file};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const std::string held = work.read(file);
        const Answer answer = run({.arguments = command, .directory = work.directory()});
        EXPECT_EQ(2, answer.status);
        EXPECT_EQ(held, work.read(file));
        return answer.err;
    };
    work.write("long", std::string(300000, 'x'));
    const std::string hex = "00112233445566778899aabbccddeeff";
    EXPECT_EQ(
        "norvcrypt: cannot read long: it is the output too, which would replace it\n",
        appended({"cipher", "encrypt", "--cipher", "aes-128-cbc", "--key-hex", hex, "--iv-hex", hex, "--in", "long"},
                 "long"));
    EXPECT_EQ("norvcrypt: cannot write standard output: it is an input too\n",
              appended({"decrypt", "--cert", "alice.pem", "--key", "alice.key", "--in", "msg"}, "alice.key"));
    EXPECT_EQ("norvcrypt: cannot write standard output: it is an input too\n",
              appended({"decrypt", "--store", "store", "--in", "msg"}, "store/alice/cert.pem"));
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
    // Nor into a pipe that this user waits at, say in a folder for everybody's files.
    ASSERT_EQ(0, mkfifo(work.path("pipe").c_str(), 0666));
    ASSERT_EQ(0, chown(work.path("pipe").c_str(), nobody, nobody));
    const int reader = open(work.path("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_LE(0, reader);
    expectRefused({"genkey", "--force", "--bits", "512", "--out", "pipe"},
                  "cannot write pipe: it belongs to another user");
    expectRefused({"decrypt", "--cert", "alice.pem", "--key", "alice.key", "--in", "msg", "--out", "pipe"},
                  "cannot write pipe: it belongs to another user");
    ASSERT_EQ(0, tool({"sign", "--cert", "alice.pem", "--key", "alice.key", "--in", "body", "--out", "pipe"}).status);
    ASSERT_EQ(0, chown(work.path("pipe").c_str(), 0, 0));
    EXPECT_EQ(0, tool({"genkey", "--bits", "512", "--out", "pipe"}).status);
    close(reader);
    // One without a name belongs to whoever made it, and is given by whoever runs the tool.
    const std::string decrypt = "\"$0\" decrypt --cert alice.pem --key alice.key --in msg --out /dev/stdout | cat";
    EXPECT_EQ(sampleBody(), run({.arguments = {"/bin/bash", "-c", decrypt, norvtest::norvcryptProgram},
                                 .directory = work.directory()})
                                .out);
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
