#pragma once

#include <stdexcept>
#include <string>

namespace orv {

// A fault in the application's own package (Info.plist, config.xml, ...) that stops start-up.
// The message is complete and meant for the developer of the application.
class StartupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace orv
