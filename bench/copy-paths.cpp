// copy-paths-bench: the line rule's inner loop alone, on each path this processor runs, run by
// hand. 256 blocks of 1 MiB are copied into a buffer (as a read would) and converted in place;
// the best of seven rounds is printed for each kind of text, with the copy alone beside it. The
// whole program's cost, with its reads, writes and fsyncs, is bench/compare's.
#include "LineConvert.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr int kBlocks = 256;

// Lines of random lengths below most, each ended by end, up to one block.
std::string Lines(std::mt19937 &random, unsigned most, const char *end)
{
    std::string text;
    while (text.size() < kBlock)
        text += std::string(random() % most, 'a') + end;
    text.resize(kBlock);
    return text;
}

// CR LF, lone LF and lone CR ends, as a script edited on both systems.
std::string MixedEnds(std::mt19937 &random)
{
    static const char *const ends[] = {"\r\n", "\r\n", "\n", "\r"};
    std::string text;
    while (text.size() < kBlock)
        text += std::string(random() % 60, 'a') + ends[random() % 4];
    text.resize(kBlock);
    return text;
}

double BestMs(const std::string &text, std::string &buffer, conv::ConvertFunction convert)
{
    double best = 1e9;
    for (int round = 0; round < 7; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int b = 0; b < kBlocks; ++b) {
            std::memcpy(buffer.data(), text.data(), kBlock);
            if (convert) {
                conv::At at = conv::At::LineStart;
                (void)convert(buffer.data(), kBlock, at);
            }
        }
        const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    return best;
}

} // namespace

int main()
{
    std::mt19937 random(1);
    std::string sparse;
    while (sparse.size() < kBlock)
        sparse += Lines(random, 60, "\n").substr(0, 4096) + "\r\n";
    sparse.resize(kBlock);
    const std::vector<std::pair<const char *, std::string>> inputs = {
        {"short CR LF lines", Lines(random, 60, "\r\n")},
        {"long CR LF lines", Lines(random, 4000, "\r\n")},
        {"one line, no CR", std::string(kBlock, 'x')},
        {"mixed line ends", MixedEnds(random)},
        {"LF only", Lines(random, 60, "\n")},
        {"a CR every 4 KiB", sparse},
    };
    std::string buffer(kBlock, '\0');
    std::printf("ms per 256 MiB, the copy into the buffer included (%.1f ms alone)\n",
                BestMs(inputs[0].second, buffer, nullptr));
    for (const auto &[name, text] : inputs) {
        std::printf("%-18s", name);
        for (const conv::CopyPath &path : conv::CopyPaths())
            if (path.supported())
                std::printf("  %s %6.1f", path.name, BestMs(text, buffer, path.convert));
        std::printf("\n");
    }
    return 0;
}
