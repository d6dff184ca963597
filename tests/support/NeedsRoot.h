// Tests that need root's rights: giving a file to another user, making a device, dropping to an
// ordinary user in a child. The test command runs as root, and there they run; run by an ordinary
// user (the quick loop), they are skipped with the rights they need.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#define CGI_LF_NEEDS_ROOT(what)                                                                    \
    do {                                                                                           \
        if (::geteuid() != 0)                                                                      \
            GTEST_SKIP() << "needs root, " << (what);                                              \
    } while (false)
