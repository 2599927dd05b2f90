#pragma once

#include <cstdint>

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

// How long a failed look for the key file stands: calls in that time are
// refused at once, without touching the disk or taking a lock.
inline constexpr std::uint64_t key_file_retry_milliseconds = 100;

// The keys read from the key file at the first call and fixed from then on.
// Returns null while no valid file has been read; a call made
// key_file_retry_milliseconds or more after a failed look tries again, so a
// host that started before the file was deployed recovers without
// restarting, and is not slowed down meanwhile. Safe to call from many
// threads: one of them reads the file. At the first read the others wait
// for its result; after a failed read, the refusal stands for the others
// while one reads again, and they are refused at once rather than wait.
// Safe across fork(): a child forked while another thread reads the file
// does not wait for that thread; its own call reads the file afresh.
const TripleDesKeys* triple_des_keys() noexcept;

}  // namespace ri3zed
