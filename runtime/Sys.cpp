// The real system calls behind the run-time layer's seam.
#include "Sys.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace rt {
namespace {

int OpenReal(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int StatReal(const char *path, struct stat *st) { return ::stat(path, st); }
int FstatReal(int fd, struct stat *st) { return ::fstat(fd, st); }

constexpr SysCalls kReal{
    OpenReal, ::read,   ::write,  ::close,  ::fsync,  FstatReal,
    ::fchmod, ::fchown, StatReal, ::access, ::rename, ::unlink,
};

SysCalls g_sys = kReal;

} // namespace

SysCalls &Sys() { return g_sys; }
const SysCalls &RealSys() { return kReal; }

} // namespace rt
