// How a file name reads in the list and in messages: so that no two names look alike.
#pragma once

#include <string>
#include <string_view>

namespace rt {

// A name's bytes as a user can read and tell apart: valid UTF-8 as it is, except control
// characters (\n, \t, \r, \xHH), bidirectional controls (\u202E) and the backslash itself
// (\\); a byte that is not valid UTF-8 as \xHH.
std::string Visible(std::string_view name);
// Visible(name) in the quotes of the messages: «name».
std::string Quoted(std::string_view name);

} // namespace rt
