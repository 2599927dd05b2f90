// Ri3zed.dll as a Windows host uses it: loaded with LoadLibraryW, every
// function resolved by name and by ordinal, the export and import tables read
// back from the file, known answers for both pairs, the calls it refuses, and
// where it finds its key file, and how much of its caller's stack each call
// takes. Run as "windows_host_test GROUP" with GROUP one
// of the names in the table at the end; Ri3zed.dll is the copy beside this
// program. Exit status: the number of failed checks.
//
// The known answers and the refused calls are the rows that the Linux tests
// check too, from tests/support/des_vectors.hpp: public vectors (FIPS 81,
// NIST SP 800-17, SP 800-20, SP 800-67) and, where a standard gives none,
// OpenSSL's answers.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Ri3zed.h"
#include "check.hpp"
#include "file_writing.hpp"
#include "pe_image.hpp"
#include "stack_depth.hpp"
#include "support/des_vectors.hpp"

namespace ri3zed::windows_test {
namespace {

using Bytes = std::vector<unsigned char>;
// The header's own prototypes, calling convention included: this program is
// compiled in the convention of the DLL it tests.
using KeyedTransform = decltype(&DesEnc);
using IndexedTransform = decltype(&ZuEnc);
using IndexFunction = decltype(&GetIndexKey);

Bytes from_hex(const char* hex) {
    Bytes bytes;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (; hex[0] != '\0' && hex[1] != '\0'; hex += 2) {
        bytes.push_back(static_cast<unsigned char>(nibble(hex[0]) << 4 | nibble(hex[1])));
    }
    return bytes;
}

// times copies of bytes, one after another: in ECB, copies of a known answer
// encrypt to copies of its cipher text.
Bytes repeated(const Bytes& bytes, std::size_t times) {
    Bytes copies;
    for (std::size_t i = 0; i < times; ++i) copies.insert(copies.end(), bytes.begin(), bytes.end());
    return copies;
}

// Enough copies of a known answer of whole blocks that a call spans several
// batches of the bitsliced engine, whichever variant the processor runs.
constexpr std::size_t bulk_copies = 300;

// ---------------------------------------------------------------------------
// The files and folders the tests work in.

std::wstring folder_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring this_program_folder() {
    wchar_t path[MAX_PATH * 4];
    const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return folder_of(std::wstring(path, size));
}

// The DLL under test: the build copies it beside this program.
std::wstring built_dll() { return this_program_folder() + L"Ri3zed.dll"; }

// A folder of this run's own under the user's temporary folder.
std::wstring scratch_folder() {
    static const std::wstring folder = [] {
        wchar_t temp[MAX_PATH + 1];
        const DWORD size = GetTempPathW(MAX_PATH + 1, temp);
        std::wstring path = std::wstring(temp, size) + L"ri3zed-windows-test-" +
                            std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(path.c_str(), nullptr);
        return path;
    }();
    return folder;
}

std::wstring make_folder(const wchar_t* name) {
    std::wstring path = scratch_folder() + name + L"\\";
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(folder + name + L"\\");
            } else {
                DeleteFileW((folder + name).c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// ---------------------------------------------------------------------------
// The library as a host sees it: a module and five function pointers.

struct Library {
    HMODULE module = nullptr;
    KeyedTransform des_dec = nullptr;
    KeyedTransform des_enc = nullptr;
    IndexFunction get_index_key = nullptr;
    IndexedTransform zu_dec = nullptr;
    IndexedTransform zu_enc = nullptr;

    explicit operator bool() const {
        return module && des_dec && des_enc && get_index_key && zu_dec && zu_enc;
    }
};

template <typename Function>
Function resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Every module this run loaded, to be released before its files are removed.
std::vector<HMODULE> loaded_modules;

Library load_library(const std::wstring& path) {
    Library library;
    library.module = LoadLibraryW(path.c_str());
    if (!library.module) return library;
    loaded_modules.push_back(library.module);
    library.des_dec = resolve<KeyedTransform>(library.module, "DesDec");
    library.des_enc = resolve<KeyedTransform>(library.module, "DesEnc");
    library.get_index_key = resolve<IndexFunction>(library.module, "GetIndexKey");
    library.zu_dec = resolve<IndexedTransform>(library.module, "ZuDec");
    library.zu_enc = resolve<IndexedTransform>(library.module, "ZuEnc");
    return library;
}

// A private copy of the DLL in folder, loaded: a copy at another path is a
// separate module, so it reads its key file afresh at its first ZuEnc/ZuDec.
Library load_copy(const std::wstring& folder) {
    const std::wstring copy = folder + L"Ri3zed.dll";
    if (!CopyFileW(built_dll().c_str(), copy.c_str(), FALSE)) return Library{};
    return load_library(copy);
}

constexpr unsigned char canary = 0xA5;

// A transform's result, the output_size bytes it wrote, and whether the 8
// canary bytes just beyond them survived: run_into_fresh_output passes the
// call a fresh buffer with those canaries after the expected output.
struct Run {
    int32_t result = 0;
    Bytes output;
    bool beyond_untouched = false;
};

template <typename Call>
Run run_into_fresh_output(std::size_t output_size, Call&& call) {
    Bytes buffer(output_size + 8, canary);
    Run run;
    run.result = call(buffer.data());
    run.beyond_untouched = true;
    for (std::size_t i = output_size; i < buffer.size(); ++i) {
        run.beyond_untouched = run.beyond_untouched && buffer[i] == canary;
    }
    run.output.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(output_size));
    return run;
}

// ---------------------------------------------------------------------------
// Key files. Each holds the entries that some of the triple-DES known answers
// need, under its own second key; the other entries are fillers, distinct
// from every vector key, so a wrong entry or a wrong file gives a wrong answer
// rather than a lucky right one.

using ri3zed::test::triple_des_known_answers;
using ri3zed::test::TripleDesKnownAnswer;

struct KeyFileEntry {
    int32_t index;
    const char* key;
};

struct KeyFile {
    const char* second_key;
    std::vector<KeyFileEntry> entries;

    std::string text() const {
        std::string text = "# Ri3zed key file written by the Windows host tests\r\n";
        char line[64];
        for (int32_t index = 0; index < 32; ++index) {
            const char* key = nullptr;
            for (const KeyFileEntry& entry : entries) {
                if (entry.index == index) key = entry.key;
            }
            if (key != nullptr) {
                std::snprintf(line, sizeof line, "%d %s\r\n", static_cast<int>(index), key);
            } else {
                std::snprintf(line, sizeof line, "%d 5e5e5e5e5e5e5e%02x\r\n",
                              static_cast<int>(index), static_cast<unsigned>(index));
            }
            text += line;
        }
        text += std::string("second ") + second_key + "\r\n";
        return text;
    }

    // The index of the entry that is row's first key, when row's second key
    // is this file's; -1 when the file cannot give row's answer.
    int32_t index_for(const TripleDesKnownAnswer& row) const {
        if (std::strcmp(row.second_key, second_key) != 0) return -1;
        for (const KeyFileEntry& entry : entries) {
            if (std::strcmp(row.first_key, entry.key) == 0) return entry.index;
        }
        return -1;
    }
};

// NIST SP 800-67's example keys K1 and K2 as the two-key bundle (K1, K2, K1),
// at entry 7.
const KeyFile sp800_67_file = {"23456789abcdef01", {{7, "0123456789abcdef"}}};
// NIST SP 800-20's known-answer keys (all three keys 0101010101010101) at
// entry 0, and the other answers under that second key: an entry differing
// from it only in parity at 1, FIPS 81's key at 2.
const KeyFile sp800_20_file = {
    "0101010101010101",
    {{0, "0101010101010101"}, {1, "0000000000000000"}, {2, "0123456789abcdef"}}};

const std::string sp800_67_keys = sp800_67_file.text();
const std::string sp800_20_keys = sp800_20_file.text();

// A known answer and the index that gives it under one key file.
struct PlacedAnswer {
    const TripleDesKnownAnswer* row;
    int32_t index;
};

std::vector<PlacedAnswer> answers_under(const KeyFile& file) {
    std::vector<PlacedAnswer> answers;
    for (const TripleDesKnownAnswer& row : triple_des_known_answers) {
        const int32_t index = file.index_for(row);
        if (index >= 0) answers.push_back({&row, index});
    }
    return answers;
}

const std::vector<PlacedAnswer> sp800_67_answers = answers_under(sp800_67_file);
const std::vector<PlacedAnswer> sp800_20_answers = answers_under(sp800_20_file);

// Encrypts the answer's plaintext with ZuEnc; true when the cipher text is
// the answer's.
bool zu_enc_matches(const Library& library, const PlacedAnswer& answer) {
    const Bytes plain = from_hex(answer.row->plain);
    const Bytes cipher = from_hex(answer.row->cipher);
    const Run run = run_into_fresh_output(cipher.size(), [&](unsigned char* out) {
        return library.zu_enc(plain.data(), static_cast<int32_t>(plain.size()), out, answer.index);
    });
    return run.result == static_cast<int32_t>(cipher.size()) && run.output == cipher &&
           run.beyond_untouched;
}

// ---------------------------------------------------------------------------
// exports: the export table by name, by ordinal and from the file.

struct ExportRow {
    const char* name;
    WORD ordinal;
};

constexpr ExportRow expected_exports[] = {
    {"DesDec", 1}, {"DesEnc", 2}, {"GetIndexKey", 3}, {"ZuDec", 4}, {"ZuEnc", 5},
};

// The DLLs that come with every Windows: the DLL must need nothing else.
bool is_windows_system_dll(const std::string& name) {
    static const char* const system_dlls[] = {
        "kernel32.dll", "advapi32.dll", "user32.dll",   "ws2_32.dll", "crypt32.dll",
        "msvcrt.dll",   "bcrypt.dll",   "ucrtbase.dll", "ntdll.dll",  "gdi32.dll",
    };
    for (const char* system : system_dlls) {
        if (lstrcmpiA(name.c_str(), system) == 0) return true;
    }
    // The Universal CRT's API sets.
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str(), 11, "api-ms-win-", 11) ==
           CSTR_EQUAL;
}

void test_exports() {
    const Library library = load_library(built_dll());
    if (!check(static_cast<bool>(library),
               "LoadLibraryW loads Ri3zed.dll and finds all five names")) {
        return;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(library.module);
    const PeImage pe = read_pe_image(built_dll().c_str());
    // A 32-bit process loads only a 32-bit DLL, a 64-bit one only a 64-bit DLL.
    const WORD this_machine =
        sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
    check(pe.valid && pe.machine == this_machine,
          "the file is a DLL for this process's machine with readable export and import tables");
    check(pe.ordinal_base == 1 && pe.function_count == 5,
          "the export table has exactly five ordinals, 1 to 5");
    check(pe.exports.size() == 5, "the export table has exactly five names");

    for (std::size_t i = 0; i < std::size(expected_exports); ++i) {
        const ExportRow& row = expected_exports[i];
        const FARPROC by_name = GetProcAddress(library.module, row.name);
        const FARPROC by_ordinal = GetProcAddress(library.module, MAKEINTRESOURCEA(row.ordinal));
        check(by_name != nullptr && by_name == by_ordinal, row.name,
              "the same address by name and by its ordinal");
        const bool in_file = i < pe.exports.size() && pe.exports[i].name == row.name &&
                             pe.exports[i].ordinal == row.ordinal &&
                             base + pe.exports[i].rva == reinterpret_cast<std::uintptr_t>(by_name);
        check(in_file, row.name, "undecorated at its ordinal in the file's export table");
    }
    for (const std::string& imported : pe.imported_dlls) {
        std::printf("     imports %s\n", imported.c_str());
        check(is_windows_system_dll(imported), imported.c_str(), "a Windows system DLL");
    }
    check(!pe.imported_dlls.empty(), "the import table lists the DLLs it needs");
}

// ---------------------------------------------------------------------------
// known_answers: both pairs against the shared known answers.

using ri3zed::test::des_known_answers;
using ri3zed::test::DesKnownAnswer;

void test_known_answers() {
    const std::wstring folder = make_folder(L"known answers");
    if (!check(write_file(folder + L"Ri3zed.keys", sp800_67_keys), "key file written")) return;
    const Library library = load_copy(folder);
    if (!check(static_cast<bool>(library), "a copy of the DLL loads")) return;

    // The first call after loading, with no set-up call before it.
    {
        const DesKnownAnswer& row = des_known_answers[0];
        const Bytes key = from_hex(row.key);
        const Bytes plain = from_hex(row.plain);
        Bytes output(plain.size());
        check(library.des_enc(plain.data(), static_cast<int32_t>(plain.size()), output.data(),
                              key.data()) == 24 &&
                  output == from_hex(row.cipher),
              "DesEnc works as the very first call after loading");
        const int32_t index = library.get_index_key();
        check(index >= 0 && index <= 31, "GetIndexKey returns an index in 0..31");
    }

    for (const DesKnownAnswer& row : des_known_answers) {
        const Bytes key = from_hex(row.key);
        const Bytes plain = from_hex(row.plain);
        const Bytes cipher = from_hex(row.cipher);
        const auto length = static_cast<int32_t>(plain.size());
        const Run encrypted = run_into_fresh_output(cipher.size(), [&](unsigned char* out) {
            return library.des_enc(plain.data(), length, out, key.data());
        });
        check(encrypted.result == static_cast<int32_t>(cipher.size()) &&
                  encrypted.output == cipher && encrypted.beyond_untouched,
              row.source, "DesEnc");
        const Run decrypted = run_into_fresh_output(cipher.size(), [&](unsigned char* out) {
            return library.des_dec(cipher.data(), static_cast<int32_t>(cipher.size()), out,
                                   key.data());
        });
        Bytes padded = plain;
        padded.resize(cipher.size(), 0x00);
        check(decrypted.result == static_cast<int32_t>(cipher.size()) &&
                  decrypted.output == padded && decrypted.beyond_untouched,
              row.source, "DesDec");
        Bytes in_place = padded;
        check(library.des_enc(in_place.data(), static_cast<int32_t>(in_place.size()),
                              in_place.data(), key.data()) == static_cast<int32_t>(cipher.size()) &&
                  in_place == cipher,
              row.source, "DesEnc in place");
        if (plain.size() % 8 != 0) continue;
        // Many blocks at once: the bitsliced engine, both ways and in place.
        const Bytes bulk_plain = repeated(plain, bulk_copies);
        const Bytes bulk_cipher = repeated(cipher, bulk_copies);
        const Run bulk = run_into_fresh_output(bulk_cipher.size(), [&](unsigned char* out) {
            return library.des_enc(bulk_plain.data(), static_cast<int32_t>(bulk_plain.size()), out,
                                   key.data());
        });
        check(bulk.result == static_cast<int32_t>(bulk_cipher.size()) &&
                  bulk.output == bulk_cipher && bulk.beyond_untouched,
              row.source, "DesEnc on many copies");
        Bytes bulk_in_place = bulk_cipher;
        check(library.des_dec(bulk_in_place.data(), static_cast<int32_t>(bulk_in_place.size()),
                              bulk_in_place.data(),
                              key.data()) == static_cast<int32_t>(bulk_plain.size()) &&
                  bulk_in_place == bulk_plain,
              row.source, "DesDec in place on many copies");
    }

    // Every triple-DES answer under the key file that holds its keys, each
    // file read by a copy of the DLL of its own.
    const std::wstring sp800_20_folder = make_folder(L"known answers, SP 800-20 keys");
    if (!check(write_file(sp800_20_folder + L"Ri3zed.keys", sp800_20_keys),
               "SP 800-20 key file written")) {
        return;
    }
    const Library sp800_20_library = load_copy(sp800_20_folder);
    if (!check(static_cast<bool>(sp800_20_library), "a second copy of the DLL loads")) return;
    for (const TripleDesKnownAnswer& row : triple_des_known_answers) {
        const Library* reader = &library;
        int32_t index = sp800_67_file.index_for(row);
        if (index < 0) {
            reader = &sp800_20_library;
            index = sp800_20_file.index_for(row);
        }
        if (!check(index >= 0, row.source, "a key file of this test holds its keys")) continue;
        check(zu_enc_matches(*reader, {&row, index}), row.source, "ZuEnc");
        const Bytes cipher = from_hex(row.cipher);
        Bytes padded = from_hex(row.plain);
        padded.resize(cipher.size(), 0x20);
        const Run decrypted = run_into_fresh_output(cipher.size(), [&](unsigned char* out) {
            return reader->zu_dec(cipher.data(), static_cast<int32_t>(cipher.size()), out, index);
        });
        check(decrypted.result == static_cast<int32_t>(cipher.size()) &&
                  decrypted.output == padded && decrypted.beyond_untouched,
              row.source, "ZuDec");
        Bytes in_place = cipher;
        check(reader->zu_dec(in_place.data(), static_cast<int32_t>(in_place.size()),
                             in_place.data(), index) == static_cast<int32_t>(cipher.size()) &&
                  in_place == padded,
              row.source, "ZuDec in place");
        if (padded.size() != from_hex(row.plain).size()) continue;
        const Bytes bulk_plain = repeated(padded, bulk_copies);
        const Bytes bulk_cipher = repeated(cipher, bulk_copies);
        const Run bulk = run_into_fresh_output(bulk_cipher.size(), [&](unsigned char* out) {
            return reader->zu_enc(bulk_plain.data(), static_cast<int32_t>(bulk_plain.size()), out,
                                  index);
        });
        check(bulk.result == static_cast<int32_t>(bulk_cipher.size()) &&
                  bulk.output == bulk_cipher && bulk.beyond_untouched,
              row.source, "ZuEnc on many copies");
        Bytes bulk_in_place = bulk_cipher;
        check(reader->zu_dec(bulk_in_place.data(), static_cast<int32_t>(bulk_in_place.size()),
                             bulk_in_place.data(),
                             index) == static_cast<int32_t>(bulk_plain.size()) &&
                  bulk_in_place == bulk_plain,
              row.source, "ZuDec in place on many copies");
    }
    check(!zu_enc_matches(library, {sp800_67_answers[0].row, 8}),
          "ZuEnc under another index gives another answer");
}

// ---------------------------------------------------------------------------
// refusals: the calls the header says return -1, and that they write nothing:
// the shared tables, over the four functions as the Linux tests run them.

using ri3zed::test::index_refusal_lengths;
using ri3zed::test::null_key_cases;
using ri3zed::test::NullKeyCase;
using ri3zed::test::out_of_contract_calls;
using ri3zed::test::OutOfContractCall;
using ri3zed::test::overlap_cases;
using ri3zed::test::OverlapCase;
using ri3zed::test::refused_indices;
using ri3zed::test::RefusedIndex;
using ri3zed::test::zero_length_cases;
using ri3zed::test::ZeroLengthCase;

enum class Function { des_enc, des_dec, zu_enc, zu_dec };

struct NamedFunction {
    const char* name;
    Function function;
    bool keyed;  // DesEnc/DesDec take a key, ZuEnc/ZuDec an index
};

constexpr NamedFunction functions[] = {
    {"DesEnc", Function::des_enc, true},
    {"DesDec", Function::des_dec, true},
    {"ZuEnc", Function::zu_enc, false},
    {"ZuDec", Function::zu_dec, false},
};

int32_t call(const Library& library, Function function, const unsigned char* input, int32_t length,
             unsigned char* output, const unsigned char* key, int32_t index) {
    switch (function) {
        case Function::des_enc:
            return library.des_enc(input, length, output, key);
        case Function::des_dec:
            return library.des_dec(input, length, output, key);
        case Function::zu_enc:
            return library.zu_enc(input, length, output, index);
        case Function::zu_dec:
            return library.zu_dec(input, length, output, index);
    }
    return 0;
}

// One arena holds input and output, so that an overlap stays inside it and
// the check can see every byte a call might have written. The input starts
// 40 bytes in; a separate output is the arena's first 40 bytes.
struct Arena {
    Bytes bytes = Bytes(96, canary);
    unsigned char* input() { return bytes.data() + 40; }
    unsigned char* separate_output() { return bytes.data(); }
    bool untouched() const {
        for (const unsigned char byte : bytes) {
            if (byte != canary) return false;
        }
        return true;
    }
};

int32_t rounded_up(int32_t length) { return (length + 7) / 8 * 8; }

// A call's result against what was expected; a call that is refused, or has
// nothing to do, must leave the arena as it was.
void check_call(const NamedFunction& function, const char* what, int32_t result, int32_t expected,
                const Arena& arena) {
    const std::string name = std::string(function.name) + ", " + what;
    check(result == expected, name.c_str(),
          expected == -1  ? "returns -1"
          : expected == 0 ? "returns 0"
                          : "returns the output length");
    if (expected <= 0) check(arena.untouched(), name.c_str(), "writes nothing");
}

void test_refusals() {
    const std::wstring folder = make_folder(L"refusals");
    if (!check(write_file(folder + L"Ri3zed.keys", sp800_20_keys), "key file written")) return;
    const Library library = load_copy(folder);
    if (!check(static_cast<bool>(library), "a copy of the DLL loads")) return;

    const Bytes key = from_hex("0123456789abcdef");
    for (const NamedFunction& function : functions) {
        for (const OutOfContractCall& row : out_of_contract_calls) {
            Arena arena;
            const int32_t result = call(
                library, function.function, row.null_input ? nullptr : arena.input(), row.length,
                row.null_output ? nullptr : arena.separate_output(), key.data(), 0);
            check_call(function, row.what, result, -1, arena);
        }
        for (const OverlapCase& row : overlap_cases) {
            Arena arena;
            const int32_t result = call(library, function.function, arena.input(), row.length,
                                        arena.input() + row.output_offset, key.data(), 0);
            check_call(function, row.what, result, row.refused ? -1 : rounded_up(row.length),
                       arena);
        }
        for (const ZeroLengthCase& row : zero_length_cases) {
            Arena arena;
            const int32_t result =
                call(library, function.function, row.null_input ? nullptr : arena.input(), 0,
                     row.null_output ? nullptr : arena.separate_output(), key.data(), 0);
            check_call(function, (std::string("length 0, ") + row.what).c_str(), result, 0, arena);
        }
        if (function.keyed) {
            for (const NullKeyCase& row : null_key_cases) {
                Arena arena;
                const int32_t result = call(
                    library, function.function, row.null_buffers ? nullptr : arena.input(),
                    row.length, row.null_buffers ? nullptr : arena.separate_output(), nullptr, 0);
                check_call(function, row.what, result, row.result, arena);
            }
        } else {
            for (const RefusedIndex& row : refused_indices) {
                for (const int32_t length : index_refusal_lengths) {
                    Arena arena;
                    const int32_t result = call(library, function.function, arena.input(), length,
                                                arena.separate_output(), nullptr, row.index);
                    const std::string what =
                        std::string(row.what) + ", length " + std::to_string(length);
                    check_call(function, what.c_str(), result, -1, arena);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// key_setting: which key file the DLL reads, on Windows paths.

enum class Variable { unset, empty, names_file, names_missing_file, names_folder };
enum class Expect { sp800_67_answers, sp800_20_answers, refused };

struct KeySettingRow {
    const char* name;
    const wchar_t* dll_folder;  // under the scratch folder
    const std::string* beside;  // Ri3zed.keys beside the DLL, or none
    Variable variable;
    const std::string* named;  // the file RI3ZED_KEYS names, for names_file
    Expect expect;
};

// Non-ASCII folder and file names, outside any single ANSI code page: the
// DLL must use the wide-character API for the variable, its module path and
// the file.
const wchar_t non_ascii_folder[] = L"cl\u00e9s \u65e5\u672c \u0434\u043b\u044f";
const wchar_t non_ascii_file[] = L"\u00fcber \u03ba\u03bb\u03b5\u03b9\u03b4\u03b9\u03ac.keys";

const KeySettingRow key_setting_rows[] = {
    {"variable unset: Ri3zed.keys beside the DLL", L"beside", &sp800_67_keys, Variable::unset,
     nullptr, Expect::sp800_67_answers},
    {"variable unset: Ri3zed.keys beside a DLL in a non-ASCII folder", non_ascii_folder,
     &sp800_20_keys, Variable::unset, nullptr, Expect::sp800_20_answers},
    {"variable empty: Ri3zed.keys beside the DLL", L"empty variable", &sp800_67_keys,
     Variable::empty, nullptr, Expect::sp800_67_answers},
    {"variable names a file with a non-ASCII path, over the file beside the DLL", L"named",
     &sp800_67_keys, Variable::names_file, &sp800_20_keys, Expect::sp800_20_answers},
    {"variable names a missing file: no fallback to the file beside the DLL", L"named missing",
     &sp800_67_keys, Variable::names_missing_file, nullptr, Expect::refused},
    {"variable names a folder", L"named folder", nullptr, Variable::names_folder, nullptr,
     Expect::refused},
    {"variable unset and no file beside the DLL", L"no keys", nullptr, Variable::unset, nullptr,
     Expect::refused},
};

void set_key_variable(const KeySettingRow& row) {
    const std::wstring named_folder = make_folder(non_ascii_folder);
    switch (row.variable) {
        case Variable::unset:
            SetEnvironmentVariableW(L"RI3ZED_KEYS", nullptr);
            break;
        case Variable::empty:
            SetEnvironmentVariableW(L"RI3ZED_KEYS", L"");
            break;
        case Variable::names_file: {
            const std::wstring path = named_folder + non_ascii_file;
            check(write_file(path, *row.named), row.name, "named key file written");
            SetEnvironmentVariableW(L"RI3ZED_KEYS", path.c_str());
            break;
        }
        case Variable::names_missing_file:
            SetEnvironmentVariableW(L"RI3ZED_KEYS", (named_folder + L"missing.keys").c_str());
            break;
        case Variable::names_folder:
            SetEnvironmentVariableW(L"RI3ZED_KEYS", named_folder.c_str());
            break;
    }
}

void test_key_setting() {
    for (const KeySettingRow& row : key_setting_rows) {
        const std::wstring folder = make_folder(row.dll_folder);
        if (row.beside)
            check(write_file(folder + L"Ri3zed.keys", *row.beside), row.name, "key file written");
        set_key_variable(row);
        const Library library = load_copy(folder);
        if (!check(static_cast<bool>(library), row.name, "a copy of the DLL loads")) continue;
        switch (row.expect) {
            case Expect::sp800_67_answers:
                for (const auto& answer : sp800_67_answers) {
                    check(zu_enc_matches(library, answer), row.name, answer.row->source);
                }
                break;
            case Expect::sp800_20_answers:
                for (const auto& answer : sp800_20_answers) {
                    check(zu_enc_matches(library, answer), row.name, answer.row->source);
                }
                break;
            case Expect::refused: {
                const Bytes plain(16, 0x41);
                Bytes output(16, canary);
                check(library.zu_enc(plain.data(), 16, output.data(), 0) == -1 &&
                          output == Bytes(16, canary),
                      row.name, "ZuEnc returns -1 and writes nothing");
                break;
            }
        }
    }
    SetEnvironmentVariableW(L"RI3ZED_KEYS", nullptr);

    // A host that starts before the key file is deployed recovers once it is.
    const std::wstring folder = make_folder(L"deployed later");
    const Library library = load_copy(folder);
    if (!check(static_cast<bool>(library), "deployed later: a copy of the DLL loads")) return;
    check(!zu_enc_matches(library, sp800_67_answers[0]), "deployed later: refused before");
    check(write_file(folder + L"Ri3zed.keys", sp800_67_keys), "deployed later: key file written");
    // A failed read stands for 100 ms before a call looks again.
    Sleep(150);
    check(zu_enc_matches(library, sp800_67_answers[0]), "deployed later: works after");
}

// ---------------------------------------------------------------------------
// threads: concurrent first calls share the one read of the key file.

struct ThreadWork {
    const Library* library;
    HANDLE start;
    bool matched;
};

DWORD WINAPI encrypt_after_start(void* argument) {
    auto* work = static_cast<ThreadWork*>(argument);
    WaitForSingleObject(work->start, INFINITE);
    bool matched = true;
    for (int round = 0; round < 200; ++round) {
        matched = matched && zu_enc_matches(*work->library, sp800_67_answers[round % 2]);
    }
    work->matched = matched;
    return 0;
}

void test_threads() {
    const std::wstring folder = make_folder(L"threads");
    if (!check(write_file(folder + L"Ri3zed.keys", sp800_67_keys), "key file written")) return;
    const Library library = load_copy(folder);
    if (!check(static_cast<bool>(library), "a copy of the DLL loads")) return;

    constexpr int thread_count = 8;
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ThreadWork work[thread_count];
    HANDLE threads[thread_count];
    for (int i = 0; i < thread_count; ++i) {
        work[i] = ThreadWork{&library, start, false};
        threads[i] = CreateThread(nullptr, 0, encrypt_after_start, &work[i], 0, nullptr);
    }
    SetEvent(start);  // every thread's first ZuEnc races for the key file
    WaitForMultipleObjects(thread_count, threads, TRUE, INFINITE);
    bool all_matched = true;
    for (int i = 0; i < thread_count; ++i) {
        all_matched = all_matched && work[i].matched;
        CloseHandle(threads[i]);
    }
    CloseHandle(start);
    check(all_matched, "eight threads whose first calls race get the known answers");
}

// ---------------------------------------------------------------------------
// stack_depth: the most of the calling thread's stack each call takes, held
// to the header's figures: a transform of up to RI3ZED_SHORT_CALL_LENGTH
// bytes, GetIndexKey and the first call of a freshly loaded copy within
// RI3ZED_SHORT_CALL_STACK_BYTES but a first ZuEnc or ZuDec, which reads the
// key file, within RI3ZED_KEY_READ_STACK_BYTES, and any call within
// RI3ZED_CALL_STACK_BYTES.
// Each call runs on a thread of its own whose stack is painted first
// (stack_depth.hpp); the deepest call of each kind is printed at the end.

// Every count of blocks a short call may have, with a final partial block
// and without; then lengths past a short call: the first blocks after it, a
// batch of each bitsliced width and some, and bulk.
std::vector<int32_t> depth_lengths() {
    std::vector<int32_t> lengths{0};
    for (int32_t blocks = 1; blocks * 8 <= RI3ZED_SHORT_CALL_LENGTH; ++blocks) {
        lengths.push_back(blocks * 8 - 3);
        lengths.push_back(blocks * 8);
    }
    for (const int32_t length : {65, 72, 200, 517, 1032, 2051, 4104, 16389, (1 << 20) + 3}) {
        lengths.push_back(length);
    }
    return lengths;
}

constexpr std::size_t depth_buffer_size = (1 << 20) + 8;

// A throwaway key for the single-DES calls.
constexpr unsigned char depth_key[8] = {0x3b, 0x9f, 0x04, 0xc8, 0x6e, 0x12, 0xd7, 0xa5};
// The entry of sp800_67_file that the triple-DES calls use.
constexpr int32_t depth_index = 7;

// The deepest call of one kind so far, and the figure each call of that kind
// is held to.
struct DeepestCall {
    const char* kind;
    std::size_t limit;
    std::size_t depth = 0;
    std::string call;
};

void check_depth(DeepestCall& kind, const std::string& call,
                 const std::optional<std::size_t>& depth) {
    const std::string aspect =
        depth ? std::to_string(*depth) + " bytes of stack, at most " + std::to_string(kind.limit)
              : std::string("not measured: no thread with a committed stack");
    check(depth && *depth <= kind.limit, call.c_str(), aspect.c_str());
    if (depth && *depth >= kind.depth) {
        kind.depth = *depth;
        kind.call = call;
    }
}

// A copy of the DLL of its own, in a folder named for what it is used for
// with the key file beside it, none of whose functions has been called yet.
Library fresh_copy_for_depth(const std::string& use) {
    const std::string name = "stack depth, " + use;
    const std::wstring folder = make_folder(std::wstring(name.begin(), name.end()).c_str());
    if (!check(write_file(folder + L"Ri3zed.keys", sp800_67_keys), name.c_str(),
               "key file written")) {
        return Library{};
    }
    const Library library = load_copy(folder);
    check(static_cast<bool>(library), name.c_str(), "a fresh copy of the DLL loads");
    return library;
}

void test_stack_depth() {
    DeepestCall short_calls{"transform of up to 64 bytes", RI3ZED_SHORT_CALL_STACK_BYTES, 0, {}};
    DeepestCall long_calls{"longer transform", RI3ZED_CALL_STACK_BYTES, 0, {}};
    DeepestCall index_calls{"GetIndexKey", RI3ZED_SHORT_CALL_STACK_BYTES, 0, {}};
    DeepestCall first_calls{"first call of a fresh copy", RI3ZED_SHORT_CALL_STACK_BYTES, 0, {}};
    DeepestCall key_reads{
        "first ZuEnc or ZuDec, which reads the key file", RI3ZED_KEY_READ_STACK_BYTES, 0, {}};
    const Bytes input(depth_buffer_size, 0x42);
    Bytes output(depth_buffer_size);

    // Every function at every length, each called once beforehand, so that
    // the measured call does only what every later call does.
    const Library library = fresh_copy_for_depth("calls");
    if (!library) return;
    bool all_returned = true;
    for (const NamedFunction& function : functions) {
        for (const int32_t length : depth_lengths()) {
            int32_t result = 0;
            const auto transform = [&] {
                result = call(library, function.function, input.data(), length, output.data(),
                              depth_key, depth_index);
            };
            transform();
            const std::optional<std::size_t> depth = stack_depth(transform);
            all_returned = all_returned && result == rounded_up(length);
            check_depth(length <= RI3ZED_SHORT_CALL_LENGTH ? short_calls : long_calls,
                        std::string(function.name) + ", " + std::to_string(length) + " bytes",
                        depth);
        }
    }
    check(all_returned, "every measured transform returns its output length");
    int32_t index = -1;
    const auto pick = [&] { index = library.get_index_key(); };
    pick();
    check_depth(index_calls, "GetIndexKey", stack_depth(pick));
    check(index >= 0 && index <= 31, "GetIndexKey returns an index in 0..31");

    // The first call of each function, of a short call's longest length, in
    // a copy of its own: ZuEnc and ZuDec read the key file and prepare its
    // keys on the caller's thread, and any first call does the copy's
    // one-time work.
    for (const NamedFunction& function : functions) {
        const Library fresh = fresh_copy_for_depth(std::string("first ") + function.name);
        if (!fresh) continue;
        int32_t result = 0;
        const auto first = [&] {
            result = call(fresh, function.function, input.data(), RI3ZED_SHORT_CALL_LENGTH,
                          output.data(), depth_key, depth_index);
        };
        const std::optional<std::size_t> depth = stack_depth(first);
        check(result == RI3ZED_SHORT_CALL_LENGTH, function.name,
              "the first call returns its output length");
        const bool reads_the_key_file = std::string(function.name).rfind("Zu", 0) == 0;
        check_depth(reads_the_key_file ? key_reads : first_calls,
                    std::string("first ") + function.name + ", " +
                        std::to_string(RI3ZED_SHORT_CALL_LENGTH) + " bytes",
                    depth);
    }
    const Library fresh = fresh_copy_for_depth("first GetIndexKey");
    if (fresh) {
        index = -1;
        const auto first_pick = [&] { index = fresh.get_index_key(); };
        check_depth(first_calls, "first GetIndexKey", stack_depth(first_pick));
        check(index >= 0 && index <= 31, "the first GetIndexKey returns an index in 0..31");
    }

    for (const DeepestCall* kind :
         {&short_calls, &long_calls, &index_calls, &first_calls, &key_reads}) {
        std::printf("     deepest %s: %s bytes of at most %s (%s)\n", kind->kind,
                    std::to_string(kind->depth).c_str(), std::to_string(kind->limit).c_str(),
                    kind->call.c_str());
    }
}

struct Group {
    const wchar_t* name;
    void (*run)();
};

constexpr Group groups[] = {
    {L"exports", test_exports},   {L"known_answers", test_known_answers},
    {L"refusals", test_refusals}, {L"key_setting", test_key_setting},
    {L"threads", test_threads},   {L"stack_depth", test_stack_depth},
};

}  // namespace
}  // namespace ri3zed::windows_test

int wmain(int argc, wchar_t** argv) {
    using namespace ri3zed::windows_test;  // NOLINT(google-build-using-namespace)
    // A missing DLL dependency must fail the test, not open a dialog box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // Every group starts without the variable (Wine passes on the Unix
    // environment), so the key file is the one each group puts in place.
    SetEnvironmentVariableW(L"RI3ZED_KEYS", nullptr);
    bool ran = false;
    for (const Group& group : groups) {
        if (argc == 2 && std::wcscmp(argv[1], group.name) == 0) {
            group.run();
            ran = true;
        }
    }
    if (!ran) {
        std::fprintf(stderr,
                     "usage: windows_host_test "
                     "exports|known_answers|refusals|key_setting|threads|stack_depth\n");
        return 2;
    }
    // The copies' files can be removed only once no module maps them.
    for (HMODULE module : loaded_modules) FreeLibrary(module);
    remove_tree(scratch_folder());
    return failures;
}
