// The working file: the new text of a script, written beside it and then renamed over it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace rt {

class InputFile;

class WorkingFile {
public:
    // Makes the working file, of mode 0600, in folder. Its name is hidden, never a script's and
    // never one another program could know or guess: kNamePrefix and letters drawn at random.
    // Where the file system allows it and keeps it through a power cut (ext4, XFS, tmpfs) the
    // file has no name yet (O_TMPFILE): a conversion killed by any means, power cut included,
    // then leaves nothing behind, and Commit links it under a fresh name only right before the
    // rename. Elsewhere (btrfs, FAT, exFAT, FUSE) it is created under its name with O_EXCL.
    // While it has a name, SIGTERM, SIGINT and SIGHUP remove it before they end the program.
    // SIGXFSZ is ignored from then on, so that a file-size limit fails the write (EFBIG).
    explicit WorkingFile(const std::string &folder);
    // Unless Commit renamed it over its target: closes it, and removes its name if that still
    // holds this file.
    ~WorkingFile();
    WorkingFile(const WorkingFile &) = delete;
    WorkingFile &operator=(const WorkingFile &) = delete;

    // How every working file's name begins; what follows it is kRandomLetters letters.
    static constexpr const char *kNamePrefix = ".my-temp.cgi.";
    static constexpr std::size_t kRandomLetters = 8;

    // Writes all of data, going on after a short or interrupted write. Starts the write-back of
    // each block written, so that Commit's fsync waits only for the last of them.
    void Write(const char *data, std::size_t size);

    // Gives the file source's owner and group, permission bits (never setuid or setgid), access
    // ACL and extended attributes. Refuses, with EPERM, where the owner or the group could not
    // be kept: a script that changes hands may no longer run.
    void CarryAttributesOf(const InputFile &source);

    // Makes the data durable; checks that target may be written and, where the times cannot
    // show a save, that it reads as read read it (InputFile::RequireSameText); gives the file
    // its name if it has none, and closes it; checks that the name still holds this file as
    // written and, the last thing before the rename, that target still is the file that read
    // read, unchanged (InputFile::RequireUnchanged); then renames it over target in one step.
    // Raises, leaving target as it was, when any of that fails. SyncFolderOf(target) then
    // makes the rename durable.
    void Commit(const std::string &target, const InputFile &read);

    // The name, once the file has one (before that, the one it would have had).
    const std::string &Name() const { return name_; }
    // The open file, for a test to read what was written (through /proc/self/fd).
    int Descriptor() const { return fd_; }
    // Whether the file has no name yet: made without one, it gets one in Commit.
    bool MadeUnnamed() const { return state_ == State::Unnamed; }

private:
    void GiveName();
    // With the signals held, once name_ holds this file: records it, for the destructor and for
    // the signals' handler.
    void Named();

    // Unnamed: open, with no name; nothing to remove. Named: name_ holds this file (id_), open
    // or closed; the destructor and the signals remove it. Renamed: over its target; nothing
    // is left to remove.
    enum class State : unsigned char { Unnamed, Named, Renamed };
    State state_ = State::Unnamed;
    std::string folder_;
    std::string name_;
    int fd_ = -1;
    bool ownsCleanup_ = false; // this file's name is the one signals remove
    struct stat id_ {};
    off_t written_ = 0;
    off_t started_ = 0; // the end of the data whose write-back has been started
};

// Removes from folder the working files that a conversion killed there, or cut off by a power
// cut, left behind under their names (kNamePrefix and kRandomLetters letters), except keep (the
// script, if it bears such a name). Call with the folder's lock held: another conversion by
// this program in the folder would have it.
void RemoveLeftovers(const std::string &folder, const struct stat &keep);

// Raises EACCES, as action, unless the user may write path (what a link leads to) by the
// usual rules. A path with no write bit at all counts as read-only for every user, root
// included, though the kernel would let root write it: a read-only script or folder is its
// owner's "keep out".
void RequireWriteAccess(const std::string &path, const std::string &action);

// Raises EPERM, as action, when the open file fd is protected by its inode flags: immutable or
// append only (chattr +i, +a), which a rename over it, or the removal of a working file in it
// (a folder), would fail on. A file system without such flags is no error.
void RequireChangeable(int fd, bool folder, const std::string &action);

// Makes the entries of the folder that holds name durable (fsync of the folder), so that a
// rename done in it survives a power cut. A file system that cannot sync a folder is no error.
void SyncFolderOf(const std::string &name);

// The folder that holds name: "." for a bare name.
std::string FolderOf(const std::string &name);

} // namespace rt
