// The script being read, over a POSIX descriptor.
#include "InputFile.h"

#include "Messages.h"
#include "Sys.h"

#include <fcntl.h>

#include <cerrno>

namespace rt {

InputFile::InputFile(std::string name) : name_(std::move(name))
{
    const std::string action = text::OpenForReading(name_);
    struct stat st {};
    if (Sys().stat(name_.c_str(), &st) != 0)
        Raise(errno, action);
    if (!S_ISREG(st.st_mode))
        Refuse(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, action, text::NotRegular(st.st_mode));
    // O_NONBLOCK: should the name have become a FIFO since, the open must not wait for a writer.
    fd_ = Sys().open(name_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd_ < 0)
        Raise(errno, action);
    if (Sys().fstat(fd_, &status_) != 0) {
        const int err = errno;
        Sys().close(fd_);
        Raise(err, action);
    }
    if (!S_ISREG(status_.st_mode)) {
        Sys().close(fd_);
        Refuse(S_ISDIR(status_.st_mode) ? EISDIR : EINVAL, action,
               text::NotRegular(status_.st_mode));
    }
    // Read once from start to end: a larger read-ahead, where the device's own is small. Only
    // advice, so its failure changes nothing.
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

InputFile::~InputFile()
{
    if (fd_ >= 0)
        Sys().close(fd_);
}

std::size_t InputFile::Read(char *buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = Sys().read(fd_, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            Raise(errno, text::Read(name_));
    }
}

void InputFile::Close()
{
    const int fd = fd_;
    fd_ = -1; // closed whatever close says: a retry could close another file's descriptor
    if (Sys().close(fd) != 0)
        Raise(errno, text::Close(name_));
}

} // namespace rt
