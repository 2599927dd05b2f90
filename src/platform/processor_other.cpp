// Processors without x86's vector extensions: the engines run their portable
// variants.

#include "platform/processor.hpp"

namespace ri3zed {

ProcessorFeatures ask_processor_features() noexcept { return {}; }

}  // namespace ri3zed
