// In-place replacement of one script by its text with LF line ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace conv {

// Called on the converting thread between blocks with the bytes done and the script's size;
// returning false stops the conversion before the rename (the script stays as it was, no working
// file is left, and ConvertScript raises rt::EInOutError with ECANCELED and a Russian text).
using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Rewrites the script scriptName (a name in the current folder, or a path) with LF line ends
// through a working file in the script's own folder, of a hidden name of its own
// (rt::WorkingFile), which is then renamed over it in one step: at every instant the name holds
// the old text or the new, with the script's owner, group, permission bits, ACL and extended
// attributes. One conversion at a time in a folder: another one waits a few seconds for it, then
// gives up. A script that the line rule leaves as it is is not touched at all, and the call
// returns false; it returns true when the script was rewritten. Raises rt::EInOutError naming
// the file and the cause when anything fails, memory included (ENOMEM, never std::bad_alloc), or
// when the script is refused (a symbolic link, a file that is not a regular one, read-only,
// protected, in a read-only or append-only folder, not a text, one whose owner or group could
// not be kept, changed meanwhile); the script is then as it was and no working file of this call
// is left behind. Working files that earlier conversions in the folder left behind (a kill, a
// power cut) are removed.
bool ConvertScript(const std::string &scriptName, const Progress &progress = {});

} // namespace conv
