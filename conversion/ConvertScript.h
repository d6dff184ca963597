// In-place replacement of one script by its text with LF line ends.
#pragma once

#include <string>

namespace conv {

// The working file, beside the scripts in the current folder.
inline constexpr const char *kWorkingFileName = "my-temp.cgi";

// Rewrites the script scriptName (relative to the current folder) with LF line ends through
// the working file, which is then renamed over it in one step: at every instant the name
// holds the old text or the new, with the script's permission bits. Raises rt::EInOutError
// naming the file and the cause when anything fails; then the script is as it was and no
// working file is left behind.
void ConvertScript(const std::string &scriptName);

} // namespace conv
