#include "fresh_library.hpp"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace ri3zed::test {

std::filesystem::path built_library_path() { return RI3ZED_LIBRARY_PATH; }

FreshLibrary::FreshLibrary(const std::filesystem::path& folder) {
    const std::filesystem::path copy = folder / built_library_path().filename();
    std::filesystem::copy_file(built_library_path(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    // The copy stays mapped after dlclose: LeakSanitizer walks the threads'
    // TLS at exit and faults on the TLS of an unmapped module. Every copy has
    // its own path, so each one is still loaded afresh.
    handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    des_enc = reinterpret_cast<Transform>(find("DesEnc"));
    des_dec = reinterpret_cast<Transform>(find("DesDec"));
    zu_enc = reinterpret_cast<IndexTransform>(find("ZuEnc"));
    zu_dec = reinterpret_cast<IndexTransform>(find("ZuDec"));
    get_index_key = reinterpret_cast<IndexPicker>(find("GetIndexKey"));
    if (!des_enc || !des_dec || !zu_enc || !zu_dec || !get_index_key) {
        throw std::runtime_error("the library does not export all five functions");
    }
}

FreshLibrary::~FreshLibrary() { dlclose(handle_); }

void* FreshLibrary::find(const char* name) const { return dlsym(handle_, name); }

}  // namespace ri3zed::test
