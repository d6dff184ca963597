// make-pack-table OUT: writes the AVX2 line copy's table of shuffles (LineConvert.cpp) as a C++
// string literal, at build time, so that the 1 MiB lie in the program's read-only data: no
// process builds them, and a conversion maps only the pages of the rows it uses. Row m (16
// bytes) packs the bytes of a 16-byte lane that the 16-bit mask m keeps to the lane's front:
// the indices of the bits of m that are clear, in order, then 0x80s, pshufb's zeros.
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    std::FILE *const out = std::fopen(argv[1], "w");
    if (!out)
        return 1;
    for (unsigned mask = 0; mask < 1U << 16; ++mask) {
        std::fputc('"', out);
        for (unsigned j = 0; j < 16; ++j)
            if ((mask >> j & 1) == 0)
                std::fprintf(out, "\\x%02x", j);
        for (int k = __builtin_popcount(mask); k > 0; --k)
            std::fputs("\\x80", out);
        std::fputs("\"\n", out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
