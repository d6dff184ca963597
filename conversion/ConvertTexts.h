// The conversion's own texts: the refusals that come from the line rule and the working file,
// and what a failure means for the script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace conv::text {

// The action of a refusal: "Нельзя преобразовать «name»".
std::string Convert(const std::string &name);

// The action that a folder where no working file may be made refuses.
std::string MakeWorkingFileIn(const std::string &folder);
std::string OutOfMemory(const std::string &name);
std::string SubBeforeEnd(std::uint64_t offset);
// The user stopped the conversion before its end.
std::string Cancelled();

// The notes on a script that will not run for another cause than its line ends.
std::string WindowsInterpreter(const std::string &name, std::string_view program,
                               const std::string &unixPath);
std::string NotExecutable(const std::string &name);

// What the failure means for the script.
std::string NotChanged(const std::string &name);
std::string ConvertedButNotDurable(const std::string &name);

} // namespace conv::text
