// small-script-bench [FOLDER]: one script of 8 KiB converted by ConvertScript, start to done
// inside the process, against the durable replacement's own cost with no conversion: the same
// 8 KiB written to a new file, its fsync, the rename over the script and the folder's fsync.
// Run by hand, in FOLDER (default: the current one), on whatever file system that is. Prints
// the medians and quartiles of 51 runs of each, taken in turn, and their ratio; the goal is 1.2
// at most. The fsyncs make the figure noisy: run it a few times, at different moments.
#include "ConvertScript.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 51;
constexpr double kGoal = 1.2;

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::perror(what);
        std::exit(1);
    }
}

void Write(const char *name, const std::string &text, bool sync)
{
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0755);
    Check(fd >= 0, name);
    Check(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), name);
    Check(!sync || ::fsync(fd) == 0, "fsync");
    Check(::close(fd) == 0, name);
}

// What a safe replacement cannot do without: the new text durable, renamed over the script,
// the rename durable.
void ReplaceAlone(const std::string &text)
{
    Write("new.cgi", text, true);
    Check(::rename("new.cgi", "script.cgi") == 0, "rename");
    const int folder = ::open(".", O_RDONLY | O_DIRECTORY);
    Check(folder >= 0 && ::fsync(folder) == 0 && ::close(folder) == 0, "fsync of the folder");
}

// The value below which a share of the runs lie (0.5: the median).
double Quantile(std::vector<double> v, double share)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(std::lround(share * static_cast<double>(v.size() - 1)))];
}

} // namespace

int main(int argc, char **argv)
{
    const std::string base = argc > 1 ? argv[1] : ".";
    const std::string folder = base + "/small-script-bench." + std::to_string(::getpid());
    std::filesystem::create_directory(folder);
    Check(::chdir(folder.c_str()) == 0, folder.c_str());

    std::string script, converted;
    while (script.size() + 40 <= 8192) {
        script += "print \"<p>\" . $query->param('x');\r\n";
        converted += "print \"<p>\" . $query->param('x');\n";
    }
    using Clock = std::chrono::steady_clock;
    std::vector<double> convert, replace;
    for (int run = 0; run <= kRuns; ++run) { // run 0 warms up
        Write("script.cgi", script, false);
        ::sync(); // the script's own write-back is not the conversion's cost
        auto t0 = Clock::now();
        conv::ConvertScript("script.cgi");
        auto t1 = Clock::now();
        if (run > 0)
            convert.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

        Write("script.cgi", script, false);
        ::sync();
        t0 = Clock::now();
        ReplaceAlone(converted);
        t1 = Clock::now();
        if (run > 0)
            replace.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::filesystem::current_path(base);
    (void)std::filesystem::remove_all(folder);
    // The ratio of each run to the replacement's run beside it, taken at nearly the same
    // moment: its quartiles say how much of the figure is the machine's noise.
    std::vector<double> ratios;
    ratios.reserve(convert.size());
    for (std::size_t i = 0; i < convert.size(); ++i)
        ratios.push_back(convert[i] / replace[i]);
    const double c = Quantile(convert, 0.5), r = Quantile(replace, 0.5);
    std::printf("8 KiB script, medians [quartiles] of %d runs: ConvertScript %.3f ms [%.3f-%.3f], "
                "write + fsync + rename + folder fsync %.3f ms [%.3f-%.3f]; ratio %.2f (goal <= "
                "%.1f: %s); ratio of the paired runs %.2f [%.2f-%.2f]\n",
                kRuns, c, Quantile(convert, 0.25), Quantile(convert, 0.75), r,
                Quantile(replace, 0.25), Quantile(replace, 0.75), c / r, kGoal,
                c / r <= kGoal ? "met" : "MISSED", Quantile(ratios, 0.5), Quantile(ratios, 0.25),
                Quantile(ratios, 0.75));
    return 0;
}
