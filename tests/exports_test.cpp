// The built library as a host sees it: its dynamic symbol table, read from
// the file itself, and its functions found by name after dlopen.

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/fresh_library.hpp"
#include "support/hex.hpp"
#include "support/key_file_fixture.hpp"

namespace ri3zed::test {
namespace {

template <typename Header, typename Section, typename Symbol>
std::set<std::string> defined_dynamic_symbols(const std::string& image) {
    auto at = [&](std::size_t offset) { return image.data() + offset; };
    Header header;
    std::memcpy(&header, at(0), sizeof header);
    std::set<std::string> names;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Section section;
        std::memcpy(&section, at(header.e_shoff + i * header.e_shentsize), sizeof section);
        if (section.sh_type != SHT_DYNSYM) continue;
        Section strings;
        std::memcpy(&strings, at(header.e_shoff + section.sh_link * header.e_shentsize),
                    sizeof strings);
        for (std::size_t offset = sizeof(Symbol); offset < section.sh_size;
             offset += sizeof(Symbol)) {
            Symbol symbol;
            std::memcpy(&symbol, at(section.sh_offset + offset), sizeof symbol);
            // Imports, and the section symbols some linkers (ARM64's) put
            // in the table as locals, are not exports.
            if (symbol.st_shndx == SHN_UNDEF || (symbol.st_info >> 4) == STB_LOCAL) continue;
            names.insert(at(strings.sh_offset + symbol.st_name));
        }
    }
    return names;
}

std::set<std::string> exported_names(const std::filesystem::path& library) {
    std::ifstream file(library, std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(file), {}};
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) return {};
    return image[EI_CLASS] == ELFCLASS64
               ? defined_dynamic_symbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image)
               : defined_dynamic_symbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image);
}

TEST(Exports, TheLibraryExportsExactlyTheFiveFunctions) {
    EXPECT_EQ(exported_names(built_library_path()),
              (std::set<std::string>{"DesDec", "DesEnc", "GetIndexKey", "ZuDec", "ZuEnc"}));
}

TEST(Exports, AHostLoadsTheLibraryAndCallsItAtOnce) {
    ScratchFolder folder;
    FreshLibrary library(folder.path());
    EXPECT_EQ(library.find("ri3zed_internal_symbol_that_does_not_exist"), nullptr);
    // Right after loading, without any other call first.
    const std::int32_t index = library.get_index_key();
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 32);
    const Bytes key = from_hex("0123456789abcdef");
    const Bytes plain = from_hex("4e6f77206973207468652074696d6520666f7220616c6c20");
    Bytes cipher(plain.size());
    ASSERT_EQ(library.des_enc(plain.data(), 24, cipher.data(), key.data()), 24);
    EXPECT_EQ(to_hex(cipher), "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53");
    ASSERT_EQ(library.des_dec(cipher.data(), 24, cipher.data(), key.data()), 24);
    EXPECT_EQ(cipher, plain);
}

}  // namespace
}  // namespace ri3zed::test
