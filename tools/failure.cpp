/*
 * Adds the system's reason to a named failure, then throws through fail().
 */
#include "failure.hpp"

#include "platform/system.hpp"

namespace ri3zed::cli {

void fail_system(const std::string& name, const char* what, int error_number) {
    fail(name + ": " + what + ": " + system_error_text(error_number));
}

}  // namespace ri3zed::cli
