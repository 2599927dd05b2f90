// DES_set_odd_parity and DES_is_weak_key are deprecated with the rest of
// OpenSSL's low-level DES interface, and are exactly what is needed here.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "bench_keys.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/rand.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ri3zed_bench {
namespace {

std::string folder;
std::string key_file;

void draw_key(unsigned char* key) {
    auto* block = reinterpret_cast<DES_cblock*>(key);
    do {
        if (RAND_bytes(key, 8) != 1) {
            std::fprintf(stderr, "ri3zed_bench: RAND_bytes failed\n");
            std::exit(EXIT_FAILURE);
        }
        DES_set_odd_parity(block);
    } while (DES_is_weak_key(block) != 0);
}

void append_hex(char*& cursor, const unsigned char* key) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        *cursor++ = digits[key[i] >> 4];
        *cursor++ = digits[key[i] & 0x0f];
    }
}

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

void draw_keys(BenchKeys& keys) {
    draw_key(keys.single_key);
    for (auto& key : keys.index_keys) draw_key(key);
    keys.triple.index = 0;
    unsigned char* bundle = keys.triple.bundle;
    std::memcpy(bundle, keys.index_keys[keys.triple.index], 8);
    do {
        draw_key(bundle + 8);
    } while (std::memcmp(bundle, bundle + 8, 8) == 0);
    std::memcpy(bundle + 16, bundle, 8);
}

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

    // "NAME KEY" lines: 0 to 31, then second.
    char text[(index_key_count + 1) * 32];
    char* cursor = text;
    for (int entry = 0; entry < index_key_count; ++entry) {
        cursor += std::snprintf(cursor, 8, "%d ", entry);
        append_hex(cursor, keys.index_keys[entry]);
        *cursor++ = '\n';
    }
    std::memcpy(cursor, "second ", 7);
    cursor += 7;
    append_hex(cursor, keys.triple.second_key());
    *cursor++ = '\n';

    const auto size = static_cast<std::size_t>(cursor - text);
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

void wipe_keys(BenchKeys& keys) { OPENSSL_cleanse(&keys, sizeof keys); }

}  // namespace ri3zed_bench
