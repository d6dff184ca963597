// Preloaded (LD_PRELOAD) into a conversion by the tests of several programs at once: once the
// process has written CGI_LF_STOP_AT bytes into regular files, it stops itself (SIGSTOP) right
// after that write, so that a test finds it at that instant however fast the machine is. With
// CGI_LF_NO_UNNAMED_FILES set, the file system seems to make no unnamed file (O_TMPFILE): the
// conversion's working file then has its hidden name all along, as on btrfs, FAT and FUSE.
// With CGI_LF_WRITE_DELAY_US set, each write into a regular file takes that many microseconds
// more: a conversion of a large script lasts for seconds however fast the machine is.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace {

using WriteFn = ssize_t (*)(int, const void *, size_t);
using OpenFn = int (*)(const char *, int, ...);

long long StopAt()
{
    static const long long at = [] {
        const char *text = std::getenv("CGI_LF_STOP_AT");
        return text != nullptr ? std::atoll(text) : -1;
    }();
    return at;
}

long long WriteDelay()
{
    static const long long delay = [] {
        const char *text = std::getenv("CGI_LF_WRITE_DELAY_US");
        return text != nullptr ? std::atoll(text) : 0;
    }();
    return delay;
}

long long written = 0;
bool stopped = false;

} // namespace

extern "C" int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode
        = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    va_end(args);
    if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("CGI_LF_NO_UNNAMED_FILES") != nullptr) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const auto real = reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, "open"));
    return real(path, flags, mode);
}

// The same function as open in a 64-bit C library.
extern "C" int open64(const char *path, int flags, ...) __attribute__((alias("open")));

extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    static const auto real = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
    const ssize_t n = real(fd, data, size);
    const bool counting = !stopped && StopAt() >= 0;
    if (n <= 0 || (!counting && WriteDelay() <= 0) || fd == STDERR_FILENO)
        return n;
    const int saved = errno;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && WriteDelay() > 0)
        ::usleep(static_cast<useconds_t>(WriteDelay()));
    if (counting && S_ISREG(st.st_mode)) {
        written += n;
        if (written >= StopAt()) {
            stopped = true;
            ::kill(::getpid(), SIGSTOP);
        }
    }
    errno = saved;
    return n;
}
