// Whether a script is already what the line rule would make of it.
#pragma once

#include "InputFile.h"

namespace conv {

// True when converting the script would give its own bytes again: no CR, no SUB (0x1A), and a
// last byte that is an LF, or no byte at all. Reads the last byte, then from the start up to the
// first byte that would change; the caller rewinds the script before it copies it. Raises
// rt::EInOutError when a read fails.
bool IsAlreadyConverted(rt::InputFile &script);

} // namespace conv
