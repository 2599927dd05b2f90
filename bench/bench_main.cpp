// The benchmark program: Ri3zed's five functions and its first key-file
// load, next to OpenSSL's bare DES primitive and the peers a user might pick
// instead, all in one run. Every implementation is first checked to produce
// Ri3zed's exact output, so all of them are timed doing the same job.
//
// Each benchmark takes one transform at one size through every
// implementation in turn (measure_round_robin), so that a warm-up or
// clock-frequency effect cannot favour one of them; scripts/bench also
// shuffles the repetitions of all benchmarks.
//
// The run records which processor class the library took this one for
// (processor_class.hpp), which scripts/bench also runs with extensions
// hidden from CPUID, and prints it on standard error. Besides Google
// Benchmark's flags it takes --implementations=NAME,... (the counters'
// names: Ri3zed, primitive, Botan, ...), the implementations to measure;
// Ri3zed is always among them, as every other is checked against it.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Ri3zed.h"
#include "bench_keys.hpp"
#include "implementation.hpp"
#include "processor_class.hpp"

namespace ri3zed_bench {
namespace {

BenchKeys keys;

constexpr std::int32_t buffer_sizes[] = {8, 64, 1024, 4096, 65536, 1 << 20};

std::vector<const Implementation*> every_implementation() {
    std::vector<const Implementation*> all{&ri3zed_implementation(),
                                           &openssl_primitive_implementation()};
#if defined(RI3ZED_BENCH_WITH_OPENSSL_EVP)
    all.push_back(&openssl_evp_implementation());
#endif
#if defined(RI3ZED_BENCH_WITH_NETTLE)
    all.push_back(&nettle_implementation());
#endif
#if defined(RI3ZED_BENCH_WITH_LIBGCRYPT)
    all.push_back(&libgcrypt_implementation());
#endif
#if defined(RI3ZED_BENCH_WITH_MBEDTLS)
    all.push_back(&mbedtls_implementation());
#endif
#if defined(RI3ZED_BENCH_WITH_BOTAN)
    all.push_back(&botan_implementation());
#endif
#if defined(RI3ZED_BENCH_WITH_CRYPTOPP)
    all.push_back(&cryptopp_implementation());
#endif
    return all;
}

// The implementations --implementations=NAME,... names, in the program's
// order, or all of them without the flag; Ri3zed first in any case. Exits
// on a name no implementation has.
std::vector<const Implementation*> implementations(const std::string& chosen) {
    std::vector<const Implementation*> all = every_implementation();
    if (chosen.empty()) return all;
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= chosen.size();) {
        const std::size_t end = std::min(chosen.find(',', start), chosen.size());
        names.push_back(chosen.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& name : names) {
        if (std::none_of(all.begin(), all.end(),
                         [&](const Implementation* with) { return name == with->name; })) {
            std::fprintf(stderr, "ri3zed_bench: --implementations: no implementation \"%s\"\n",
                         name.c_str());
            std::exit(EXIT_FAILURE);
        }
    }
    const Implementation* const ours = all.front();
    std::erase_if(all, [&](const Implementation* with) {
        return with != ours && std::find(names.begin(), names.end(), with->name) == names.end();
    });
    return all;
}

// Takes --implementations=... out of the arguments, before Google Benchmark
// reads them: the value, or an empty string without the flag.
std::string take_implementations_flag(int& argc, char** argv) {
    static constexpr char flag[] = "--implementations=";
    std::string chosen;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, sizeof flag - 1) == 0) {
            chosen = argv[i] + sizeof flag - 1;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return chosen;
}

// The four transforms, each as a call on one implementation.
struct Transform {
    const char* name;
    std::int32_t (*call)(const Implementation&, const unsigned char*, std::int32_t, unsigned char*);
};

const Transform transforms[] = {
    {"DesEnc",
     [](const Implementation& with, const unsigned char* input, std::int32_t length,
        unsigned char* output) {
         return with.des_encrypt(input, length, output, keys.single_key);
     }},
    {"DesDec",
     [](const Implementation& with, const unsigned char* input, std::int32_t length,
        unsigned char* output) {
         return with.des_decrypt(input, length, output, keys.single_key);
     }},
    {"ZuEnc",
     [](const Implementation& with, const unsigned char* input, std::int32_t length,
        unsigned char* output) { return with.ede_encrypt(input, length, output, keys.triple); }},
    {"ZuDec",
     [](const Implementation& with, const unsigned char* input, std::int32_t length,
        unsigned char* output) { return with.ede_decrypt(input, length, output, keys.triple); }},
};

std::vector<unsigned char> random_bytes(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    if (size > 0 && RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) {
        std::fprintf(stderr, "ri3zed_bench: RAND_bytes failed\n");
        std::exit(EXIT_FAILURE);
    }
    return bytes;
}

// Every implementation must give Ri3zed's bytes and length, over whole and
// partial blocks, or its timings would not be for the same job.
void check_same_output(const std::vector<const Implementation*>& all) {
    constexpr std::int32_t lengths[] = {1, 8, 13, 64, 1021};
    for (const std::int32_t length : lengths) {
        const std::vector<unsigned char> input = random_bytes(static_cast<std::size_t>(length));
        for (const Transform& transform : transforms) {
            std::vector<unsigned char> expected(static_cast<std::size_t>(output_length(length)));
            if (transform.call(*all.front(), input.data(), length, expected.data()) !=
                output_length(length)) {
                std::fprintf(stderr, "ri3zed_bench: Ri3zed's %s refused the call\n",
                             transform.name);
                std::exit(EXIT_FAILURE);
            }
            for (const Implementation* other : all) {
                // Room past the output so that a stray final block shows up.
                std::vector<unsigned char> got(expected.size() + block_size, 0xa5);
                const std::int32_t written =
                    transform.call(*other, input.data(), length, got.data());
                if (written != output_length(length) ||
                    std::memcmp(got.data(), expected.data(), expected.size()) != 0 ||
                    got.back() != 0xa5) {
                    std::fprintf(stderr,
                                 "ri3zed_bench: %s's %s differs from Ri3zed's (length %d)\n",
                                 other->name, transform.name, static_cast<int>(length));
                    std::exit(EXIT_FAILURE);
                }
            }
        }
    }
}

// All implementations of one transform at one size, measured in turn within
// every iteration: one batch of calls each (2 KiB of input, or one call for
// larger buffers), in a fresh random order each round. Every implementation
// thus runs under the same machine conditions (clock frequency, other work
// on the core or its sibling, cache state), and their ratios hold even where
// the machine's speed drifts between and within repetitions. Reports ns per
// call for each implementation as a counter named after it.
void measure_round_robin(benchmark::State& state, const Transform& transform,
                         const std::vector<const Implementation*>& all, std::int32_t size) {
    using clock = std::chrono::steady_clock;
    const std::vector<unsigned char> input = random_bytes(static_cast<std::size_t>(size));
    std::vector<unsigned char> output(static_cast<std::size_t>(output_length(size)));
    const std::int64_t calls_per_batch = std::max<std::int64_t>(1, 2048 / size);
    std::vector<clock::duration> spent(all.size(), clock::duration::zero());
    std::vector<std::size_t> order(all.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::minstd_rand shuffler(static_cast<std::minstd_rand::result_type>(size));
    std::int64_t calls = 0;
    for (auto _ : state) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (const std::size_t which : order) {
            const Implementation& with = *all[which];
            const clock::time_point start = clock::now();
            for (std::int64_t call = 0; call < calls_per_batch; ++call) {
                benchmark::DoNotOptimize(transform.call(with, input.data(), size, output.data()));
                benchmark::ClobberMemory();
            }
            spent[which] += clock::now() - start;
        }
        calls += calls_per_batch;
    }
    for (std::size_t which = 0; which < all.size(); ++which) {
        state.counters[all[which]->name] =
            std::chrono::duration<double, std::nano>(spent[which]).count() /
            static_cast<double>(calls);
    }
    state.counters["bytes"] = size;
}

void measure_get_index_key(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(GetIndexKey());
}

std::vector<char> read_whole_file(const char* path) {
    std::vector<char> bytes;
    if (FILE* file = std::fopen(path, "rb")) {
        char chunk[65536];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        std::fclose(file);
    }
    return bytes;
}

bool write_whole_file(const std::string& path, const std::vector<char>& bytes) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (descriptor < 0) return false;
    const bool written =
        write(descriptor, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(descriptor);
    return written;
}

// The cost of the first ZuEnc in a freshly loaded library: locating, reading
// and parsing the key file. Each iteration loads its own copy of the library
// under a new name (the loader hands back the loaded module for a name it
// already has), times only that first call, then unloads and deletes the
// copy. With beside_library the key file is found as Ri3zed.keys in the
// copy's folder; otherwise through RI3ZED_KEYS.
void measure_first_key_load(benchmark::State& state, bool beside_library) {
    const std::vector<char> library = read_whole_file(RI3ZED_BENCH_LIBRARY_FILE);
    if (library.empty()) {
        state.SkipWithError("cannot read the built library");
        return;
    }
    const std::string folder = key_folder();
    if (beside_library) unsetenv("RI3ZED_KEYS");
    const unsigned char input[block_size] = {};
    unsigned char output[block_size];
    static unsigned copy_number = 0;
    for (auto _ : state) {
        const std::string copy = folder + "/libRi3zed-" + std::to_string(copy_number++) + ".so";
        if (!write_whole_file(copy, library)) {
            state.SkipWithError("cannot copy the library");
            break;
        }
        void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        const auto first_call = handle != nullptr
                                    ? reinterpret_cast<decltype(&ZuEnc)>(dlsym(handle, "ZuEnc"))
                                    : nullptr;
        if (first_call == nullptr) {
            state.SkipWithError("cannot load the copied library");
            unlink(copy.c_str());
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t written = first_call(input, block_size, output, keys.triple.index);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        dlclose(handle);
        const bool still_loaded = dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
        unlink(copy.c_str());
        if (written != block_size) {
            state.SkipWithError("the first ZuEnc refused the call");
            break;
        }
        if (still_loaded) {
            state.SkipWithError("the library stayed loaded after dlclose");
            break;
        }
    }
    if (beside_library) setenv("RI3ZED_KEYS", key_file_path().c_str(), 1);
}

// The calls a host makes before its key file is deployed: ZuEnc refused for
// want of the file, on a copy of the library loaded for this, with
// RI3ZED_KEYS naming a file that does not exist while the benchmark runs.
// Next to it an 8-byte DesEnc, the cheapest call that does work; both in 1
// and 8 threads at once, as the throughput of all threads together
// (items_per_second), so that a lock or a shared write between the threads
// shows. scripts/bench runs these without pinning the process to one CPU.
decltype(&ZuEnc) refusing_zu_enc = nullptr;

void refuse_for_want_of_the_key_file(const benchmark::State&) {
    setenv("RI3ZED_KEYS", (key_folder() + "/not-deployed.keys").c_str(), 1);
    if (refusing_zu_enc != nullptr) return;
    const std::string copy = key_folder() + "/libRi3zed-refusing.so";
    if (!write_whole_file(copy, read_whole_file(RI3ZED_BENCH_LIBRARY_FILE))) return;
    if (void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        refusing_zu_enc = reinterpret_cast<decltype(&ZuEnc)>(dlsym(handle, "ZuEnc"));
    }
}

void deploy_the_key_file_again(const benchmark::State&) {
    setenv("RI3ZED_KEYS", key_file_path().c_str(), 1);
}

void measure_refused_call(benchmark::State& state) {
    if (refusing_zu_enc == nullptr) {
        state.SkipWithError("cannot load a copy of the library");
        return;
    }
    const unsigned char input[block_size] = {};
    unsigned char output[block_size];
    std::int32_t written = -1;
    for (auto _ : state) {
        written = refusing_zu_enc(input, block_size, output, keys.triple.index);
        benchmark::DoNotOptimize(written);
    }
    if (written != -1) state.SkipWithError("ZuEnc was not refused");
    state.SetItemsProcessed(state.iterations());
}

void measure_small_des_call(benchmark::State& state) {
    const unsigned char input[block_size] = {};
    unsigned char output[block_size];
    for (auto _ : state) {
        benchmark::DoNotOptimize(DesEnc(input, block_size, output, keys.single_key));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void register_benchmarks(const std::vector<const Implementation*>& all) {
    for (const Transform& transform : transforms) {
        for (const std::int32_t size : buffer_sizes) {
            const std::string name = std::string(transform.name) + "/" + std::to_string(size);
            benchmark::RegisterBenchmark(name.c_str(), measure_round_robin, transform, all, size);
        }
    }
    benchmark::RegisterBenchmark("GetIndexKey/Ri3zed", measure_get_index_key);
    benchmark::RegisterBenchmark("KeyFileLoad/Ri3zed/beside_library", measure_first_key_load, true)
        ->UseManualTime();
    benchmark::RegisterBenchmark("KeyFileLoad/Ri3zed/RI3ZED_KEYS", measure_first_key_load, false)
        ->UseManualTime();
    benchmark::RegisterBenchmark("Threads/RefusedZuEnc", measure_refused_call)
        ->Setup(refuse_for_want_of_the_key_file)
        ->Teardown(deploy_the_key_file_again)
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Threads/DesEnc8", measure_small_des_call)
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
}

const char* compiler() {
#if defined(__clang__)
    return "Clang " __clang_version__;
#elif defined(__GNUC__)
    return "GCC " __VERSION__;
#else
    return "unknown";
#endif
}

}  // namespace
}  // namespace ri3zed_bench

int main(int argc, char** argv) {
    using namespace ri3zed_bench;
    const std::string chosen = take_implementations_flag(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;

    // The key file must be in place before the first triple-DES call.
    draw_keys(keys);
    make_key_folder(keys);
    setenv("RI3ZED_KEYS", key_file_path().c_str(), 1);

    // What the library's own check sees, in this process and before any
    // call: the class every figure of the run belongs to.
    const ProcessorClass seen = processor_class();
    const char* const hidden = std::getenv("RI3ZED_HIDE_CPU");
    std::fprintf(stderr, "ri3zed_bench: the library's processor check sees %s: %s%s%s\n",
                 seen.features.c_str(), seen.title,
                 hidden != nullptr && *hidden != '\0' ? "; RI3ZED_HIDE_CPU=" : "",
                 hidden != nullptr ? hidden : "");

    const std::vector<const Implementation*> all = implementations(chosen);
    check_same_output(all);
    benchmark::AddCustomContext("ri3zed_bench.compiler", compiler());
    benchmark::AddCustomContext("ri3zed_bench.processor_class", seen.name);
    benchmark::AddCustomContext("ri3zed_bench.processor_class_title", seen.title);
    benchmark::AddCustomContext("ri3zed_bench.processor_features", seen.features);
    benchmark::AddCustomContext("ri3zed_bench.hidden_cpu_features",
                                hidden != nullptr ? hidden : "");
    for (const Implementation* with : all) {
        benchmark::AddCustomContext(std::string("ri3zed_bench.version.") + with->name,
                                    with->version);
    }
    register_benchmarks(all);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    wipe_keys(keys);
    remove_key_folder();
    return EXIT_SUCCESS;
}
