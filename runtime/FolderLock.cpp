// The folder's lock over flock on its descriptor.
#include "FolderLock.h"

#include "Messages.h"
#include "Sys.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace rt {
namespace {

// The answers of a file system that keeps no locks at all (some network and FUSE ones): the
// conversion then goes on, guarded by the check of the working file's name before the rename.
bool NoLocksHere(int err)
{
    return err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP || err == EBADF || err == ENOSYS
        || err == EINVAL;
}

} // namespace

FolderLock::FolderLock(const std::string &folder, std::chrono::milliseconds patience)
{
    fd_ = Sys().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd_ < 0)
        Raise(errno, text::StartInFolder());
    try {
        struct stat st {};
        if (Sys().fstat(fd_, &st) != 0)
            Raise(errno, text::StartInFolder());
        // A removed folder stays open for the program that stood in it, with no link left.
        if (st.st_nlink == 0)
            Refuse(ENOENT, text::StartInFolder(), text::FolderGone());
        // A short step: a conversion of a few KiB, the usual one, ends within it.
        constexpr auto kStep = std::chrono::milliseconds(10);
        for (auto waited = std::chrono::milliseconds(0);; waited += kStep) {
            if (Sys().flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                locked_ = true;
                break;
            }
            const int err = errno;
            if (NoLocksHere(err))
                break;
            if (err == EINTR)
                continue;
            if (err != EWOULDBLOCK)
                Raise(err, text::StartInFolder());
            if (waited >= patience)
                Refuse(EWOULDBLOCK, text::StartInFolder(), text::FolderBusy());
            std::this_thread::sleep_for(kStep);
        }
    } catch (...) {
        Sys().close(fd_);
        throw;
    }
}

FolderLock::~FolderLock() { Sys().close(fd_); }

} // namespace rt
