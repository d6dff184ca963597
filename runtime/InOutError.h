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

} // namespace rt
