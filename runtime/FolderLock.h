// The folder of a conversion, held for its length: one conversion by this program at a time.
#pragma once

#include <chrono>
#include <string>

namespace rt {

class FolderLock {
public:
    // How long a conversion waits for another one in the same folder before it gives up.
    static constexpr std::chrono::milliseconds kPatience{5000};

    // Opens folder and takes an advisory lock on it (flock), waiting at most patience while
    // another conversion holds it; then refuses with EWOULDBLOCK. Refuses a folder that has been
    // removed since the program entered it. Where the file system has no locks, goes on
    // without one.
    explicit FolderLock(const std::string &folder, std::chrono::milliseconds patience = kPatience);
    // Closes the folder, which lets the lock go.
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Whether the lock is held (false where the file system has none).
    bool Locked() const { return locked_; }
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
    bool locked_ = false;
};

} // namespace rt
