// The directory search: the names in a folder that end as asked, in name order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rt {

// The names of folder's entries that match pattern ("*" and the ending they share, as
// "*.cgi"), of every kind (files, folders, links, special files, names that start with a dot),
// "." and ".." never; in name order with ASCII case ignored, ties broken by bytes; each name's
// bytes exactly as the folder holds them. A folder that cannot be read lists nothing.
std::vector<std::string> ListMatching(const std::string &folder, std::string_view pattern);

// Whether name ends with ending, ASCII letters matched without regard to case, so that ".cgi"
// also finds the "SCRIPT.CGI" a Windows upload makes.
bool EndsWithIgnoringCase(std::string_view name, std::string_view ending);

} // namespace rt
