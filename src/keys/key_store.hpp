#pragma once

#include "keys/key_file.hpp"
#include "transform/transforms.hpp"

namespace ri3zed {

// The deployment's triple-DES keys, prepared for the transforms: the index
// key table and the fixed second key, each in every form the transforms use.
// They are prepared once, when the key file is read, and only read from then
// on, so a call spends nothing on key set-up.
struct TripleDesKeys {
    PreparedKey index_keys[index_key_count];
    PreparedKey second_key;
};

// The keys read from the key file at the first call and fixed from then on.
// Returns null while no valid file has been read; a later call tries again,
// so a host that started before the file was deployed recovers without
// restarting. Safe to call from many threads: one of them reads the file
// while the others wait for its result.
const TripleDesKeys* triple_des_keys() noexcept;

}  // namespace ri3zed
