#include <cstring>

#include "failure.hpp"

namespace ri3zed::cli {

void fail_system(const std::string& name, const char* what, int error_number) {
    fail(name + ": " + what + ": " + std::strerror(error_number));
}

}  // namespace ri3zed::cli
