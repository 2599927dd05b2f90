#pragma once

#include <cstdint>
#include <filesystem>

namespace ri3zed::test {

// A private copy of the built library, loaded the way a host loads it. Each
// copy has its own key store, so a test sees exactly what a freshly started
// host would: nothing read yet, and a Ri3zed.keys beside the copy is "the
// file beside the library".
class FreshLibrary {
public:
    using Transform = std::int32_t (*)(const unsigned char*, std::int32_t, unsigned char*,
                                       const unsigned char*);
    using IndexTransform = std::int32_t (*)(const unsigned char*, std::int32_t, unsigned char*,
                                            std::int32_t);
    using IndexPicker = std::int32_t (*)();

    // Copies the built library into folder and loads the copy.
    explicit FreshLibrary(const std::filesystem::path& folder);
    ~FreshLibrary();
    FreshLibrary(const FreshLibrary&) = delete;
    FreshLibrary& operator=(const FreshLibrary&) = delete;

    // Resolves an exported function by name; null when it is not exported.
    void* find(const char* name) const;

    Transform des_enc;
    Transform des_dec;
    IndexTransform zu_enc;
    IndexTransform zu_dec;
    IndexPicker get_index_key;

private:
    void* handle_;
};

// The path of the library as built.
std::filesystem::path built_library_path();

}  // namespace ri3zed::test
