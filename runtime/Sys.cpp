// The real system calls behind the run-time layer's seam.
#include "Sys.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace rt {
namespace {

int OpenReal(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int StatReal(const char *path, struct stat *st) { return ::stat(path, st); }
int LstatReal(const char *path, struct stat *st) { return ::lstat(path, st); }
int FstatReal(int fd, struct stat *st) { return ::fstat(fd, st); }
// The names only go into the libraries' own messages, which this program does not ask for.
int CopyAclReal(int from, int to) { return perm_copy_fd("", from, "", to, nullptr); }
// The libraries' default choice, which leaves the ACLs to perm_copy_fd, less file
// capabilities: a privilege, which a rewritten file never gets, like setuid.
int CopyThisXattr(const char *name, struct error_context *ctx)
{
    return attr_copy_check_permissions(name, ctx) && std::strcmp(name, "security.capability") != 0;
}
int CopyXattrsReal(int from, int to)
{
    return attr_copy_fd("", from, "", to, CopyThisXattr, nullptr);
}

constexpr SysCalls kReal{
    OpenReal, ::read,    ::write,  ::close,  ::fsync,  FstatReal,   ::fchmod,       ::fchown,
    StatReal, LstatReal, ::access, ::rename, ::unlink, CopyAclReal, CopyXattrsReal,
};

SysCalls g_sys = kReal;

} // namespace

SysCalls &Sys() { return g_sys; }
const SysCalls &RealSys() { return kReal; }

} // namespace rt
