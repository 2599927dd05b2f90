// Ri3zed.dll in a Windows host's own process against OpenSSL's DES in the
// plainest loop that does the same job in that process: DesEnc against one
// key set-up per call and DES_ecb_encrypt per block, ZuEnc against two key
// set-ups per call and DES_ecb3_encrypt per block, the final partial block
// padded: bench/openssl_primitive.cpp, as the Linux benchmark has it. The
// DLL is the copy beside this program, loaded with LoadLibraryW as a host
// loads it; the loop runs on the static libcrypto this program links. The
// keys are bench_key_material.cpp's.
//
// A small timing harness of its own rather than Google Benchmark, which
// Debian does not ship for MinGW: QueryPerformanceCounter around a run of
// calls of about 20 ms, every contender timed once per repetition in an
// order that rotates from one repetition to the next, and the median over
// the repetitions, of the time per call and of the ratio of the DLL's call
// to the loop's within the same repetition (neighbours in time, so that
// drift in the machine's speed touches both alike).
//
// Before timing, each DLL call's output is checked against the loop's under
// the same keys; the key file ZuEnc needs is drawn afresh, named by
// RI3ZED_KEYS for the DLL's first ZuEnc call, which reads it, and removed
// right after that call.
//
// It first prints the processor class the library's own processor check
// takes this one for (bench/processor_class.hpp), as it sees it in this
// process: scripts/bench-windows runs it again with extensions hidden from
// CPUID, and labels each run's figures with the class printed, never with
// the class it asked for.
//
// Usage: ri3zed_dll_bench [REPETITIONS] (default 21). Exit status 1 when the
// DLL cannot be loaded, gives a wrong answer or the key file cannot be made.
#include <windows.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Ri3zed.h"
#include "bench_keys.hpp"
#include "implementation.hpp"
#include "processor_class.hpp"

namespace {

using KeyedTransform = decltype(&DesEnc);
using IndexedTransform = decltype(&ZuEnc);

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ri3zed_dll_bench: %s\n", what);
    std::exit(EXIT_FAILURE);
}

// The keys, drawn at start-up, never printed, wiped on the way out.
ri3zed_bench::BenchKeys keys;

void wipe_keys() { ri3zed_bench::wipe_keys(keys); }

// The key file in a folder of this run's own under the user's temporary
// folder: "NAME KEY" lines, 0 to 31, then second.
std::wstring key_folder;
std::wstring key_file;

void write_key_file() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD size = GetTempPathW(MAX_PATH + 1, temp);
    if (size == 0 || size > MAX_PATH) fail("no temporary folder");
    key_folder = std::wstring(temp, size) + L"ri3zed-dll-bench-" +
                 std::to_wstring(GetCurrentProcessId()) + L"\\";
    if (!CreateDirectoryW(key_folder.c_str(), nullptr)) fail("cannot make the key folder");
    key_file = key_folder + L"Ri3zed.keys";

    char text[ri3zed_bench::key_file_text_capacity];
    const auto text_size = static_cast<DWORD>(ri3zed_bench::key_file_text(keys, text));

    HANDLE file = CreateFileW(key_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok = file != INVALID_HANDLE_VALUE &&
                    WriteFile(file, text, text_size, &written, nullptr) && written == text_size;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    OPENSSL_cleanse(text, sizeof text);
    if (!ok) fail("cannot write the key file");
    SetEnvironmentVariableW(L"RI3ZED_KEYS", key_file.c_str());
}

void remove_key_file() {
    if (key_folder.empty()) return;
    DeleteFileW(key_file.c_str());
    RemoveDirectoryW(key_folder.c_str());
    key_folder.clear();
}

// OpenSSL's loop, as bench/openssl_primitive.cpp has it: the keys set up in
// every call.
const ri3zed_bench::Implementation& loop = ri3zed_bench::openssl_primitive_implementation();

// ---------------------------------------------------------------------------
// The clock.

double counter_seconds() {
    static const double period = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return 1.0 / static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * period;
}

// A run of calls: the time it takes, in seconds.
template <typename Call>
double time_calls(std::size_t calls, Call&& call) {
    const double start = counter_seconds();
    for (std::size_t i = 0; i < calls; ++i) call();
    return counter_seconds() - start;
}

constexpr double sample_seconds = 0.02;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Contender {
    std::string name;
    std::function<void()> call;
    std::size_t calls = 1;  // per sample, set so that a sample takes about sample_seconds
    std::vector<double> seconds_per_call;

    Contender(std::string contender_name, std::function<void()> contender_call)
        : name(std::move(contender_name)), call(std::move(contender_call)) {}
};

// Doubles the calls per sample until a sample takes sample_seconds, then
// sizes it to about that.
void calibrate(Contender& contender) {
    std::size_t calls = 1;
    double elapsed = 0;
    while ((elapsed = time_calls(calls, contender.call)) < sample_seconds / 4) calls *= 2;
    contender.calls = std::max<std::size_t>(
        1, static_cast<std::size_t>(static_cast<double>(calls) * sample_seconds / elapsed));
}

// "DesEnc 4 KiB": what a contender calls, and at what size. (Formatted, not
// concatenated: GCC 12 warns falsely on std::string's operator+ here.)
std::string contender_name(const char* call, std::size_t length) {
    char name[32];
    if (length >= (std::size_t{1} << 20)) {
        std::snprintf(name, sizeof name, "%s %u MiB", call, static_cast<unsigned>(length >> 20));
    } else if (length < 1024) {
        std::snprintf(name, sizeof name, "%s %u B", call, static_cast<unsigned>(length));
    } else {
        std::snprintf(name, sizeof name, "%s %u KiB", call, static_cast<unsigned>(length >> 10));
    }
    return name;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int repetitions = argc > 1 ? std::max(1, _wtoi(argv[1])) : 21;

    // Asked before the DLL's first call, as the DLL asks at its own.
    const ri3zed_bench::ProcessorClass seen = ri3zed_bench::processor_class();
    char hidden[64] = "";
    const DWORD hidden_size = GetEnvironmentVariableA("RI3ZED_HIDE_CPU", hidden, sizeof hidden);
    if (hidden_size >= sizeof hidden) hidden[0] = '\0';
    std::printf("processor class: %s: %s; the library's processor check sees %s%s%s\n", seen.name,
                seen.title, seen.features.c_str(), hidden[0] != '\0' ? "; RI3ZED_HIDE_CPU=" : "",
                hidden);

    wchar_t path[MAX_PATH * 4];
    const DWORD path_size = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring dll(path, path_size);
    dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"Ri3zed.dll";
    const HMODULE module = LoadLibraryW(dll.c_str());
    if (!module) fail("cannot load the Ri3zed.dll beside this program");
    const auto des_enc =
        reinterpret_cast<KeyedTransform>(reinterpret_cast<void*>(GetProcAddress(module, "DesEnc")));
    const auto zu_enc = reinterpret_cast<IndexedTransform>(
        reinterpret_cast<void*>(GetProcAddress(module, "ZuEnc")));
    if (!des_enc || !zu_enc) fail("Ri3zed.dll lacks DesEnc or ZuEnc");

    std::atexit(wipe_keys);
    ri3zed_bench::draw_keys(keys);
    write_key_file();

    const std::size_t lengths[] = {8, 64, 4096, std::size_t{1} << 20};
    const std::size_t largest = lengths[3];
    std::vector<unsigned char> input(largest);
    for (std::size_t i = 0; i < largest; ++i) {
        input[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
    }
    std::vector<unsigned char> output(largest);
    std::vector<unsigned char> expected(largest);

    // Every contender at every size, the DLL's after the loop it is measured
    // against; each DLL call checked against its loop first. The first ZuEnc
    // reads the key file, which is then no longer needed.
    std::vector<Contender> contenders;
    for (const std::size_t length : lengths) {
        const auto size = static_cast<std::int32_t>(length);
        loop.des_encrypt(input.data(), size, expected.data(), keys.single_key);
        if (des_enc(input.data(), size, output.data(), keys.single_key) != size ||
            std::memcmp(output.data(), expected.data(), length) != 0) {
            fail("DesEnc's output differs from OpenSSL's");
        }
        loop.ede_encrypt(input.data(), size, expected.data(), keys.triple);
        const std::int32_t result = zu_enc(input.data(), size, output.data(), keys.triple.index);
        remove_key_file();
        if (result != size || std::memcmp(output.data(), expected.data(), length) != 0) {
            fail("ZuEnc's output differs from OpenSSL's");
        }
        const unsigned char* in = input.data();
        unsigned char* out = output.data();
        contenders.emplace_back(contender_name("DES loop", length),
                                [=] { loop.des_encrypt(in, size, out, keys.single_key); });
        contenders.emplace_back(contender_name("DesEnc", length),
                                [=] { des_enc(in, size, out, keys.single_key); });
        contenders.emplace_back(contender_name("EDE loop", length),
                                [=] { loop.ede_encrypt(in, size, out, keys.triple); });
        contenders.emplace_back(contender_name("ZuEnc", length),
                                [=] { zu_enc(in, size, out, keys.triple.index); });
    }
    for (Contender& contender : contenders) calibrate(contender);

    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            Contender& contender =
                contenders[(turn + static_cast<std::size_t>(repetition)) % contenders.size()];
            contender.seconds_per_call.push_back(time_calls(contender.calls, contender.call) /
                                                 static_cast<double>(contender.calls));
        }
    }

    std::printf("%-14s %14s %14s %10s\n", "call", "us per call", "loop us", "x loop");
    for (std::size_t i = 0; i < contenders.size(); i += 2) {
        const Contender& loop = contenders[i];
        const Contender& dll_call = contenders[i + 1];
        // The ratio within each repetition: both were timed in the same turn
        // of the rotation, one after the other or a few contenders apart.
        std::vector<double> ratios;
        for (std::size_t r = 0; r < loop.seconds_per_call.size(); ++r) {
            ratios.push_back(dll_call.seconds_per_call[r] / loop.seconds_per_call[r]);
        }
        std::printf("%-14s %14.3f %14.3f %10.4f\n", dll_call.name.c_str(),
                    median(dll_call.seconds_per_call) * 1e6, median(loop.seconds_per_call) * 1e6,
                    median(ratios));
    }
    std::printf(
        "(medians of %d repetitions; x loop: the DLL's time per call over OpenSSL's loop's)\n",
        repetitions);
    FreeLibrary(module);
    return 0;
}
