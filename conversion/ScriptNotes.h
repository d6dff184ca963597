// What else, seen from the script alone, keeps a converted CGI script from running on a Unix
// web server.
#pragma once

#include <string>
#include <vector>

namespace conv {

// The notes on the script scriptName, in Russian, each naming it: an interpreter line written for
// Windows ("#!" and a drive letter, a backslash, or a program ending in .exe), which never runs
// here; a file that nobody may execute, which the web server refuses. Reads the first line and
// the mode only, and changes nothing. A script without "#!" gets no note (the server may run it
// through an interpreter of its own), and neither does one that cannot be read: its conversion
// says why.
std::vector<std::string> ScriptNotes(const std::string &scriptName);

} // namespace conv
