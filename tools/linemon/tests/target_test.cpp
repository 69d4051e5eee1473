// The ways a live line ends: the simulated target's link, its idle time,
// the final Z, signals, and two linemons on one path.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "hex.hpp"
#include "run.hpp"
#include "stream_bytes.hpp"

namespace {

// The simulated target: a sender opens the published link and writes.
struct Target {
    TempDir dir;
    Background linemon;
    explicit Target(std::vector<std::string> extra)
        : linemon(args(extra, dir / "port"), dir / "summary")
    {
    }
    static std::vector<std::string> args(std::vector<std::string> extra, const std::string& link)
    {
        std::vector<std::string> all = {LINEMON, "--pty", link, "--quiet"};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
};

int open_link(const std::string& path)
{
    EXPECT_TRUE(wait_for_path(path));
    int fd = open(path.c_str(), O_WRONLY | O_NOCTTY);
    EXPECT_GE(fd, 0);
    return fd;
}

void send(int fd, const std::string& hex)
{
    std::string b = from_hex(hex);
    EXPECT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
}

TEST(Target, SenderClosingEndsTheInput)
{
    Target t({"--idle", "20"});
    int fd = open_link(t.dir / "port");
    send(fd, LEAD + "A5 10 00 01 AA");
    close(fd);
    EXPECT_EQ(t.linemon.wait(), 1);
    EXPECT_EQ(read_file(t.dir / "summary"),
              "file 1: 1 frame, 1 data byte, 0x1000-0x1000, no end marker\n"
              "  offset 15: no end marker: the file was cut short\n"
              "stream: 1 file, 1 frame, 1 data byte, 15 bytes in all, ended by end of input: 1 "
              "problem\n");
    // The link goes with the target.
    struct stat st;
    EXPECT_NE(lstat((t.dir / "port").c_str(), &st), 0);
}

TEST(Target, IdleTimeEndsTheInputOnceBytesCame)
{
    Target t({"--idle", "0.3"});
    int fd = open_link(t.dir / "port");
    send(fd, LEAD + "A5 10 00 01 AA" + P);
    EXPECT_EQ(t.linemon.wait(), 1);
    close(fd);
    EXPECT_EQ(read_file(t.dir / "summary"),
              "file 1: 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
              "  offset 16: the stream ends after \"P\": the final \"Z\" never came\n"
              "stream: 1 file, 1 frame, 1 data byte, 16 bytes in all, ended by idle time: 1 "
              "problem\n");
}

TEST(Target, StopsAtTheFinalZWhileTheLineStaysOpen)
{
    Target t({});
    int fd = open_link(t.dir / "port");
    send(fd, LEAD + "A5 10 00 01 AA" + AND_TWO_EMPTY);
    EXPECT_EQ(t.linemon.wait(), 0);
    close(fd);
    // What comes right after the final "Z" is still read, and told.
    Target more({});
    fd = open_link(more.dir / "port");
    send(fd, LEAD + "A5 10 00 01 AA" + AND_TWO_EMPTY + " 41 42");
    EXPECT_EQ(more.linemon.wait(), 1);
    close(fd);
    EXPECT_NE(
        read_file(more.dir / "summary").find("  offset 38: 2 bytes after the final \"Z\": 41 42\n"),
        std::string::npos)
        << read_file(more.dir / "summary");
}

// Stopped before any download came: nothing was served, and nothing more
// is printed, as for a stop between downloads.
TEST(Target, ServeStoppedBeforeAnyDownloadPrintsNothing)
{
    Target t({"--serve"});
    ASSERT_TRUE(wait_for_path(t.dir / "port"));
    t.linemon.signal(SIGTERM);
    EXPECT_EQ(t.linemon.wait(), 0);
    EXPECT_EQ(read_file(t.dir / "summary"), "");
}

// --serve: one download after another, each with its report, until
// stopped; the link stays meanwhile. Without it the target served one, and
// the next run found no device.
TEST(Target, ServesOneDownloadAfterAnother)
{
    Target t({"--serve"});
    const std::string downloads[] = {LEAD + "A5 10 00 01 AA" + AND_TWO_EMPTY,
                                     LEAD + "A5 20 00 01 BB" + AND_TWO_EMPTY + " 41",
                                     LEAD + "A5 30 00 01 CC" + AND_TWO_EMPTY};
    std::string want;
    int n = 0;
    for (const std::string& download : downloads) {
        int fd = open_link(t.dir / "port");
        send(fd, download);
        close(fd);
        // Its report is out before the next sender comes.
        ++n;
        int reports = 0;
        for (int i = 0; i < 500 && reports < n; ++i) {
            usleep(10000);
            std::string text = read_file(t.dir / "summary");
            reports = 0;
            for (size_t at = text.find("stream: "); at != std::string::npos;
                 at = text.find("stream: ", at + 1))
                ++reports;
        }
        ASSERT_EQ(reports, n) << read_file(t.dir / "summary");
    }
    t.linemon.signal(SIGTERM);
    EXPECT_EQ(t.linemon.wait(), 1) << "the second download was not clean";
    std::string report = read_file(t.dir / "summary");
    EXPECT_EQ(report,
              "file 1: 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
              "file 2: 0 frames, 0 data bytes, end \"P\"\n"
              "file 3: 0 frames, 0 data bytes, end \"Z\"\n"
              "stream: 3 files, 1 frame, 1 data byte, 38 bytes in all, ended by \"Z\": clean\n"
              "file 1: 1 frame, 1 data byte, 0x2000-0x2000, end \"P\"\n"
              "file 2: 0 frames, 0 data bytes, end \"P\"\n"
              "file 3: 0 frames, 0 data bytes, end \"Z\"\n"
              "  offset 38: 1 byte after the final \"Z\": 41\n"
              "stream: 3 files, 1 frame, 1 data byte, 39 bytes in all, ended by \"Z\": 1 problem\n"
              "file 1: 1 frame, 1 data byte, 0x3000-0x3000, end \"P\"\n"
              "file 2: 0 frames, 0 data bytes, end \"P\"\n"
              "file 3: 0 frames, 0 data bytes, end \"Z\"\n"
              "stream: 3 files, 1 frame, 1 data byte, 38 bytes in all, ended by \"Z\": clean\n");
    struct stat st;
    EXPECT_NE(lstat((t.dir / "port").c_str(), &st), 0) << "the link is left behind";
}

// Whatever ends linemon, but SIGKILL, takes the link with it: a link left
// behind leads a later sender into whatever terminal gets its number next.
struct SignalCase {
    const char* name;
    int sig;
    bool summary; // stops the reception and prints the summary
};

const SignalCase SIGNALS[] = {
    {"SIGINT", SIGINT, true},    {"SIGTERM", SIGTERM, true},  {"SIGHUP", SIGHUP, false},
    {"SIGQUIT", SIGQUIT, false}, {"SIGUSR1", SIGUSR1, false}, {"SIGALRM", SIGALRM, false},
    {"SIGSEGV", SIGSEGV, false},
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class Signals : public testing::TestWithParam<SignalCase> {};

TEST_P(Signals, RemoveTheLink)
{
    const SignalCase& c = GetParam();
    Target t({});
    ASSERT_TRUE(wait_for_path(t.dir / "port"));
    t.linemon.signal(c.sig);
    int status = t.linemon.wait();
    struct stat st;
    EXPECT_NE(lstat((t.dir / "port").c_str(), &st), 0) << "the link is left behind";
    if (c.summary) {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(read_file(t.dir / "summary"),
                  "  offset 0: nothing received\n"
                  "stream: 0 files, 0 frames, 0 data bytes, 0 bytes in all, ended by interrupt: 1 "
                  "problem\n");
    } else if (c.sig == SIGSEGV && SANITIZED) {
        // The sanitizer's handler had the signal before us and gets it
        // after us: it ends the run its own way.
        EXPECT_NE(status, 0);
    } else {
        EXPECT_EQ(t.linemon.end_signal(), c.sig) << "it ends as the signal would end it";
    }
}

INSTANTIATE_TEST_SUITE_P(Target, Signals, testing::ValuesIn(SIGNALS),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

// SIGTERM or Ctrl-C that comes just before linemon begins to wait still
// ends the wait: with no --idle, a lost one would leave it waiting for a
// byte that may never come.
TEST(Target, StopJustBeforeTheWaitIsNotLost)
{
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        // LD_PRELOAD splits at spaces: the library by name, its folder searched.
        const std::filesystem::path late_wait(LATE_WAIT);
        Background linemon({"/usr/bin/env", "LD_PRELOAD=" + late_wait.filename().string(),
                            "LD_LIBRARY_PATH=" + late_wait.parent_path().string(),
                            "ASAN_OPTIONS=verify_asan_link_order=0", LINEMON, "--pty", dir / "port",
                            "--quiet"},
                           dir / "summary");
        ASSERT_TRUE(wait_for_path(dir / "port"));
        usleep(100000); // inside the late start of the first wait
        linemon.signal(sig);
        bool stopped = wait_for_text(dir / "summary", "ended by interrupt");
        EXPECT_TRUE(stopped) << strsignal(sig) << " was lost";
        if (!stopped) {
            // A byte wakes it, so that the test ends.
            int fd = open((dir / "port").c_str(), O_WRONLY | O_NOCTTY);
            EXPECT_EQ(write(fd, "x", 1), 1);
            usleep(700000);
            linemon.signal(sig);
            close(fd);
        }
        EXPECT_EQ(linemon.wait(), 1);
    }
}

// --pty replaces only a link into /dev/pts, as an earlier run leaves one;
// whatever else is at the path is the user's and stays as it was.
TEST(Target, OnlyAnEarlierRunsLinkIsReplaced)
{
    struct InTheWay {
        const char* what;
        const char* link; // target of a symbolic link at the path; nullptr: a file
        const char* message;
    };
    const InTheWay cases[] = {
        {"a file", nullptr, "exists and is not a symbolic link"},
        {"a link to a file of the user's", "mine", "exists and is a link, not into /dev/pts"},
        {"a link out of /dev/pts by ..", "/dev/pts/../elsewhere",
         "exists and is a link, not into /dev/pts"},
    };
    for (const InTheWay& c : cases) {
        TempDir dir;
        write_file(dir / "mine", "mine");
        if (c.link)
            ASSERT_EQ(symlink(c.link, (dir / "port").c_str()), 0);
        else
            write_file(dir / "port", "mine");
        // Bounded: a linemon that took the path would wait there for a sender.
        Output got =
            run_shell("timeout 10 " + quoted(LINEMON) + " --pty " + quoted(dir / "port") + " 2>&1");
        EXPECT_EQ(got.status, 2) << c.what;
        EXPECT_EQ(got.out,
                  "linemon: " + dir / "port" + ": " + c.message + "; choose another path\n")
            << c.what;
        char target[256] = {};
        if (c.link) {
            EXPECT_GT(readlink((dir / "port").c_str(), target, sizeof target - 1), 0) << c.what;
            EXPECT_STREQ(target, c.link) << c.what;
        }
        EXPECT_EQ(read_file(dir / "mine"), "mine") << c.what;
    }
    // A stale link into /dev/pts is taken over.
    TempDir dir;
    ASSERT_EQ(symlink("/dev/pts/4095", (dir / "port").c_str()), 0);
    Background linemon({LINEMON, "--pty", dir / "port", "--quiet"}, dir / "out");
    std::string target = "/dev/pts/4095";
    for (int i = 0; i < 500 && (target == "/dev/pts/4095" || target.empty()); ++i) {
        usleep(10000);
        char text[256] = {};
        readlink((dir / "port").c_str(), text, sizeof text - 1);
        target = text;
    }
    linemon.signal(SIGTERM);
    EXPECT_EQ(linemon.wait(), 1);
    EXPECT_NE(target, "/dev/pts/4095");
}

std::string link_target(const std::string& path)
{
    char text[256] = {};
    return readlink(path.c_str(), text, sizeof text - 1) > 0 ? text : "";
}

// A second --pty on the link of a running one is turned away, naming the
// pseudo-terminal: taking the link over once left the first without its
// sender. And a link is removed at the end only while it is still ours.
TEST(Target, LinksInUseAndLinksChangedAreLeftAlone)
{
    TempDir dir;
    Background first({LINEMON, "--pty", dir / "port", "--quiet"}, dir / "summary");
    ASSERT_TRUE(wait_for_path(dir / "port"));
    std::string pty = link_target(dir / "port");
    Output second =
        run_shell("timeout 5 " + quoted(LINEMON) + " --pty " + quoted(dir / "port") + " 2>&1");
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.out, "linemon: " + dir / "port" + ": links to " + pty +
                              ", a pseudo-terminal still open (another linemon --pty?); end "
                              "that one or choose another path\n");
    if (link_target(dir / "port") == pty) {
        int fd = open_link(dir / "port");
        send(fd, LEAD + "A5 10 00 01 AA" + AND_TWO_EMPTY);
        EXPECT_EQ(first.wait(), 0);
        close(fd);
    } else {
        ADD_FAILURE() << "the first target lost its link";
        first.signal(SIGTERM);
    }

    // Pointed elsewhere: at a file, or at another pseudo-terminal whose
    // name ours begins with (ours /dev/pts/12, it /dev/pts/1) or that begins
    // with ours.
    for (int change = 0; change < 3; ++change) {
        Background third({LINEMON, "--pty", dir / "other", "--quiet"}, dir / "summary");
        ASSERT_TRUE(wait_for_path(dir / "other"));
        std::string ours = link_target(dir / "other");
        std::string theirs = change == 0   ? "mine"
                             : change == 1 ? ours.substr(0, ours.size() - 1)
                                           : ours + "0";
        ASSERT_EQ(unlink((dir / "other").c_str()), 0);
        ASSERT_EQ(symlink(theirs.c_str(), (dir / "other").c_str()), 0);
        third.signal(SIGTERM);
        EXPECT_EQ(third.wait(), 1);
        EXPECT_EQ(link_target(dir / "other"), theirs) << "a link no longer ours was removed";
        unlink((dir / "other").c_str());
    }
}

#ifndef SLOW_LOOK
#define SLOW_LOOK ""
#endif

// Two --pty started together on one path, with nothing there or a stale
// link: one serves it, the other says so and ends. Each one's look at the
// path is made slow, so that the other acts in between: both once said
// "waiting", one of them without its link, and waited for ever.
TEST(Target, TwoStartedTogetherOnOnePath)
{
    const std::filesystem::path slow_look(SLOW_LOOK);
    for (bool stale : {false, true}) {
        TempDir dir;
        if (stale) {
            ASSERT_EQ(symlink("/dev/pts/4095", (dir / "port").c_str()), 0);
        }
        auto start = [&](const std::string& name) {
            return std::make_unique<Background>(
                std::vector<std::string>{
                    "/usr/bin/env", "LD_PRELOAD=" + slow_look.filename().string(),
                    "LD_LIBRARY_PATH=" + slow_look.parent_path().string(),
                    "ASAN_OPTIONS=verify_asan_link_order=0", LINEMON, "--pty", dir / "port"},
                dir / name, dir / (name + ".err"));
        };
        std::unique_ptr<Background> a = start("a");
        std::unique_ptr<Background> b = start("b");
        const std::string REFUSED = "a pseudo-terminal still open";
        bool a_refused = false;
        bool one_refused = false;
        for (int i = 0; i < 500 && !one_refused; ++i) {
            usleep(10000);
            a_refused = read_file(dir / "a.err").find(REFUSED) != std::string::npos;
            one_refused = a_refused || read_file(dir / "b.err").find(REFUSED) != std::string::npos;
        }
        EXPECT_TRUE(one_refused) << "stale " << stale << ": both took the path\n"
                                 << read_file(dir / "a.err") << read_file(dir / "b.err");
        Background& refused = a_refused ? *a : *b;
        Background& serving = a_refused ? *b : *a;
        if (one_refused) {
            EXPECT_EQ(refused.wait(), 2);
            int fd = open_link(dir / "port");
            send(fd, LEAD + "A5 10 00 01 AA" + AND_TWO_EMPTY);
            EXPECT_EQ(serving.wait(), 0) << "stale " << stale;
            close(fd);
        } else {
            a->signal(SIGTERM);
            b->signal(SIGTERM);
        }
    }
}

} // namespace
