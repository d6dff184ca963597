// list-bench [FOLDER]: the directory search over 10,000 and 100,000 scripts (and 1,000 other
// files), run by hand, as `taskset -c 0,1 list-bench` for a machine of two cores. Makes a fresh
// folder inside FOLDER (default: the current one), on whatever file system that is, and times
// ListMatching five times for each of two sets of names, with the folder's bare readdir beside
// it (the kernel's own part, which no sort can shorten), then the median and the worst run of
// each set. The goals: every run within a frame (16 ms) for 10,000 scripts, within 150 ms for
// 100,000.
#include "DirectorySearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kOthers = 1000;
constexpr int kRuns = 5;

// Numbered names, as a generator makes them: a long shared prefix, digits at the end.
std::string Numbered(int i, std::mt19937 &)
{
    char name[32];
    (void)std::snprintf(name, sizeof name, "script-%06d", i);
    return name;
}

// Names people give: words, upper and lower case, '-', '_' and digits, of varied length; some
// differ only in case. The index keeps them apart.
std::string Mixed(int i, std::mt19937 &random)
{
    static const char *const words[] = {"Index",  "guest",  "BOOK",  "counter", "form", "Mail",
                                        "search", "upload", "admin", "Login",   "cart", "view"};
    std::string name;
    const int parts = 1 + static_cast<int>(random() % 3);
    for (int p = 0; p < parts; ++p) {
        if (p > 0)
            name += "-_."[random() % 3];
        name += words[random() % std::size(words)];
    }
    if (random() % 2 == 0)
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
    return name + std::to_string(i);
}

void Touch(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
    if (fd < 0 || ::close(fd) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::size_t ReaddirOnly(const std::string &folder)
{
    DIR *dir = ::opendir(folder.c_str());
    std::size_t n = 0;
    while (dir && ::readdir(dir))
        ++n;
    if (dir)
        ::closedir(dir);
    return n;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool Run(const char *label, const std::string &folder, std::string (*name)(int, std::mt19937 &),
         int scripts, double goalMs)
{
    std::filesystem::create_directory(folder);
    std::mt19937 random(1);
    std::vector<int> order(scripts);
    for (int i = 0; i < scripts; ++i)
        order[static_cast<std::size_t>(i)] = i;
    // Made in a random order, so that the folder's own order says nothing of the sorted one.
    std::shuffle(order.begin(), order.end(), random);
    for (const int i : order)
        Touch(folder + "/" + name(i, random) + (i % 7 == 0 ? ".CGI" : ".cgi"));
    for (int i = 0; i < kOthers; ++i)
        Touch(folder + "/other-" + std::to_string(i) + ".txt");

    (void)ReaddirOnly(folder); // warm: the folder's blocks and inodes cached
    bool met = true;
    std::printf("%d %s names, goal %.0f ms:\n", scripts, label, goalMs);
    (void)std::fflush(stdout);
    std::vector<double> totals, readdirs;
    for (int run = 1; run <= kRuns; ++run) {
        // Each run in a new process, as the program lists its folder once, at its start, into
        // memory it has never touched; the child sends its two times back through a pipe.
        int times[2];
        if (::pipe(times) != 0)
            std::exit(1);
        const pid_t child = ::fork();
        if (child == 0) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::size_t entries = ReaddirOnly(folder);
            const auto t1 = std::chrono::steady_clock::now();
            const std::vector<std::string> names = rt::ListMatching(folder, "*.cgi");
            const auto t2 = std::chrono::steady_clock::now();
            if (names.size() != static_cast<std::size_t>(scripts)
                || entries != static_cast<std::size_t>(scripts) + kOthers + 2) {
                (void)std::fprintf(stderr, "list-bench: listed %zu of %d scripts\n", names.size(),
                                   scripts);
                ::_exit(2);
            }
            const double ms[2] = {Ms(t2 - t1), Ms(t1 - t0)};
            std::printf("  run %d: ListMatching %6.1f ms (readdir alone %5.1f ms)%s\n", run, ms[0],
                        ms[1], ms[0] <= goalMs ? "" : "  over the goal");
            (void)std::fflush(stdout);
            ::_exit(::write(times[1], ms, sizeof ms) == sizeof ms ? 0 : 2);
        }
        ::close(times[1]);
        double ms[2] = {};
        const bool sent = ::read(times[0], ms, sizeof ms) == sizeof ms;
        ::close(times[0]);
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)
            || WEXITSTATUS(status) != 0 || !sent)
            std::exit(1);
        totals.push_back(ms[0]);
        readdirs.push_back(ms[1]);
        met = met && ms[0] <= goalMs;
    }
    std::printf("  median %.1f ms, worst %.1f ms (readdir alone: median %.1f, worst %.1f)\n",
                Median(totals), *std::max_element(totals.begin(), totals.end()), Median(readdirs),
                *std::max_element(readdirs.begin(), readdirs.end()));
    (void)std::filesystem::remove_all(folder);
    return met;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string base = argc > 1 ? argv[1] : ".";
    const std::string root = base + "/list-bench." + std::to_string(::getpid());
    std::filesystem::create_directory(root);
    bool met = true;
    for (const auto &[scripts, goalMs] : {std::pair{10000, 16.0}, std::pair{100000, 150.0}}) {
        met = Run("numbered", root + "/numbered", Numbered, scripts, goalMs) && met;
        met = Run("mixed", root + "/mixed", Mixed, scripts, goalMs) && met;
    }
    (void)std::filesystem::remove_all(root);
    std::printf("goals: %s\n", met ? "met" : "MISSED");
    return 0;
}
