// What the daemon is made of: log, metrics, sockets, pid file, supervisor.
#include "daemon/ListenSocket.h"
#include "daemon/Log.h"
#include "daemon/Metrics.h"
#include "daemon/MetricsServer.h"
#include "daemon/Notify.h"
#include "daemon/PidFile.h"
#include "daemon/Process.h"
#include "daemon/Supervisor.h"
#include "milter/support/FrontBench.h"
#include "support/TemporaryFolder.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

using namespace norvmilter;
using norvtest::TemporaryFolder;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

Descriptor connectedTo(const std::string& path) {
    sockaddr_un place{};
    place.sun_family = AF_UNIX;
    std::strncpy(place.sun_path, path.c_str(), sizeof place.sun_path - 1);
    Descriptor client(::socket(AF_UNIX, SOCK_STREAM, 0));
    return ::connect(client.get(), reinterpret_cast<sockaddr*>(&place), sizeof place) == 0 ? std::move(client)
                                                                                           : Descriptor();
}

std::string readAll(const Descriptor& client) {
    std::string text;
    char piece[4096];
    for (ssize_t got = 0; (got = ::read(client.get(), piece, sizeof piece)) > 0;)
        text.append(piece, static_cast<std::size_t>(got));
    return text;
}

std::string asked(const std::string& path, const std::string& request) {
    const Descriptor client = connectedTo(path);
    EXPECT_EQ(static_cast<ssize_t>(request.size()), ::write(client.get(), request.data(), request.size()));
    return readAll(client);
}

std::string failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "none";
}

} // namespace

TEST(MilterLog, Lines) {
    EXPECT_EQ("a=b.c_d:/@+-1", logField("a", "b.c_d:/@+-1"));
    EXPECT_EQ("a=\"\"", logField("a", ""));
    EXPECT_EQ("a=\"b c\"", logField("a", "b c"));
    EXPECT_EQ("a=\"b=c\"", logField("a", "b=c"));
    EXPECT_EQ("a=\"\\\"\\\\\"", logField("a", "\"\\"));
    EXPECT_EQ("a=\"\\x0A\\x1B\\xFF\"", logField("a", "\n\x1B\xFF"));
    EXPECT_EQ(1000U + std::string("a=\"...\"").size(), logField("a", std::string(5000, 'x')).size());
    EXPECT_EQ("level=error event=e a=1 b=2", logLine(LogLevel::error, "e", {{"a", "1"}, {"b", "2"}}));
}

TEST(MilterLog, LevelsAreKept) {
    norvtest::KeptLog log;
    log.use(LogTarget::standardError, LogLevel::warning);
    log.event(LogLevel::info, "quiet");
    log.event(LogLevel::warning, "said");
    log.event(LogLevel::error, "too");
    EXPECT_THAT(log.lines, testing::ElementsAre("level=warning event=said", "level=error event=too"));
}

TEST(MilterMetrics, LabelsAreOfFixedSets) {
    Metrics metrics(3);
    for (int i = 0; i < 1000; ++i)
        metrics.message(
            {.direction = "x" + std::to_string(i), .outcome = "\"\n", .verdict = std::to_string(i), .seconds = 0.02});
    metrics.message({.direction = "incoming",
                     .outcome = "change",
                     .verdict = "pass",
                     .seconds = 0.02,
                     .octets = 10,
                     .spilled = true});
    metrics.reloaded(false);
    const std::string text = metrics.text();
    EXPECT_THAT(text, HasSubstr("norvcrypt_milter_messages_total{direction=\"other\",outcome=\"other\"} 1000\n"));
    EXPECT_THAT(text, HasSubstr("norvcrypt_milter_messages_total{direction=\"incoming\",outcome=\"change\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("norvcrypt_milter_verdicts_total{verdict=\"pass\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("norvcrypt_milter_spills_total 1\n"));
    EXPECT_THAT(text, HasSubstr("norvcrypt_milter_reloads_total{result=\"failure\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("norvcrypt_milter_worker_restarts 3\n"));
    EXPECT_THAT(text, HasSubstr("norvcrypt_milter_message_seconds_bucket{direction=\"incoming\",le=\"0.01\"} 0\n"));
    EXPECT_THAT(text, HasSubstr("norvcrypt_milter_message_seconds_bucket{direction=\"incoming\",le=\"0.025\"} 1\n"));
    EXPECT_LT(text.size(), 20000U);
}

TEST(MilterMetrics, AnswersRequestsAndNothingElse) {
    const TemporaryFolder folder;
    const ListenSocket socket("unix:" + folder.path("m"), 0600);
    const MetricsServer server(socket.descriptor(), [] { return std::string("a_total 1\n"); });
    const std::string path = folder.path("m");
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: 10\r\n"
              "Connection: close\r\n\r\na_total 1\n",
              asked(path, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_THAT(asked(path, "HEAD /metrics HTTP/1.0\r\n\r\n"), testing::EndsWith("close\r\n\r\n"));
    EXPECT_THAT(asked(path, "GET / HTTP/1.0\r\n\r\n"), StartsWith("HTTP/1.0 404 "));
    EXPECT_THAT(asked(path, "POST /metrics HTTP/1.0\r\n\r\n"), StartsWith("HTTP/1.0 405 "));
    // Without an end: no more than 4 KB is read.
    EXPECT_THAT(asked(path, "GET /" + std::string(8000, 'x')).substr(0, 13), testing::AnyOf("HTTP/1.0 400 ", ""));
    { const Descriptor gone = connectedTo(path); }
    {
        // One that says nothing is waited for for two seconds, and then the next has its turn.
        const Descriptor silent = connectedTo(path);
        EXPECT_THAT(asked(path, "GET /metrics HTTP/1.0\r\n\r\n"), StartsWith("HTTP/1.0 200 "));
    }
}

TEST(MilterSocket, UnixSocketsAndWhatWasThere) {
    const TemporaryFolder folder;
    const std::string path = folder.path("milter.sock");
    const std::string address = "unix:" + path;
    {
        const ListenSocket first(address, 0620);
        struct stat found {};
        ASSERT_EQ(0, ::stat(path.c_str(), &found));
        EXPECT_EQ(0620U, found.st_mode & 0777);
        EXPECT_TRUE(connectedTo(path));
        EXPECT_THAT(failureOf([&] { ListenSocket(address, 0600); }), HasSubstr("somebody listens on it already"));
        EXPECT_TRUE(connectedTo(path)) << "it is still the first one's";
    }
    // Nobody removed it: nobody listens any more either.
    EXPECT_TRUE(std::filesystem::exists(path));
    ListenSocket second(address, 0600);
    EXPECT_TRUE(connectedTo(path));
    second.remove();
    EXPECT_FALSE(std::filesystem::exists(path));
    // What another one made there since is not removed.
    ListenSocket third(address, 0600);
    std::filesystem::remove(path);
    const ListenSocket fourth(address, 0600);
    third.remove();
    EXPECT_TRUE(connectedTo(path));

    const std::string file = folder.write("file", "keep me");
    EXPECT_THAT(failureOf([&] { ListenSocket("unix:" + file, 0600); }), HasSubstr("a file that is no socket"));
    EXPECT_EQ("keep me", folder.read("file"));
    EXPECT_THAT(failureOf([&] { ListenSocket("unix:" + folder.path("none/a"), 0600); }), HasSubstr("No such file"));
    EXPECT_THAT(failureOf([] { ListenSocket("unix:/" + std::string(200, 'x'), 0600); }), HasSubstr("longer than 107"));
    EXPECT_THAT(failureOf([] { ListenSocket("pipe:/x", 0600); }), HasSubstr("none of unix, inet and inet6"));
    EXPECT_THAT(failureOf([] { ListenSocket("unix:", 0600); }), HasSubstr("not of the form"));
}

TEST(MilterSocket, InternetSockets) {
    const ListenSocket any("inet:0@127.0.0.1", 0);
    EXPECT_GE(any.descriptor(), 0);
    EXPECT_EQ("", any.path());
    EXPECT_THAT(failureOf([] { ListenSocket("inet:25@mail.example", 0); }),
                HasSubstr("cannot listen on inet:25@mail.example"));
    EXPECT_THAT(failureOf([] { ListenSocket("inet6:0@127.0.0.1", 0); }), HasSubstr("cannot listen"));
}

TEST(MilterPidFile, OneRunsAtATime) {
    const TemporaryFolder folder;
    const std::string path = folder.path("pid");
    PidFile first(path);
    first.write();
    EXPECT_EQ(std::to_string(::getpid()) + '\n', folder.read("pid"));
    EXPECT_THAT(failureOf([&] { PidFile second(path); }), HasSubstr("another one runs"));
    EXPECT_EQ(std::to_string(::getpid()) + '\n', folder.read("pid"));
    first.remove();
    EXPECT_FALSE(std::filesystem::exists(path));
    // One of a process that was killed.
    folder.write("pid", "999999999999\n");
    PidFile third(path);
    third.write();
    EXPECT_EQ(std::to_string(::getpid()) + '\n', folder.read("pid"));
    PidFile none("");
    none.write();
    none.remove();
    std::filesystem::create_symlink("/etc/hostname", folder.path("link"));
    EXPECT_NE("none", failureOf([&] { PidFile link(folder.path("link")); }));
}

TEST(MilterPidFile, WhatIsNoPidFileIsLeftAlone) {
    const TemporaryFolder folder;
    const auto refused = [&](const std::string& name) {
        return failureOf([&] {
            PidFile file(folder.path(name));
            file.write();
        });
    };
    const std::string key = "-----BEGIN PRIVATE KEY-----\n";
    folder.write("key.pem", key);
    std::filesystem::permissions(folder.path("key.pem"), std::filesystem::perms(0600));
    EXPECT_THAT(refused("key.pem"), HasSubstr("a file of something else"));
    // A file that somebody else put there under a second name.
    folder.write("number", "17\n");
    std::filesystem::create_hard_link(folder.path("number"), folder.path("pid"));
    EXPECT_THAT(refused("pid"), HasSubstr("a file of something else"));
    ASSERT_EQ(0, ::mkfifo(folder.path("pipe").c_str(), 0600));
    EXPECT_THAT(refused("pipe"), HasSubstr("a file of something else"));
    EXPECT_EQ(key, folder.read("key.pem"));
    EXPECT_EQ("17\n", folder.read("number"));
    EXPECT_EQ(std::filesystem::perms(0600), std::filesystem::status(folder.path("key.pem")).permissions());
}

TEST(MilterNotify, TellsTheManager) {
    const TemporaryFolder folder;
    const std::string path = folder.path("notify");
    sockaddr_un place{};
    place.sun_family = AF_UNIX;
    std::strncpy(place.sun_path, path.c_str(), sizeof place.sun_path - 1);
    const Descriptor manager(::socket(AF_UNIX, SOCK_DGRAM, 0));
    ASSERT_EQ(0, ::bind(manager.get(), reinterpret_cast<sockaddr*>(&place), sizeof place));
    notifyManager("nobody listens");
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    notifyManager("READY=1");
    ::setenv("NOTIFY_SOCKET", "/nowhere", 1);
    notifyManager("nobody listens");
    ::unsetenv("NOTIFY_SOCKET");
    char text[100];
    EXPECT_EQ(7, ::recv(manager.get(), text, sizeof text, MSG_DONTWAIT));
    EXPECT_EQ("READY=1", std::string(text, 7));
    EXPECT_EQ(-1, ::recv(manager.get(), text, sizeof text, MSG_DONTWAIT));
}

TEST(MilterProcess, Users) {
    EXPECT_EQ(0U, userNamed("root").user);
    EXPECT_EQ("there is no user \"no such user\"", failureOf([] { static_cast<void>(userNamed("no such user")); }));
}

namespace {

/// A supervisor in a process of its own, which takes signals there; what it and its workers log comes through a pipe.
class Supervised {
public:
    Supervised(Supervisor::Work work, Supervisor::Times times) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        m_log = Descriptor(ends[0]);
        const Descriptor writing(ends[1]);
        m_process = ::fork();
        if (m_process == 0) {
            ::dup2(writing.get(), STDERR_FILENO);
            Log log(LogTarget::standardError, LogLevel::debug);
            Supervisor supervisor(log, std::move(work), times,
                                  {[&log] { log.event(LogLevel::info, "takes-mail"); },
                                   [&log](const std::string& why) {
                                       log.event(LogLevel::info, "told", {{"why", why}});
                                   }});
            ::_exit(supervisor.run());
        }
    }
    Supervised(const Supervised&) = delete;
    Supervised& operator=(const Supervised&) = delete;
    ~Supervised() {
        if (m_process > 0) {
            ::kill(m_process, SIGKILL);
            ::waitpid(m_process, nullptr, 0);
        }
    }

    /// Until the log has a text, `times` times; all of it.
    std::string wait(const std::string& text, int times = 1) {
        while (count(text) < times && waitToRead(m_log.get(), std::chrono::seconds(20))) {
            char piece[4096];
            const ssize_t got = ::read(m_log.get(), piece, sizeof piece);
            if (got <= 0)
                break;
            m_text.append(piece, static_cast<std::size_t>(got));
        }
        EXPECT_GE(count(text), times) << text << " in\n" << m_text;
        return m_text;
    }
    void signal(int number) const { ::kill(m_process, number); }
    int end() {
        int status = 0;
        ::waitpid(m_process, &status, 0);
        m_process = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    [[nodiscard]] int count(const std::string& text) const {
        int found = 0;
        for (std::size_t at = 0; (at = m_text.find(text, at)) != std::string::npos; ++at)
            ++found;
        return found;
    }
    Descriptor m_log;
    std::string m_text;
    pid_t m_process = -1;
};

Supervisor::Times quick() {
    using std::chrono::milliseconds;
    return {milliseconds(10), milliseconds(80),   milliseconds(60000),
            milliseconds(50), milliseconds(5000), milliseconds(5000)};
}

/// A worker that obeys, and tells what it hears.
int obedient(const Channel& channel, const std::function<void(const std::string&)>& hears) {
    channel.tell("ready");
    while (waitToRead(channel.descriptor(), std::chrono::seconds(20))) {
        const std::optional<std::string> text = channel.hear();
        if (!text || *text == "stop")
            return 0;
        if (*text == "ping")
            channel.tell("pong");
        else
            hears(*text);
    }
    return 9;
}

void say(const std::string& text) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

} // namespace

TEST(MilterSupervisor, TellsTheWorkerOfSignals) {
    Supervised supervised(
        [](const Channel& channel, unsigned long) {
            return obedient(channel, [](const std::string& text) { say(text + '\n'); });
        },
        quick());
    supervised.wait("event=takes-mail");
    supervised.signal(SIGHUP);
    supervised.wait("reload\n");
    supervised.signal(SIGTERM);
    EXPECT_THAT(supervised.wait("event=stopped"), HasSubstr("worker=\"exit 0\""));
    EXPECT_EQ(0, supervised.end());
}

TEST(MilterSupervisor, AReloadThatIsAskedForWhileTheWorkerStartsIsNotForgotten) {
    Supervised supervised(
        [](const Channel& channel, unsigned long) {
            say("has read\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return obedient(channel, [](const std::string& text) { say(text + '\n'); });
        },
        quick());
    supervised.wait("has read");
    supervised.signal(SIGHUP);
    supervised.wait("reload\n");
    supervised.signal(SIGTERM);
    EXPECT_EQ(0, supervised.end());
}

TEST(MilterSupervisor, AWorkerThatEndsIsStartedAnewAfterLongerAndLongerPauses) {
    Supervised supervised(
        [](const Channel& channel, unsigned long restarts) {
            if (restarts >= 5)
                return obedient(channel, [](const std::string&) {});
            channel.tell("ready");
            if (restarts % 2 == 0)
                ::raise(SIGKILL);
            return 3;
        },
        quick());
    const std::string log = supervised.wait("event=worker-started", 6);
    for (const char* text :
         {"reason=\"signal 9 (Killed)\" pause_ms=10 starts=1", "reason=\"exit 3\" pause_ms=20 starts=2",
          "pause_ms=40 starts=3", "pause_ms=80 starts=4", "pause_ms=80 starts=5"})
        EXPECT_THAT(log, HasSubstr(text));
    // Reloading is not heard while there is no worker, and stopping ends at once.
    supervised.signal(SIGHUP);
    supervised.signal(SIGINT);
    EXPECT_EQ(0, supervised.end());
}

TEST(MilterSupervisor, AFirstWorkerThatCannotStartIsTheEnd) {
    Supervised supervised(
        [](const Channel& channel, unsigned long) {
            channel.tell("failed milter.toml:3: no such thing");
            return 1;
        },
        quick());
    const std::string log = supervised.wait("event=told");
    EXPECT_THAT(log, HasSubstr("event=start-failed reason=\"milter.toml:3: no such thing\""));
    EXPECT_THAT(log, HasSubstr("event=told why=\"milter.toml:3: no such thing\""));
    EXPECT_EQ(1, supervised.end());
}

TEST(MilterSupervisor, ALaterWorkerThatCannotStartIsTriedAgain) {
    Supervised supervised(
        [](const Channel& channel, unsigned long restarts) {
            if (restarts == 1 || restarts == 2) {
                channel.tell("failed the store is away");
                return 1;
            }
            return restarts == 0 ? (channel.tell("ready"), 1) : obedient(channel, [](const std::string&) {});
        },
        quick());
    supervised.wait("reason=\"the store is away\"", 2);
    supervised.wait("event=worker-started", 4);
    supervised.signal(SIGTERM);
    EXPECT_EQ(0, supervised.end());
}

TEST(MilterSupervisor, AWorkerThatHangsIsKilledAndStartedAnew) {
    Supervisor::Times times = quick();
    times.silence = std::chrono::milliseconds(300);
    Supervised supervised(
        [](const Channel& channel, unsigned long restarts) {
            if (restarts > 0)
                return obedient(channel, [](const std::string&) {});
            channel.tell("ready");
            ::pause();
            return 0;
        },
        times);
    supervised.wait("event=worker-killed reason=\"does not answer\"");
    supervised.wait("reason=\"signal 9 (Killed)\"");
    supervised.wait("event=worker-started", 2);
    supervised.signal(SIGTERM);
    EXPECT_EQ(0, supervised.end());
}

TEST(MilterSupervisor, AWorkerThatDoesNotStopIsKilled) {
    const auto deaf = [](const Channel& channel, unsigned long) {
        channel.tell("ready");
        while (true)
            ::pause();
        return 0;
    };
    Supervisor::Times times = quick();
    times.stop = std::chrono::milliseconds(150);
    times.beyond = std::chrono::milliseconds(50);
    {
        Supervised supervised(deaf, times);
        supervised.wait("event=takes-mail");
        supervised.signal(SIGTERM);
        supervised.wait("event=worker-killed reason=\"did not stop in time\"");
        EXPECT_EQ(0, supervised.end());
    }
    times.stop = std::chrono::milliseconds(60000);
    {
        // After a reload, say.
        Supervised supervised(
            [&deaf](const Channel& channel, unsigned long restarts) {
                channel.tell("stop-timeout 1");
                return deaf(channel, restarts);
            },
            times);
        supervised.wait("event=takes-mail");
        supervised.signal(SIGTERM);
        supervised.wait("event=stopping seconds=2");
        supervised.wait("event=worker-killed reason=\"did not stop in time\"");
        EXPECT_EQ(0, supervised.end());
    }
    Supervised supervised(deaf, times);
    supervised.wait("event=takes-mail");
    supervised.signal(SIGTERM);
    supervised.wait("event=stopping seconds=61");
    supervised.signal(SIGTERM);
    EXPECT_EQ(0, supervised.end()) << "the second one is meant";
}
