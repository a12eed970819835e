// norvcrypt demo, and every command that it prints, run as it stands.

#include "support/Process.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>

using namespace interop;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> artefacts{"alice.key",
                                         "alice.p12",
                                         "alice.pem",
                                         "appliance",
                                         "bob.key",
                                         "bob.pem",
                                         "ca.crl",
                                         "ca.key",
                                         "ca.pem",
                                         "carol.key",
                                         "carol.p12",
                                         "carol.pem",
                                         "identities",
                                         "letter-secret.eml",
                                         "letter-signed.eml",
                                         "letter.eml",
                                         "mallory.key",
                                         "mallory.pem",
                                         "message-changed.eml",
                                         "message.eml",
                                         "message.p7m",
                                         "message.p7s",
                                         "root.key",
                                         "root.pem",
                                         "secret",
                                         "server.key",
                                         "server.pem"};

/// Six keys of 3072 bits take long: what tests only look at is made once.
class DemoToolTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_work = std::make_unique<Workspace>();
        s_answer = demo(*s_work, {});
    }
    static void TearDownTestSuite() { s_work.reset(); }
    void SetUp() override { ASSERT_EQ(0, s_answer.status) << s_answer.err; }

    static Answer demo(const Workspace& work, std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(), "demo");
        return norvcrypt(Command{.arguments = arguments, .input = input, .directory = work.directory()});
    }
    static Answer shell(const Workspace& work, const std::string& line) {
        return run({.arguments = {"/bin/sh", "-c", line}, .directory = work.directory()});
    }
    /// Runs the printed commands: those announced as failing must fail, all others must not.
    static void expectCommandsHold(const Workspace& work, const std::string& text) {
        bool fails = false;
        int count = 0;
        for (const std::string& line : linesOf(text)) {
            if (const std::size_t at = line.find("$ "); at != std::string::npos) {
                const Answer answer = shell(work, line.substr(at + 2));
                EXPECT_EQ(fails, answer.status != 0) << line << "\n" << answer.err;
                ++count;
            }
            fails = line.find("this command fails:") != std::string::npos;
        }
        EXPECT_EQ(17, count);
    }

    /// Three decrypt, and the fourth is told why not.
    static void expectThreeDecrypt(const std::string& text, const std::string& folder) {
        const std::vector<std::string> lines = linesOf(text);
        const auto count = [&lines](const std::string& part) {
            return std::count_if(lines.begin(), lines.end(),
                                 [&part](const std::string& line) { return line.find(part) != std::string::npos; });
        };
        for (const char* who : {"alice", "bob", "carol"})
            EXPECT_EQ(1, count(": decrypted with the key in " + folder + who + ".key, certificate SHA-256 ")) << who;
        EXPECT_EQ(3, count("it is the message that was encrypted"));
        EXPECT_EQ(0, count(folder + "mallory.key, certificate"));
        EXPECT_EQ(1, count("   nothing is decrypted"));
        // The three that the fourth has no key for, and those in front of the second and third recipient.
        EXPECT_EQ(6, count(": no key for it (event 0x300005A)"));
    }

    static inline std::unique_ptr<Workspace> s_work; ///< where the demonstration ran as it does by default
    static inline Answer s_answer;
};

TEST_F(DemoToolTest, LeavesEveryArtefact) {
    EXPECT_EQ("", s_answer.err);
    EXPECT_EQ(std::vector<std::string>{"norvcrypt-demo"}, s_work->names());
    for (const std::string& name : artefacts) {
        ASSERT_TRUE(s_work->exists("norvcrypt-demo/" + name)) << name;
        if (name.ends_with(".key") || name.ends_with(".p12") || name == "secret") {
            EXPECT_EQ(0600U, s_work->mode("norvcrypt-demo/" + name)) << name;
        }
    }
    EXPECT_EQ(artefacts.size(), linesOf(run({.arguments = {"ls", s_work->path("norvcrypt-demo")}}).out).size());
    const Answer details = shell(*s_work, "openssl x509 -in norvcrypt-demo/alice.pem -noout -text");
    EXPECT_NE(std::string::npos, details.out.find("Public-Key: (3072 bit)"));
}

TEST_F(DemoToolTest, PrintedCommandsHold) {
    expectCommandsHold(*s_work, s_answer.out);
}

TEST_F(DemoToolTest, ThreeDecryptAndTheFourthIsToldWhyNot) {
    expectThreeDecrypt(s_answer.out, "norvcrypt-demo/");
}

TEST_F(DemoToolTest, ChangedMessageDiffersInOneByte) {
    const std::string message = s_work->read("norvcrypt-demo/message.eml");
    EXPECT_LT(4U << 20U, message.size());
    const std::string changed = s_work->read("norvcrypt-demo/message-changed.eml");
    ASSERT_EQ(message.size(), changed.size());
    std::size_t different = 0;
    for (std::size_t at = 0; at < message.size(); ++at)
        different += message[at] != changed[at] ? 1U : 0U;
    EXPECT_EQ(1U, different);
    EXPECT_NE(std::string::npos, s_answer.out.find(sha256(message)));
}

TEST_F(DemoToolTest, GeneratedMessageIsProperMime) {
    if (!installed("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const Answer answer =
        shell(*s_work, "python3 -c \"import email, email.policy\n"
                       "m = email.message_from_binary_file(open('norvcrypt-demo/message.eml', 'rb'), "
                       "policy=email.policy.default)\n"
                       "print([p.get_content_type() for p in m.walk()], [d for p in m.walk() for d in p.defects])\n"
                       "print(sum(len(p.get_payload(decode=True)) for p in m.iter_attachments() "
                       "if p.get_filename()))\"");
    EXPECT_EQ("['multipart/mixed', 'text/plain', 'application/octet-stream', 'application/octet-stream', "
              "'application/octet-stream', 'text/html'] []\n4275000\n",
              answer.out)
        << answer.err;
}

TEST_F(DemoToolTest, MessageFromStandardInputInAFolderWithBlanks) {
    const Workspace work;
    const Answer answer = demo(work, {"--in", "-", "--dir", "a b/it's"}, sampleBody());
    ASSERT_EQ(0, answer.status) << answer.err;
    EXPECT_EQ(sampleBody(), work.read("a b/it's/message.eml"));
    expectCommandsHold(work, answer.out);
    expectThreeDecrypt(answer.out, "a b/it's/");
    EXPECT_EQ(std::string::npos, work.read("a b/it's/message.p7m").find("line ends differ"));
}

TEST_F(DemoToolTest, EmptyFileInAFolderWhoseNameCannotBeShown) {
    const Workspace work;
    work.write("mine", std::string());
    const std::string folder = "-n\nl\x1B[31m\xFF%s\\'\"$x`";
    const Answer answer = demo(work, {"--in", "mine", "--dir", folder});
    ASSERT_EQ(0, answer.status) << answer.err;
    EXPECT_EQ(std::string::npos, answer.out.find_first_of("\x1B\xFF"));
    EXPECT_EQ("", work.read(folder + "/message.eml"));
    EXPECT_EQ("!", work.read(folder + "/message-changed.eml"));
    expectCommandsHold(work, answer.out);
}

TEST_F(DemoToolTest, ReplacesNothingUnlessToldTo) {
    const std::string key = s_work->read("norvcrypt-demo/alice.key");
    const Answer answer = demo(*s_work, {});
    EXPECT_EQ(2, answer.status);
    EXPECT_EQ("", answer.out);
    EXPECT_EQ("norvcrypt: will not replace norvcrypt-demo/root.key, which exists already: give --force to have it "
              "replaced\n",
              answer.err);
    EXPECT_EQ(key, s_work->read("norvcrypt-demo/alice.key"));
    const Workspace work;
    fs::create_directory(work.path("keys"));
    work.write("keys/alice.key", std::string("precious"));
    EXPECT_EQ(2, demo(work, {"--dir", "keys"}).status);
    EXPECT_EQ("precious", work.read("keys/alice.key"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(work.path("keys")), {}));
    const Workspace other;
    fs::create_directory(other.path("mine"));
    for (const char* const name : {"mine/secret", "mine/root.pem", "mine/message.eml", "mine/letter-signed.eml"}) {
        other.write(name, std::string("precious"));
        const Answer refused = demo(other, {"--dir", "mine"});
        EXPECT_EQ(2, refused.status);
        EXPECT_EQ("", refused.out);
        EXPECT_EQ("norvcrypt: will not replace " + std::string(name) +
                      ", which exists already: give --force to have it replaced\n",
                  refused.err);
        EXPECT_EQ("precious", other.read(name));
        fs::remove(other.path(name));
    }
    EXPECT_EQ(0, demo(work, {"--dir", "keys", "--force"}).status);
    EXPECT_EQ(0U, work.read("keys/alice.key").find("-----BEGIN PRIVATE KEY-----"));
}

TEST_F(DemoToolTest, PlacesThatCannotBeUsed) {
    const Workspace work;
    work.write("file", std::string("x"));
    const Answer inside = demo(work, {"--dir", "file"});
    EXPECT_EQ(2, inside.status);
    EXPECT_EQ(1U, linesOf(inside.err).size());
    EXPECT_EQ(0U, inside.err.find("norvcrypt: cannot make the directory file: ")) << inside.err;
    const Answer missing = demo(work, {"--in", "none"});
    EXPECT_EQ(2, missing.status);
    EXPECT_EQ("norvcrypt: cannot open none: No such file or directory\n", missing.err);
    EXPECT_FALSE(work.exists("norvcrypt-demo"));
}

} // namespace
