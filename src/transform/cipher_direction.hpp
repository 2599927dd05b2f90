#pragma once

namespace ri3zed {

enum class CipherDirection { encrypt, decrypt };

}  // namespace ri3zed
