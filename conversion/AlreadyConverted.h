// Whether a script is already what the line rule would make of it.
#pragma once

#include "ConvertScript.h"
#include "InputFile.h"
#include "LineConvert.h"

namespace conv {

// True when converting the script would give its own bytes again: no CR, no SUB (0x1A), no
// byte-order mark right before a "#!" that opens it, and a last byte that is an LF, or no byte
// at all. Reads the last byte, then from the start up to the first byte that would change; the
// caller rewinds the script before it copies it. Raises rt::EInOutError when a read fails, or
// with ECANCELED when progress (asked before each read of the look) answers false. path: the
// tests run every path the processor has.
bool IsAlreadyConverted(rt::InputFile &script, const CopyPath &path = ActiveCopyPath(),
                        const Progress &progress = {});

} // namespace conv
