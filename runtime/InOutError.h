// EInOutError: the one exception of a failed file operation.
#pragma once

#include <stdexcept>
#include <string>

namespace rt {

class EInOutError : public std::runtime_error {
public:
    // message is shown to the user as it stands; errorCode is the errno behind it.
    EInOutError(int errorCode, const std::string &message)
        : std::runtime_error(message),
          errorCode_(errorCode)
    {
    }

    int ErrorCode() const noexcept { return errorCode_; }

private:
    int errorCode_;
};

// Raises the error of a failed system call: "<action>: <text of errorCode>", e.g.
// "Cannot open 'a.cgi' for reading: No such file or directory".
[[noreturn]] void RaiseInOutError(int errorCode, const std::string &action);

// A file name in single quotes for a message, its bytes as they are.
std::string Quoted(const std::string &name);

} // namespace rt
