// Preloaded (LD_PRELOAD) into a conversion by the tests of several programs at once: once the
// process has written CGI_LF_STOP_AT bytes into regular files, it stops itself (SIGSTOP) right
// after that write, so that a test finds it at that instant however fast the machine is.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using WriteFn = ssize_t (*)(int, const void *, size_t);

long long StopAt()
{
    static const long long at = [] {
        const char *text = std::getenv("CGI_LF_STOP_AT");
        return text != nullptr ? std::atoll(text) : -1;
    }();
    return at;
}

long long written = 0;
bool stopped = false;

} // namespace

extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    static const auto real = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
    const ssize_t n = real(fd, data, size);
    if (n <= 0 || stopped || StopAt() < 0 || fd == STDERR_FILENO)
        return n;
    const int saved = errno;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        written += n;
        if (written >= StopAt()) {
            stopped = true;
            ::kill(::getpid(), SIGSTOP);
        }
    }
    errno = saved;
    return n;
}
