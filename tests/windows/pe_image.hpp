#pragma once

// Reads a DLL's export and import tables from its file, the way a linker or
// a loader sees them, independently of the loader that LoadLibrary uses.

#include <cstdint>
#include <string>
#include <vector>

namespace ri3zed::windows_test {

struct NamedExport {
    std::string name;
    std::uint32_t ordinal;  // biased: the number a host passes to GetProcAddress
    std::uint32_t rva;      // where the function is, relative to the image base
};

struct PeImage {
    bool valid = false;         // a readable x86 or x86-64 DLL with an export directory
    std::uint16_t machine = 0;  // IMAGE_FILE_MACHINE_I386 or IMAGE_FILE_MACHINE_AMD64
    std::uint32_t ordinal_base = 0;
    std::uint32_t function_count = 0;  // slots in the export address table
    std::vector<NamedExport> exports;  // in the file's name order
    std::vector<std::string> imported_dlls;
};

PeImage read_pe_image(const wchar_t* path);

}  // namespace ri3zed::windows_test
