// The script being read, over a POSIX descriptor.
#include "InputFile.h"

#include "Messages.h"
#include "Sys.h"

#include <fcntl.h>
#include <linux/magic.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace rt {
namespace {

// File systems that set a file's change time (ctime) to the instant of every write and every
// rename onto it, in nanoseconds, with no way for a program to set it back: on them a save shows
// in the status. Everything else (FAT, exFAT, NTFS, FUSE, network file systems...) is read again.
bool FileSystemShowsEverySave(int fd)
{
    struct statfs fs {};
    if (Sys().fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case 0x2fc12fc1: // ZFS
    case 0xca451a4e: // bcachefs
        return true;
    default:
        return false;
    }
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

// The digest of what was read: xxHash64's round on four lanes, enough to tell a save from the
// text that was converted (not a defence against someone who crafts a collision, who could as
// well save in the instant before the rename).
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;

std::uint64_t Round(std::uint64_t lane, std::uint64_t word)
{
    lane += word * kPrime2;
    lane = (lane << 31) | (lane >> 33);
    return lane * kPrime1;
}

std::uint64_t Word(const unsigned char *p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

} // namespace

InputFile::InputFile(std::string name) : name_(std::move(name))
{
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
    ResetDigest();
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
        if (n >= 0) {
            bytesRead_ += static_cast<std::uint64_t>(n);
            if (!timesShowEverySave_)
                AddToDigest(buffer, static_cast<std::size_t>(n));
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR)
            Raise(errno, text::Read(name_));
    }
}

void InputFile::Rewind()
{
    if (Sys().lseek(fd_, 0, SEEK_SET) != 0)
        Raise(errno, text::Read(name_));
    bytesRead_ = 0;
    ResetDigest();
}

void InputFile::Close()
{
    const int fd = fd_;
    fd_ = -1; // closed whatever close says: a retry could close another file's descriptor
    if (Sys().close(fd) != 0)
        Raise(errno, text::Close(name_));
}

void InputFile::ResetDigest()
{
    lanes_[0] = kPrime1 + kPrime2;
    lanes_[1] = kPrime2;
    lanes_[2] = 0;
    lanes_[3] = 0 - kPrime1;
    stashed_ = 0;
}

void InputFile::AddToDigest(const char *data, std::size_t size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    if (stashed_ > 0) {
        const std::size_t take = std::min(size, sizeof stash_ - stashed_);
        std::memcpy(stash_ + stashed_, p, take);
        stashed_ += take;
        p += take;
        size -= take;
        if (stashed_ < sizeof stash_)
            return;
        for (std::size_t i = 0; i < 4; ++i)
            lanes_[i] = Round(lanes_[i], Word(stash_ + 8 * i));
        stashed_ = 0;
    }
    for (; size >= 32; p += 32, size -= 32)
        for (std::size_t i = 0; i < 4; ++i)
            lanes_[i] = Round(lanes_[i], Word(p + 8 * i));
    std::memcpy(stash_, p, size);
    stashed_ = size;
}

std::uint64_t InputFile::Digest() const
{
    if (timesShowEverySave_)
        return 0;
    std::uint64_t h = bytesRead_;
    for (const std::uint64_t lane : lanes_)
        h = Round(h ^ Round(0, lane), kPrime1);
    for (std::size_t i = 0; i < stashed_; ++i)
        h = Round(h, stash_[i] + (std::uint64_t{i} << 8));
    return h;
}

} // namespace rt
