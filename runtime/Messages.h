// Every text a failed conversion shows the user, in one place, in Russian like the window.
// A message reads "<what could not be done>: <the cause>", and the conversion adds what that
// means for the script. File names are shown by Visible, so that two names never look alike.
#pragma once

#include "InOutError.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

// A name's bytes as a user can read and tell apart: valid UTF-8 as it is, except control
// characters (\n, \t, \r, \xHH), bidirectional controls (\u202E) and the backslash itself
// (\\); a byte that is not valid UTF-8 as \xHH.
std::string Visible(std::string_view name);
// Visible(name) in the quotes of the messages: «name».
std::string Quoted(std::string_view name);
// The cause of a system error, in words; for an error without words of ours, the system's
// text with the error's name, "Host is down (EHOSTDOWN)".
std::string Cause(int errorCode);
// What kind of entry a file mode is: "каталог", "сокет"...
std::string KindOf(mode_t mode);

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
std::string SetPermissions(const std::string &name);
std::string CopyAcl(const std::string &name);
std::string CopyXattrs(const std::string &name);
std::string Flush(const std::string &name);
std::string Rename(const std::string &from, const std::string &to);
std::string Replace(const std::string &name);
std::string FlushFolder(const std::string &folder);
std::string Convert(const std::string &name);

// The reasons of the program's own.
std::string NotRegular(mode_t mode);
std::string ReadOnlyFile();
std::string ReadOnlyFolder();
std::string ChangedMeanwhile();
std::string IsTheWorkingFile(const std::string &workingFile);
std::string IsAnotherNameOfTheWorkingFile(const std::string &workingFile);
std::string SubBeforeEnd(std::uint64_t offset);

// What the failure means for the script.
std::string NotChanged(const std::string &name);
std::string ConvertedButNotDurable(const std::string &name);
} // namespace text

} // namespace rt
