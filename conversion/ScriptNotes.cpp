// The notes on what keeps a script from running besides its line ends.
#include "ScriptNotes.h"

#include "ConvertTexts.h"
#include "DirectorySearch.h"
#include "InOutError.h"
#include "InputFile.h"
#include "LineCopy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace conv {
namespace {

bool EndsWithExe(std::string_view s) { return rt::EndsWithIgnoringCase(s, ".exe"); }

// The interpreter that an interpreter line names, where it is written for Windows: its path up
// to the first blank, or on to ".exe" where the path has blanks ("C:\Program Files\...").
std::string_view WindowsInterpreter(std::string_view line)
{
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    std::string_view program = line.substr(0, line.find_first_of(" \t"));
    const bool drive = program.size() >= 2 && program[1] == ':'
        && std::isalpha(static_cast<unsigned char>(program[0]));
    if (!drive && program.find('\\') == program.npos)
        return EndsWithExe(program) ? program : std::string_view();
    for (std::size_t end = program.size(); end <= line.size() && !EndsWithExe(program); ++end)
        if (EndsWithExe(line.substr(0, end)) && (end == line.size() || line[end] == ' '))
            program = line.substr(0, end);
    return program;
}

// The program's own name, as the path to suggest: "C:\Perl\bin\perl.exe" is /usr/bin/perl.
std::string UnixPathFor(std::string_view program)
{
    program.remove_prefix(std::min(program.find_last_of("/\\:") + 1, program.size()));
    if (EndsWithExe(program))
        program.remove_suffix(4);
    std::string name = program.empty() ? std::string("perl") : std::string(program);
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "/usr/bin/" + name;
}

} // namespace

std::vector<std::string> ScriptNotes(const std::string &scriptName)
{
    std::array<char, 1024> first{}; // past the kernel's own limit on an interpreter line
    std::size_t got = 0;
    mode_t mode = 0;
    try {
        rt::InputFile script(scriptName);
        got = ReadAtLeast(script, first.data(), first.size(), first.size());
        mode = script.Status().st_mode;
    } catch (const rt::EInOutError &) {
        return {};
    }
    std::string_view line(first.data(), got);
    if (!line.starts_with("#!"))
        return {};
    line = line.substr(2, line.find_first_of("\r\n") - 2);
    std::vector<std::string> notes;
    if (const std::string_view program = WindowsInterpreter(line); !program.empty())
        notes.push_back(text::WindowsInterpreter(scriptName, program, UnixPathFor(program)));
    if ((mode & 0111) == 0)
        notes.push_back(text::NotExecutable(scriptName));
    return notes;
}

} // namespace conv
