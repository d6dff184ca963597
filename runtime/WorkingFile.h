// The working file: the new text of a script, written beside it and then renamed over it.
#pragma once

#include "Digest.h"

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace rt {

class InputFile;

class WorkingFile {
public:
    // Makes the working file, of mode 0600, in the folder of name. Where the file system allows
    // it and keeps it through a power cut (ext4, XFS, tmpfs) the file has no name yet (O_TMPFILE):
    // a conversion killed by any means, power cut included, then leaves nothing behind, and Commit
    // gives it name only right before the rename. Elsewhere (btrfs, FAT, exFAT, FUSE) it is created
    // as name, never through a link: an entry of that name, even a dangling link, fails with
    // EEXIST. While it has the name, SIGTERM, SIGINT and SIGHUP remove it before they end the
    // program.
    explicit WorkingFile(std::string name);
    // Unless Commit renamed it over its target: closes it, and removes its name if that still
    // holds this file (another program's file put there is left alone).
    ~WorkingFile();
    WorkingFile(const WorkingFile &) = delete;
    WorkingFile &operator=(const WorkingFile &) = delete;

    // Writes all of data, going on after a short or interrupted write. Starts the write-back of
    // each block written, so that Commit's fsync waits only for the last of them.
    void Write(const char *data, std::size_t size);

    // Gives the file source's owner and group, permission bits (never setuid or setgid), access
    // ACL and extended attributes. Refuses, with EPERM, where the owner or the group could not
    // be kept: a script that changes hands may no longer run.
    void CarryAttributesOf(const InputFile &source);

    // Makes the data durable and closes the file; gives it its name if it has none; checks that
    // target may be written and still is the file that read read, unchanged (on a file system
    // whose times cannot show a save, by reading it again), and that the working file's name
    // still holds this file; then renames it over target in one step. Raises, leaving target as
    // it was, when any of that fails. SyncFolderOf(target) then makes the rename durable.
    void Commit(const std::string &target, const InputFile &read);

    const std::string &Name() const { return name_; }
    // The open file, for a test to read what was written (through /proc/self/fd).
    int Descriptor() const { return fd_; }
    // Whether the file was made without a name (and has none until Commit).
    bool MadeUnnamed() const { return madeUnnamed_; }

private:
    void GiveName(const std::string &target);
    bool ReadsAsWritten() const;
    void SetMode(mode_t mode);

    std::string name_;
    int fd_ = -1;
    bool madeUnnamed_ = false;
    bool named_ = false; // name_ holds this file
    bool committed_ = false;
    bool ownsCleanup_ = false; // this file's name is the one signals remove
    bool idKnown_ = false;
    bool finalKnown_ = false; // id_ is the file as Commit found it, written and durable
    struct stat id_ {};
    off_t written_ = 0;
    // Of what was written, where the file has its name all along: another program that writes
    // into it (echo junk > my-temp.cgi) may leave its size and times as this program's own.
    rt::Digest writtenDigest_;
    off_t started_ = 0; // the end of the data whose write-back has been started
};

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

// Removes name if it can; every failure is ignored.
void RemoveQuietly(const std::string &name);

// Whether name is an entry (not followed if a link) that is the same file as st.
bool NamesSameFile(const std::string &name, const struct stat &st);

} // namespace rt
