// The key folder on POSIX systems; the keys themselves are drawn in
// bench_key_material.cpp.
#include "bench_keys.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ri3zed_bench {
namespace {

std::string folder;
std::string key_file;

// Only async-signal-safe calls: it also runs from the signal handler. The
// folder holds nothing but files the benchmark made (the key file and
// copies of the library), removed by name as the folder is read.
void remove_folder_contents() {
    if (folder.empty()) return;
    if (DIR* directory = opendir(folder.c_str())) {
        const int descriptor = dirfd(directory);
        while (const dirent* entry = readdir(directory)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                unlinkat(descriptor, entry->d_name, 0);
            }
        }
        closedir(directory);
    }
    rmdir(folder.c_str());
}

extern "C" void remove_and_exit(int signal_number) {
    remove_folder_contents();
    _exit(128 + signal_number);
}

}  // namespace

const std::string& make_key_folder(const BenchKeys& keys) {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
        "/ri3zed-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("ri3zed_bench: mkdtemp");
        std::exit(EXIT_FAILURE);
    }
    folder = pattern;
    key_file = folder + "/Ri3zed.keys";
    std::atexit(remove_key_folder);
    struct sigaction action {};
    action.sa_handler = remove_and_exit;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    char text[key_file_text_capacity];
    const std::size_t size = key_file_text(keys, text);
    const int descriptor = open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool written =
        descriptor >= 0 && write(descriptor, text, size) == static_cast<ssize_t>(size);
    if (descriptor >= 0) close(descriptor);
    OPENSSL_cleanse(text, sizeof text);
    if (!written) {
        std::fprintf(stderr, "ri3zed_bench: cannot write the key file\n");
        std::exit(EXIT_FAILURE);
    }
    return folder;
}

const std::string& key_folder() { return folder; }
const std::string& key_file_path() { return key_file; }

void remove_key_folder() {
    remove_folder_contents();
    folder.clear();
}

}  // namespace ri3zed_bench
