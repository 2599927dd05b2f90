#pragma once

#include "keys/key_file.hpp"

namespace ri3zed {

// The deployment's key material, read from the key file at the first call
// and fixed from then on. Returns null while no valid file has been read; a
// later call tries again, so a host that started before the file was
// deployed recovers without restarting. Safe to call from many threads: one
// of them reads the file while the others wait for its result.
const KeyMaterial* key_material() noexcept;

}  // namespace ri3zed
