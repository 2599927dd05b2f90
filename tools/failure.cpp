#include "failure.hpp"

#include <cstring>

namespace ri3zed::cli {

void fail_system(const std::string& path, const char* what, int error_number) {
    fail(path + ": " + what + ": " + std::strerror(error_number));
}

}  // namespace ri3zed::cli
