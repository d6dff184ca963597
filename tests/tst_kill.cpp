// cgi-lf-convert killed at random instants: the script's name always holds one whole text.
#include "ConvertOnce.h"
#include "Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using runs::Conversion;
using runs::MakeScript;
using runs::Scratch;
using runs::Script;
using testsupport::Entries;
using testsupport::Fail;
using testsupport::WorkingFiles;

constexpr const char *kScript = "script.cgi";
constexpr mode_t kScriptMode = 0754;
constexpr std::size_t kScriptSize = std::size_t{64} << 20;
constexpr int kKills = 220;
constexpr std::uint64_t kDefaultSeed = 0x6367692d6c66; // CGI_LF_KILL_SEED=N reproduces another run

std::uint64_t Seed()
{
    const char *text = std::getenv("CGI_LF_KILL_SEED");
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : kDefaultSeed;
}

// A RAM-backed folder when there is room (the kill instants then fall on the conversion, not
// on the disk), else the build tree's tmp.
fs::path ScratchParent()
{
    struct statvfs vfs {};
    if (::statvfs("/dev/shm", &vfs) == 0
        && static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize > 6 * kScriptSize)
        return "/dev/shm";
    fs::create_directories(CGI_LF_TEST_TMP);
    return CGI_LF_TEST_TMP;
}

// The old text lives in a file beside the folder that the test writes once; the script is a
// second name of it, put in place by one rename, so putting the old text back costs no copy.
// The conversion only reads the script and renames a new file over its name: should it ever
// write into the script or change its mode instead, this file changes too, and Untouched
// says so.
class OldText {
public:
    OldText(const Scratch &s, const std::string &text)
        : pristine_(s.Beside("pristine")),
          staging_(s.Beside("staging")),
          script_(s.In(kScript)),
          text_(text)
    {
        Write();
    }

    void PutUnderScriptName() const
    {
        if (::link(pristine_.c_str(), staging_.c_str()) != 0)
            Fail("link the old text");
        if (::rename(staging_.c_str(), script_.c_str()) != 0)
            Fail("rename the old text over the script");
        // A rename between two names of one file does nothing and leaves both.
        ::unlink(staging_.c_str());
    }

    // False, with the file written afresh, when something wrote into it or changed its mode.
    bool Untouched()
    {
        struct stat st {};
        if (::stat(pristine_.c_str(), &st) == 0 && st.st_size == written_.st_size
            && st.st_mode == written_.st_mode && st.st_mtim.tv_sec == written_.st_mtim.tv_sec
            && st.st_mtim.tv_nsec == written_.st_mtim.tv_nsec)
            return true;
        Write();
        return false;
    }

private:
    void Write()
    {
        testsupport::WriteFile(pristine_.string(), text_, kScriptMode);
        if (::stat(pristine_.c_str(), &written_) != 0)
            Fail("stat the old text");
    }

    // Beside the folder, on the same file system: the old text, and a new name of it on its
    // way to the folder.
    const fs::path pristine_, staging_, script_;
    const std::string &text_;
    struct stat written_ {};
};

enum class Outcome { Old, New, Other };

void PrintTo(Outcome outcome, std::ostream *out)
{
    *out << (outcome == Outcome::Old ? "old" : outcome == Outcome::New ? "new" : "other");
}

std::string Octal(mode_t mode)
{
    char text[16];
    (void)std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode));
    return text;
}

// What the script's name holds: exactly the old text, exactly the new one, or anything else
// (nothing, an empty or torn file, a lost mode), with why in *why.
Outcome Classify(const Scratch &s, const Script &t, std::string *why)
{
    const int fd = ::open(s.In(kScript).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("no script: ") + std::strerror(errno);
        return Outcome::Other;
    }
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::string *match = size == t.oldText.size() ? &t.oldText
        : size == t.newText.size()                      ? &t.newText
                                                        : nullptr;
    Outcome outcome = Outcome::Other;
    if (match == nullptr) {
        *why = "a file of " + std::to_string(size) + " bytes, neither the old nor the new text";
    } else {
        void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (map == MAP_FAILED)
            Fail("mmap the script");
        const bool same = std::memcmp(map, match->data(), size) == 0;
        ::munmap(map, size);
        if (!same)
            *why = "a torn file of the " + std::string(match == &t.oldText ? "old" : "new")
                + " text's size";
        else if ((st.st_mode & 07777) != kScriptMode)
            *why = "the right text with mode " + Octal(st.st_mode & 07777) + " instead of "
                + Octal(kScriptMode);
        else
            outcome = match == &t.oldText ? Outcome::Old : Outcome::New;
    }
    ::close(fd);
    return outcome;
}

struct Finished {
    int status;
    Clock::duration took; // from the start of the process to its end
};

Finished RunToEnd(const Scratch &s)
{
    const auto before = Clock::now();
    const int status = Conversion(s, kScript).Finish();
    return {status, Clock::now() - before};
}

bool Succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Looks at the script's name over and over while a conversion runs, from a thread of its
// own: at every instant the name must lead to a file of the old text's size or the new one's,
// with the script's mode. A kill finds a short gap (a delete before the rename, a chmod after
// it, a truncate in place) only by luck; this sees it whenever it opens.
class Watcher {
public:
    Watcher(const Scratch &s, const Script &t) : path_(s.In(kScript)), t_(t) {}
    ~Watcher() { Stop(); }
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

    void Start()
    {
        running_ = true;
        thread_ = std::thread([this] { Watch(); });
    }
    void Stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    long Looks() const { return looks_; }
    long Gaps() const { return gaps_; }
    const std::string &FirstGap() const { return firstGap_; }

private:
    void Watch()
    {
        while (running_) {
            ++looks_;
            const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            std::string gap;
            if (fd < 0)
                gap = std::string("the name led nowhere: ") + std::strerror(errno);
            else if (::fstat(fd, &st) != 0)
                gap = std::string("fstat failed: ") + std::strerror(errno);
            else if (const auto size = static_cast<std::size_t>(st.st_size);
                     size != t_.oldText.size() && size != t_.newText.size())
                gap = "the name led to a file of " + std::to_string(size) + " bytes";
            else if ((st.st_mode & 07777) != kScriptMode)
                gap = "the name led to a file of mode " + Octal(st.st_mode & 07777);
            if (fd >= 0)
                ::close(fd);
            if (!gap.empty() && gaps_++ == 0)
                firstGap_ = gap;
        }
    }

    const fs::path path_;
    const Script &t_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    long looks_ = 0; // read only after Stop
    long gaps_ = 0;
    std::string firstGap_;
};

// How long a whole conversion takes now: the median of the latest ones, so that the kill
// instants follow a machine that other builds slow down or speed up.
class SpanEstimate {
public:
    void Add(Clock::duration took)
    {
        recent_.push_back(took);
        if (recent_.size() > 5)
            recent_.erase(recent_.begin());
    }
    Clock::duration Median() const
    {
        std::vector<Clock::duration> sorted = recent_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }

private:
    std::vector<Clock::duration> recent_;
};

// Sleeps until delay after start, on the monotonic clock.
void SleepUntil(const timespec &start, std::int64_t delayNs)
{
    timespec at = start;
    at.tv_sec += static_cast<time_t>(delayNs / 1'000'000'000);
    at.tv_nsec += static_cast<long>(delayNs % 1'000'000'000);
    if (at.tv_nsec >= 1'000'000'000) {
        at.tv_nsec -= 1'000'000'000;
        ++at.tv_sec;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
}

TEST(KilledMidConversion, ScriptIsAlwaysTheOldOrTheNewTextWhole)
{
    const auto started = Clock::now();
    const std::uint64_t seed = Seed();
    const Script t = MakeScript(kScript, kScriptSize);
    const Scratch s(ScratchParent());
    OldText old(s, t.oldText);

    // Whole conversions first, timed (watched, as every run is): the span the kill instants
    // are drawn from.
    SpanEstimate span;
    std::string why;
    Watcher watcher(s, t);
    for (int i = 0; i < 3; ++i) {
        old.PutUnderScriptName();
        watcher.Start();
        const Finished run = RunToEnd(s);
        watcher.Stop();
        ASSERT_TRUE(Succeeded(run.status)) << "status " << run.status;
        ASSERT_TRUE(old.Untouched()) << "the conversion wrote into the script in place";
        ASSERT_EQ(Classify(s, t, &why), Outcome::New) << why;
        span.Add(run.took);
    }
    const auto firstSpan = span.Median();

    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    int killedRunning = 0, oldCount = 0, newCount = 0, otherCount = 0, leftovers = 0;
    int nextFailed = 0;
    std::vector<std::string> faults;

    for (int kill = 0; kill < kKills; ++kill) {
        old.PutUnderScriptName();
        // A little past the expected end, so that the last instants of a slower run are
        // covered too.
        const auto delay = static_cast<std::int64_t>(
            fraction(rng) * 1.05
            * static_cast<double>(std::chrono::nanoseconds(span.Median()).count()));
        timespec start{};
        watcher.Start();
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        Conversion run(s, kScript);
        SleepUntil(start, delay);
        run.Signal(SIGKILL);
        const int status = run.Finish();
        watcher.Stop();
        const std::string when
            = " (kill " + std::to_string(kill) + " at " + std::to_string(delay / 1000) + " us)";
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            ++killedRunning;
        else if (!Succeeded(status))
            faults.push_back("cgi-lf-convert failed by itself, status " + std::to_string(status)
                             + when);

        if (!WorkingFiles(s.Folder()).empty())
            ++leftovers;
        switch (Classify(s, t, &why)) {
        case Outcome::Old:
            ++oldCount;
            break;
        case Outcome::New:
            ++newCount;
            // The next conversion is to start from the old text again: what converting a
            // converted text gives is the line rule's business, tested with the rule.
            old.PutUnderScriptName();
            break;
        case Outcome::Other:
            ++otherCount;
            faults.push_back(why + when);
            old.PutUnderScriptName();
            break;
        }

        // The next conversion in that folder, to its end, with whatever working file the kill
        // left: it must succeed, leave the new text with the mode, and no working file.
        watcher.Start();
        const Finished next = RunToEnd(s);
        watcher.Stop();
        span.Add(next.took);
        if (!Succeeded(next.status)) {
            ++nextFailed;
            faults.push_back("the next conversion failed, status " + std::to_string(next.status)
                             + when);
        } else if (Classify(s, t, &why) != Outcome::New) {
            ++nextFailed;
            faults.push_back("after the next conversion: " + why + when);
        } else if (Entries(s.Folder()) != std::vector<std::string>{kScript}) {
            ++nextFailed;
            faults.push_back("the next conversion left more than the script in the folder" + when);
        }
        if (!old.Untouched())
            faults.push_back("the killed or the next conversion wrote into the script or changed "
                             "its mode in place"
                             + when);
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("kills %d (%d while running): old %d, new %d, other %d; working file left by %d; "
                "next conversion failed %d; gaps seen while running %ld in %ld looks; seed %llu; "
                "a conversion %.0f ms; %.1f s in all\n",
                kKills, killedRunning, oldCount, newCount, otherCount, leftovers, nextFailed,
                watcher.Gaps(), watcher.Looks(), static_cast<unsigned long long>(seed),
                std::chrono::duration<double, std::milli>(firstSpan).count(), seconds);
    for (std::size_t i = 0; i < faults.size() && i < 20; ++i)
        ADD_FAILURE() << faults[i];
    EXPECT_EQ(otherCount, 0);
    EXPECT_EQ(nextFailed, 0);
    EXPECT_EQ(watcher.Gaps(), 0) << "first: " << watcher.FirstGap();
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults in all";
    // The instants must fall inside conversions and reach both sides of the rename.
    EXPECT_GT(killedRunning, kKills / 2);
    EXPECT_GT(oldCount, 0);
    EXPECT_GT(newCount, 0);
    // Made without a name, the working file dies with the process: nothing to remove later.
    // A kill in the few microseconds between its naming and the rename can still leave one.
    if (testsupport::AllowsUnnamedFiles(s.Folder())) {
        EXPECT_LE(leftovers, 1) << "kills left a working file behind";
    }
}

// A desktop that logs out (SIGTERM, SIGHUP) or Ctrl+C (SIGINT) at any instant: the program ends
// as the signal says, the script holds one whole text, and no working file is left.
TEST(KilledMidConversion, SignalsLeaveNoWorkingFile)
{
    const std::uint64_t seed = Seed() + 1;
    const Script t = MakeScript(kScript, kScriptSize);
    const Scratch s(ScratchParent());
    OldText old(s, t.oldText);
    SpanEstimate span;
    for (int i = 0; i < 3; ++i) {
        old.PutUnderScriptName();
        const Finished run = RunToEnd(s);
        ASSERT_TRUE(Succeeded(run.status)) << "status " << run.status;
        span.Add(run.took);
    }
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    int signalled = 0;
    std::string why;
    for (int n = 0; n < 60; ++n) {
        const int sig = kSignals[n % 3];
        old.PutUnderScriptName();
        const auto delay = static_cast<std::int64_t>(
            fraction(rng) * 1.05
            * static_cast<double>(std::chrono::nanoseconds(span.Median()).count()));
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        Conversion run(s, kScript);
        SleepUntil(start, delay);
        run.Signal(sig);
        const int status = run.Finish();
        const std::string when = std::string(" (") + sigabbrev_np(sig) + " at "
            + std::to_string(delay / 1000) + " us)";
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig) << when;
            ++signalled;
        } else {
            EXPECT_TRUE(Succeeded(status)) << "status " << status << when;
        }
        EXPECT_EQ(WorkingFiles(s.Folder()), std::vector<std::string>{})
            << "working file left" << when;
        EXPECT_NE(Classify(s, t, &why), Outcome::Other) << why << when;
        EXPECT_TRUE(old.Untouched()) << when;
    }
    EXPECT_GT(signalled, 20) << "the signals came too late to meet a conversion";
}

} // namespace
