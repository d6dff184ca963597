// Small helpers for the files a test makes and checks.
#pragma once

#include "WorkingFile.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {


// Raises a test's own failure (a fixture that could not be made), with errno's text.
[[noreturn]] void Fail(const std::string &what);
// Makes a new folder in parent (the system's temporary folder unless told), named from stem,
// and returns it; the caller removes it.
std::filesystem::path MakeScratchFolder(const char *stem,
                                        const std::filesystem::path &parent
                                        = std::filesystem::temp_directory_path());
// Whether the file system of folder can make a file with no name (O_TMPFILE): there a killed
// conversion can leave no working file at all.
bool AllowsUnnamedFiles(const std::filesystem::path &folder);

// Writes bytes to name with the given mode. A fixture that cannot be made (a full disk, say)
// raises, so that the test fails loudly, never quietly.
void WriteFile(const std::string &name, const std::string &bytes, mode_t mode = 0644);
// The bytes of name; a file that cannot be opened reads as a marker no expected text equals.
std::string ReadFile(const std::string &name);
// What has been written into an open working file so far, named or not.
std::string ReadWritten(const rt::WorkingFile &file);
// Whether the name exists, a dangling link included.
bool Exists(const std::string &name);
// The mode of the entry itself (lstat), 0 when there is none.
mode_t ModeOf(const std::string &name);
// Makes a Unix socket of that name, as a server would leave one behind. Raises when it cannot.
void MakeSocket(const std::string &name);
// The names in a folder, sorted: what a test expects a folder to hold, and nothing more.
std::vector<std::string> Entries(const std::filesystem::path &folder = ".");

// The names in folder that are working files of the program (kWorkingFilePrefix and 8 letters
// or digits), sorted.
std::vector<std::string> WorkingFiles(const std::filesystem::path &folder = ".");
// Whether a name is a working file's.
bool IsWorkingFile(const std::string &name);
// text with the random letters of every working file's name in it as XXXXXXXX, so that a
// message can be compared with a literal.
std::string Masked(const std::string &text);

// Bytes as readable text: printable ASCII as it is, everything else as \xHH.
std::string Printable(const std::string &bytes);
// Empty when the two are equal; otherwise their sizes and the first offset where they differ,
// with a few bytes either side: a failure message that stays short on a text of megabytes.
std::string Difference(const std::string &actual, const std::string &expected);

} // namespace testsupport
