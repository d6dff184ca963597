// In-place replacement of one script by its text with LF line ends.
#pragma once

#include <string>

namespace conv {

// The working file, beside the scripts in the current folder.
inline constexpr const char *kWorkingFileName = "my-temp.cgi";

// Rewrites the script scriptName (relative to the current folder) with LF line ends through
// the working file, which is then renamed over it in one step: at every instant the name
// holds the old text or the new, with the script's owner, permission bits, ACL and extended
// attributes. Raises rt::EInOutError naming the file and the cause when anything fails, or
// when the script is refused (the working file itself or another name of it, a file that is
// not a regular one, read-only, in a read-only folder, not a text, changed meanwhile); the
// script is then as it was and no working file of this call is left behind.
void ConvertScript(const std::string &scriptName);

} // namespace conv
