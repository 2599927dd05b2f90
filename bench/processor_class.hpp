#pragma once

// Which class of processor the library takes this one for: the answer of
// the library's own feature check (platform/processor_x86.cpp), run in the
// benchmark's process, where a preloaded bench/cpu_features_hidden.c may have
// hidden extensions from CPUID. The benchmarks record it beside their
// figures, so that a figure is labelled with the engines that made it and
// never with the class a run asked for.

#include <string>

namespace ri3zed_bench {

struct ProcessorClass {
    // "avx512-vbmi-gfni", "avx512", "avx2", "sse2" or "baseline": the
    // extensions that choose the library's engines.
    const char* name;
    // What the class is, for a heading.
    const char* title;
    // Each feature the check looked at, with yes or no: "SSE2 yes, AVX2 yes, ...".
    std::string features;
};

ProcessorClass processor_class();

}  // namespace ri3zed_bench
