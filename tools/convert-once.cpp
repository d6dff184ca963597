// convert-once NAME: converts one script of the current folder exactly as the window's button
// does, and prints the same message when it cannot. Exit status 0 on success, 1 on failure.
#include "ConvertScript.h"
#include "InOutError.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: convert-once NAME\n");
        return 2;
    }
    try {
        conv::ConvertScript(argv[1]);
    } catch (const rt::EInOutError &e) {
        (void)std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
