// The script being read, over a POSIX descriptor.
#include "InputFile.h"

#include "FileSystems.h"
#include "Messages.h"
#include "Sys.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <xxhash.h>

#include <cerrno>
#include <new>
#include <vector>

namespace rt {
namespace {

// File systems that set a file's change time (ctime) to the instant of every write and every
// rename onto it, in nanoseconds, with no way for a program to set it back, a write through a
// shared mapping after the open included (not tmpfs and ramfs, which never write a page back):
// on them a save shows in the status.
bool FileSystemShowsEverySave(int fd)
{
    return IsOnFileSystem(fd,
                          {EXT4_SUPER_MAGIC, // ext2 and ext3 too
                           XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, F2FS_SUPER_MAGIC,
                           OVERLAYFS_SUPER_MAGIC,
                           0x2fc12fc1, // ZFS
                           0xca451a4e}); // bcachefs
}

// What a symbolic link points to, for the message that refuses it.
std::string LinkTarget(const std::string &name)
{
    std::vector<char> buffer(4096);
    const ssize_t n = Sys().readlink(name.c_str(), buffer.data(), buffer.size());
    return n < 0 ? std::string("?") : std::string(buffer.data(), static_cast<std::size_t>(n));
}

[[noreturn]] void RefuseKind(const std::string &name, mode_t mode, const std::string &action)
{
    if (S_ISLNK(mode))
        Refuse(ELOOP, action, text::SymbolicLink(LinkTarget(name)));
    Refuse(S_ISDIR(mode) ? EISDIR : EINVAL, action, text::NotRegular(mode));
}

} // namespace

InputFile::InputFile(std::string name)
    : name_(std::move(name)),
      digest_(XXH3_createState(), [](XXH3_state_s *state) { (void)XXH3_freeState(state); })
{
    if (!digest_)
        throw std::bad_alloc();
    // With the default secret and no seed it cannot fail.
    (void)XXH3_64bits_reset(digest_.get());
    const std::string action = text::OpenForReading(name_);
    struct stat st {};
    if (Sys().lstat(name_.c_str(), &st) != 0)
        Raise(errno, action);
    if (!S_ISREG(st.st_mode))
        RefuseKind(name_, st.st_mode, action);
    // O_NONBLOCK: should the name have become a FIFO since, the open must not wait for a writer.
    fd_ = Sys().open(name_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd_ < 0) {
        const int err = errno;
        if (err == ELOOP && Sys().lstat(name_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            RefuseKind(name_, st.st_mode, action);
        Raise(err, action);
    }
    if (Sys().fstat(fd_, &status_) != 0) {
        const int err = errno;
        Sys().close(fd_);
        Raise(err, action);
    }
    if (!S_ISREG(status_.st_mode)) {
        Sys().close(fd_);
        RefuseKind(name_, status_.st_mode, action);
    }
    timesShowEverySave_ = FileSystemShowsEverySave(fd_);
    digesting_ = !timesShowEverySave_;
    // Read once from start to end: a larger read-ahead, where the device's own is small. Only
    // advice, so its failure changes nothing.
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The pages alone, not the disk's cache, which an fdatasync would flush even for a file
    // with nothing to write: only for the times' sake, so its failure changes nothing.
    (void)Sys().syncRange(fd_, 0, 0,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                              | SYNC_FILE_RANGE_WAIT_AFTER);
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
        if (n >= 0) {
            bytesRead_ += static_cast<std::uint64_t>(n);
            if (digesting_)
                (void)XXH3_64bits_update(digest_.get(), buffer, static_cast<std::size_t>(n));
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR)
            Raise(errno, text::Read(name_));
    }
}

void InputFile::Seek(off_t offset, bool digest)
{
    if (Sys().lseek(fd_, offset, SEEK_SET) != offset)
        Raise(errno, text::Read(name_));
    bytesRead_ = 0;
    (void)XXH3_64bits_reset(digest_.get());
    digesting_ = digest && !timesShowEverySave_;
}

void InputFile::Close()
{
    const int fd = fd_;
    fd_ = -1; // closed whatever close says: a retry could close another file's descriptor
    if (Sys().close(fd) != 0)
        Raise(errno, text::Close(name_));
}

void InputFile::RequireSameText(const std::string &action) const
{
    if (timesShowEverySave_)
        return;
    InputFile again(name_);
    std::vector<char> buffer(std::size_t{1} << 20);
    while (again.Read(buffer.data(), buffer.size()) != 0) {}
    if (!SameFile(again.status_, status_) || again.bytesRead_ != bytesRead_
        || again.Digest() != Digest())
        Refuse(EAGAIN, action, text::ChangedMeanwhile());
}

void InputFile::RequireUnchanged(const std::string &action) const
{
    struct stat now {};
    if (Sys().lstat(name_.c_str(), &now) != 0)
        Raise(errno, action);
    if (!S_ISREG(now.st_mode) || !SameState(now, status_))
        Refuse(EAGAIN, action, text::ChangedMeanwhile());
}

std::uint64_t InputFile::Digest() const
{
    return timesShowEverySave_ ? 0 : XXH3_64bits_digest(digest_.get());
}

} // namespace rt
