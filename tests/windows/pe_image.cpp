/*
 * Reads a DLL's machine type, named exports and imported DLL names straight from the file, without
 * loading it. The bytes are wrapped in a view that first needs the section table, because the
 * export and import tables are found by RVA and only the sections can turn those into file
 * offsets. The headers are therefore checked in file order before any directory is followed. A
 * read that falls outside the file or its sections ends the parse with a false result.
 */
#include "pe_image.hpp"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <utility>

namespace ri3zed::windows_test {
namespace {

// Gives an empty vector on any failure, which the caller then meets as a DOS header that cannot be
// read.
std::vector<unsigned char> read_whole_file(const wchar_t* path) {
    std::vector<unsigned char> bytes;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size{};
    // Empty files and those of 256 MiB or more are skipped; the upper bound also keeps the size
    // within ReadFile's DWORD count.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (1 << 28)) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
            got != bytes.size()) {
            bytes.clear();
        }
    }
    CloseHandle(file);
    return bytes;
}

// The file's bytes viewed through its section table: addresses in the PE
// headers are RVAs, which the loader would map, so each is translated to the
// file offset of the section that holds it. Every read is bounds-checked.
class ImageView {
public:
    explicit ImageView(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

    template <typename T>
    bool read_at_offset(std::size_t offset, T& value) const {
        // The offset is compared first so that the subtraction cannot wrap below zero.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof value) return false;
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        return true;
    }

    bool set_sections(std::size_t first_section, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            IMAGE_SECTION_HEADER section{};
            if (!read_at_offset(first_section + i * sizeof section, section)) return false;
            sections_.push_back(section);
        }
        return true;
    }

    // The file offset of rva, or false when no section holds it.
    bool offset_of(std::uint32_t rva, std::size_t& offset) const {
        for (const auto& section : sections_) {
            // The raw size is used because only those bytes exist in the file. With a section at
            // RVA 0x1000, raw size 0x200 and raw data at 0x400, RVA 0x1010 maps to offset 0x410,
            // while 0x1200 is not in it.
            const std::uint32_t start = section.VirtualAddress;
            const std::uint32_t size = section.SizeOfRawData;
            if (rva >= start && rva - start < size) {
                offset = section.PointerToRawData + (rva - start);
                return true;
            }
        }
        return false;
    }

    template <typename T>
    bool read_at_rva(std::uint32_t rva, T& value) const {
        std::size_t offset = 0;
        return offset_of(rva, offset) && read_at_offset(offset, value);
    }

    // Succeeds only if a terminating zero turns up within the file and the length limit, so the
    // longest accepted name has 255 characters. On failure text may hold a partial name.
    bool string_at_rva(std::uint32_t rva, std::string& text) const {
        std::size_t offset = 0;
        if (!offset_of(rva, offset)) return false;
        text.clear();
        for (; offset < bytes_.size() && text.size() < 256; ++offset) {
            if (bytes_[offset] == 0) return true;
            text.push_back(static_cast<char>(bytes_[offset]));
        }
        return false;
    }

private:
    std::vector<unsigned char> bytes_;
    std::vector<IMAGE_SECTION_HEADER> sections_;
};

// An image without an export directory fails here, whereas read_imports accepts a missing import
// directory.
bool read_exports(const ImageView& image, const IMAGE_DATA_DIRECTORY& directory, PeImage& pe) {
    IMAGE_EXPORT_DIRECTORY exports{};
    if (directory.VirtualAddress == 0 || !image.read_at_rva(directory.VirtualAddress, exports)) {
        return false;
    }
    pe.ordinal_base = exports.Base;
    pe.function_count = exports.NumberOfFunctions;
    // Names and name ordinals are parallel arrays; the 16-bit slot found at position i indexes the
    // function array. The public ordinal adds the base: slot 2 with base 1 is ordinal 3. Functions
    // exported by ordinal alone are counted in function_count but get no entry.
    for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
        DWORD name_rva = 0;
        WORD slot = 0;
        DWORD function_rva = 0;
        NamedExport entry;
        if (!image.read_at_rva(exports.AddressOfNames + i * 4, name_rva) ||
            !image.read_at_rva(exports.AddressOfNameOrdinals + i * 2, slot) ||
            !image.read_at_rva(exports.AddressOfFunctions + slot * 4u, function_rva) ||
            !image.string_at_rva(name_rva, entry.name)) {
            return false;
        }
        entry.ordinal = exports.Base + slot;
        entry.rva = function_rva;
        pe.exports.push_back(entry);
    }
    return true;
}

bool read_imports(const ImageView& image, const IMAGE_DATA_DIRECTORY& directory, PeImage& pe) {
    if (directory.VirtualAddress == 0) return true;  // imports nothing at all
    // The table carries no count that is used here, so the walk stops at the end marker or at the
    // first descriptor that cannot be read.
    for (std::uint32_t at = directory.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor{};
        if (!image.read_at_rva(at, descriptor)) return false;
        if (descriptor.Name == 0) return true;  // the all-zero entry ends the table
        std::string name;
        if (!image.string_at_rva(descriptor.Name, name)) return false;
        pe.imported_dlls.push_back(name);
    }
}

// The directories, from the optional header of a PE32 (32-bit) or PE32+
// (64-bit) image: the two differ in the size of some fields, and so in where
// the directories start.
template <typename OptionalHeader>
bool read_directories(const ImageView& image, std::size_t optional_header, PeImage& pe) {
    OptionalHeader header{};
    // The import entry has the higher index of the two used, so a count above it covers both.
    if (!image.read_at_offset(optional_header, header) ||
        header.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
        return false;
    }
    const auto* directories = header.DataDirectory;
    return read_exports(image, directories[IMAGE_DIRECTORY_ENTRY_EXPORT], pe) &&
           read_imports(image, directories[IMAGE_DIRECTORY_ENTRY_IMPORT], pe);
}

}  // namespace

// Callers should look at valid before the rest: machine is set ahead of the directories, and the
// lists may be partly filled when a later entry fails.
PeImage read_pe_image(const wchar_t* path) {
    PeImage pe;
    ImageView image(read_whole_file(path));
    IMAGE_DOS_HEADER dos{};
    if (!image.read_at_offset(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return pe;
    // The NT headers: the signature, the file header, then the optional
    // header, which begins with the magic number that tells PE32 from PE32+.
    const auto headers = static_cast<std::size_t>(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER file{};
    WORD magic = 0;
    // The optional header's magic is read from here before its layout is known. The section table
    // follows at the size the file header declares, which need not equal that of either structure.
    const std::size_t optional_header = headers + sizeof signature + sizeof file;
    if (!image.read_at_offset(headers, signature) || signature != IMAGE_NT_SIGNATURE ||
        !image.read_at_offset(headers + sizeof signature, file) ||
        (file.Characteristics & IMAGE_FILE_DLL) == 0 ||
        !image.read_at_offset(optional_header, magic) ||
        !image.set_sections(optional_header + file.SizeOfOptionalHeader, file.NumberOfSections)) {
        return pe;
    }
    pe.machine = file.Machine;
    // Machine and magic have to agree, as the magic decides which header layout is read; any other
    // pairing leaves valid as it was initialised.
    if (file.Machine == IMAGE_FILE_MACHINE_I386 && magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        pe.valid = read_directories<IMAGE_OPTIONAL_HEADER32>(image, optional_header, pe);
    } else if (file.Machine == IMAGE_FILE_MACHINE_AMD64 && magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        pe.valid = read_directories<IMAGE_OPTIONAL_HEADER64>(image, optional_header, pe);
    }
    return pe;
}

}  // namespace ri3zed::windows_test
