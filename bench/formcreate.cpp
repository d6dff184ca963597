// FormCreate over a folder of 20,000 scripts, offscreen: the time from an empty window to a
// filled list (the directory search and the grid both), and for scale the search alone and a
// whole window's making.
#include "DirectorySearch.h"
#include "Unit1.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kScripts = 20000;

void BM_FormCreate(benchmark::State &state)
{
    TForm1 form;
    for (auto _ : state) {
        form.FormCreate();
        benchmark::DoNotOptimize(form.StringGrid1->rowCount());
    }
    if (form.StringGrid1->rowCount() != kScripts)
        state.SkipWithError("the list does not hold every script");
}
BENCHMARK(BM_FormCreate)->Unit(benchmark::kMillisecond);

void BM_DirectorySearch(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(rt::ListMatching(".", "*.cgi"));
}
BENCHMARK(BM_DirectorySearch)->Unit(benchmark::kMillisecond);

void BM_CreateWindow(benchmark::State &state)
{
    for (auto _ : state) {
        TForm1 form;
        benchmark::DoNotOptimize(&form);
    }
}
BENCHMARK(BM_CreateWindow)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    char pattern[] = "/tmp/formcreate-XXXXXX";
    const char *folder = mkdtemp(pattern);
    if (!folder || chdir(folder) != 0) {
        std::perror("formcreate");
        return 1;
    }
    // Qt wants a runtime folder of the user's own and warns without one; this one goes with
    // the scripts' folder. Its name does not match "*.cgi", so the list leaves it out.
    const std::string runtime = std::string(folder) + "/xdg-runtime";
    if (mkdir(runtime.c_str(), 0700) == 0)
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 0);
    for (int i = 0; i < kScripts; ++i) {
        char name[32];
        (void)std::snprintf(name, sizeof name, "script-%05d.cgi", i);
        const int fd = open(name, O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 || write(fd, "a\r\n", 3) != 3 || close(fd) != 0) {
            std::perror(name);
            return 1;
        }
    }

    {
        QApplication application(argc, argv);
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
