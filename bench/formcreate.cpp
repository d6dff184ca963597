// FormCreate over a folder of 20,000 scripts, offscreen: the time from an empty window to a
// filled list (the directory search and the grid both), and a whole window load for scale.
#include "Unit1.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kScripts = 20000;

void BM_FormCreate(benchmark::State &state)
{
    const auto form = forms::LoadForm<TForm1>();
    for (auto _ : state) {
        form->FormCreate(nullptr);
        benchmark::DoNotOptimize(form->StringGrid1->RowCount());
    }
    if (form->StringGrid1->RowCount() != kScripts + 1)
        state.SkipWithError("the list does not hold every script");
}
BENCHMARK(BM_FormCreate)->Unit(benchmark::kMillisecond);

void BM_LoadForm(benchmark::State &state)
{
    for (auto _ : state) {
        const auto form = forms::LoadForm<TForm1>();
        benchmark::DoNotOptimize(form.get());
    }
}
BENCHMARK(BM_LoadForm)->Unit(benchmark::kMillisecond);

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
        forms::TApplication application(argc, argv);
        forms::Application->Initialize();
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
