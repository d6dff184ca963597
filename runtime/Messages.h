// The texts of the file side's failures, in Russian like the window. A message reads
// "<what could not be done>: <the cause>"; the conversion adds what that means for the script.
// File names are shown by Visible (Names.h), so that two names never look alike.
#pragma once

#include "InOutError.h"
#include "Names.h"

#include <sys/types.h>

#include <string>

namespace rt {

// The cause of a system error in words of this program's own, for every error: one without
// words of its own reads "ошибка системы EHOSTDOWN (код 112)", never the system's English.
std::string Cause(int errorCode);

// "<action>: <cause of errorCode>".
[[noreturn]] void Raise(int errorCode, const std::string &action);
// "<action>: <reason>", for a refusal with a reason of the program's own.
[[noreturn]] void Refuse(int errorCode, const std::string &action, const std::string &reason);

namespace text {
// The actions, each for the file it names.
std::string OpenForReading(const std::string &name);
std::string Read(const std::string &name);
std::string Close(const std::string &name);
std::string Create(const std::string &name);
std::string Write(const std::string &name);
std::string KeepOwner(const std::string &name);
std::string SetPermissions(const std::string &name);
std::string CopyAcl(const std::string &name);
std::string CopyXattrs(const std::string &name);
std::string CopyXattr(const std::string &attribute, const std::string &name);
std::string Flush(const std::string &name);
std::string Rename(const std::string &from, const std::string &to);
std::string Replace(const std::string &name);
std::string FlushFolder(const std::string &folder);
std::string StartInFolder();

// The reasons of the program's own.
std::string NotRegular(mode_t mode);
std::string SymbolicLink(const std::string &target);
std::string ReadOnlyFile();
std::string ReadOnlyFolder();
std::string ProtectedFile();
std::string ProtectedFolder();
std::string AppendOnlyFolder();
std::string NoInodesLeft();
std::string OwnerNotKept(uid_t uid, gid_t gid);
std::string ChangedMeanwhile();
std::string FileSizeLimit(unsigned long long bytes);
std::string WorkingFileReplaced(const std::string &workingFile);
std::string FolderBusy();
std::string FolderGone();
} // namespace text

} // namespace rt
