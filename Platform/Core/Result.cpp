/*
 * Joins the caller's description and the system's text for an errno value into one Error.
 */
#include "Platform/Core/Result.hpp"

#include <system_error>

namespace orv {

Error Error::fromErrno(int code, std::string_view what) {
    std::string message(what);
    message += ": ";
    message += std::system_category().message(code);
    return Error{code, std::move(message)};
}

}  // namespace orv
