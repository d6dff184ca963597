// FormCreate over folders of 20,000 and 100,000 scripts, offscreen: the time to fill the list
// (the directory search and the grid both) of a new window, as the program does, and of a
// window that holds the list already; the folder read again by an open window after a script
// came or went (what each change of the folder costs the window's thread); for scale the
// search alone and a whole window's making, and the table's part alone (the names already
// found). The goal for 100,000 scripts is a list filled in 100 ms.
#include "DirectorySearch.h"
#include "ScriptGrid.h"
#include "ScriptList.h"
#include "Unit1.h"

#include <QApplication>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// The folder of the run, holding one folder of scripts for each count.
std::string g_root;

std::string FolderOf(long scripts) { return g_root + "/" + std::to_string(scripts); }

bool MakeScripts(long scripts)
{
    const std::string folder = FolderOf(scripts);
    if (mkdir(folder.c_str(), 0755) != 0) {
        std::perror(folder.c_str());
        return false;
    }
    for (long i = 0; i < scripts; ++i) {
        char name[32];
        (void)std::snprintf(name, sizeof name, "/script-%06ld.cgi", i);
        const std::string path = folder + name;
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 || write(fd, "a\r\n", 3) != 3 || close(fd) != 0) {
            std::perror(path.c_str());
            return false;
        }
    }
    return true;
}

// The rows of the window's list.
int Rows(const TForm1 &form)
{
    return form.findChild<QTableView *>(QStringLiteral("StringGrid1"))->model()->rowCount();
}

// The window lists the current folder.
bool EnterFolder(benchmark::State &state)
{
    if (chdir(FolderOf(state.range(0)).c_str()) == 0)
        return true;
    state.SkipWithError("cannot enter the folder of scripts");
    return false;
}

void BM_FormCreateNew(benchmark::State &state)
{
    // The window is made in the empty root folder, outside the timing, and fills its list in
    // the folder of scripts.
    const std::string folder = FolderOf(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (chdir(g_root.c_str()) != 0) {
            state.SkipWithError("cannot enter the empty folder");
            break;
        }
        auto form = std::make_unique<TForm1>();
        if (chdir(folder.c_str()) != 0) {
            state.SkipWithError("cannot enter the folder of scripts");
            break;
        }
        state.ResumeTiming();
        form->FormCreate();
        state.PauseTiming();
        if (Rows(*form) != state.range(0))
            state.SkipWithError("the list does not hold every script");
        form.reset();
        state.ResumeTiming();
    }
}

void BM_FormCreateAgain(benchmark::State &state)
{
    if (!EnterFolder(state))
        return;
    TForm1 form;
    for (auto _ : state) {
        form.FormCreate();
        benchmark::DoNotOptimize(Rows(form));
    }
    if (Rows(form) != state.range(0))
        state.SkipWithError("the list does not hold every script");
}

void BM_ReadFolderAfterAChange(benchmark::State &state)
{
    if (!EnterFolder(state))
        return;
    TForm1 form;
    for (auto _ : state) {
        state.PauseTiming();
        // A script that comes, and goes at the next round.
        const int fd = open("new.cgi", O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (fd < 0 ? unlink("new.cgi") != 0 : close(fd) != 0) {
            state.SkipWithError("cannot make or remove new.cgi");
            break;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(form.ReadFolder());
    }
    unlink("new.cgi");
}

void BM_DirectorySearch(benchmark::State &state)
{
    if (!EnterFolder(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(rt::ListMatching(".", "*.cgi"));
}

// The list's own part of FormCreate: the names, already found, into a new table and its model,
// the first row made current.
void BM_FillList(benchmark::State &state)
{
    if (!EnterFolder(state))
        return;
    const std::vector<std::string> names = rt::ListMatching(".", "*.cgi");
    for (auto _ : state) {
        state.PauseTiming();
        auto grid = std::make_unique<ScriptGrid>();
        auto list = std::make_unique<ScriptList>();
        grid->setModel(list.get());
        std::vector<std::string> copy = names;
        state.ResumeTiming();
        list->SetNames(std::move(copy));
        grid->setCurrentIndex(list->index(0, 0));
        state.PauseTiming();
        grid.reset();
        list.reset();
        state.ResumeTiming();
    }
}

void BM_CreateWindow(benchmark::State &state)
{
    if (!EnterFolder(state))
        return;
    for (auto _ : state) {
        TForm1 form;
        benchmark::DoNotOptimize(&form);
    }
}

constexpr long kCounts[] = {20000, 100000};

} // namespace

BENCHMARK(BM_FormCreateNew)->Arg(kCounts[0])->Arg(kCounts[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormCreateAgain)->Arg(kCounts[0])->Arg(kCounts[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFolderAfterAChange)
    ->Arg(kCounts[0])
    ->Arg(kCounts[1])
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectorySearch)->Arg(kCounts[0])->Arg(kCounts[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillList)->Arg(kCounts[0])->Arg(kCounts[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateWindow)->Arg(kCounts[0])->Arg(kCounts[1])->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    char pattern[] = "/tmp/formcreate-XXXXXX";
    const char *root = mkdtemp(pattern);
    if (!root) {
        std::perror("formcreate");
        return 1;
    }
    g_root = root;
    // Qt wants a runtime folder of the user's own and warns without one; this one goes with
    // the scripts' folders.
    const std::string runtime = g_root + "/xdg-runtime";
    if (mkdir(runtime.c_str(), 0700) == 0)
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 0);
    int status = 0;
    for (const long scripts : kCounts)
        if (!MakeScripts(scripts))
            status = 1;

    if (status == 0) {
        QApplication application(argc, argv);
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    if (chdir("/") != 0)
        std::perror("/");
    std::error_code ignored;
    (void)std::filesystem::remove_all(g_root, ignored);
    return status;
}
