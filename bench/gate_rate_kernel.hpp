#pragma once

// The kernel behind gate_rate.hpp, written once over a word type. Only the
// gate_rate_<variant>.cpp files include it, each built for its own
// instruction set; everything here has internal linkage, so no file's
// instance stands in for another's.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace ri3zed_bench {
namespace {

constexpr int gate_steps = 32;

// Every chain takes one gate, in the order of the chains: Chains operations
// that do not wait on one another. keep() hides each result behind an empty
// volatile asm statement that holds it in a register of the word's kind, so
// the compiler neither merges gates nor drops them, and leaves nothing but
// the gates in the loop.
template <typename Word, typename Gate, typename Keep, std::size_t... Chain>
inline void gate_every_chain(Word* chains, Word a, Word b, Gate gate, Keep keep,
                             std::index_sequence<Chain...>) noexcept {
    ((chains[Chain] = gate(chains[Chain], a, b), keep(chains[Chain])), ...);
}

// gate_steps gates on every chain, first_gate then second_gate in turn,
// written out in full so that no loop counter shares the processor with
// them.
template <typename Word, typename FirstGate, typename SecondGate, typename Keep,
          std::size_t... Chain, std::size_t... Pair>
inline void gate_round(Word* chains, Word a, Word b, FirstGate first_gate, SecondGate second_gate,
                       Keep keep, std::index_sequence<Chain...> every_chain,
                       std::index_sequence<Pair...>) noexcept {
    ((gate_every_chain(chains, a, b, first_gate, keep, every_chain),
      gate_every_chain(chains, a, b, second_gate, keep, every_chain), static_cast<void>(Pair)),
     ...);
}

// rounds rounds of gate_steps gates on each of Chains chains, alternating
// first_gate and second_gate; returns how many gates that was. A round is
// long enough that the chains' trip through memory between rounds, where
// the compiler puts it, costs nothing against the gates.
template <std::size_t Chains, typename Word, typename FirstGate, typename SecondGate, typename Keep>
std::uint64_t independent_gates(std::uint64_t rounds, Word seed, FirstGate first_gate,
                                SecondGate second_gate, Keep keep) noexcept {
    Word chains[Chains];
    for (std::size_t chain = 0; chain < Chains; ++chain) {
        chains[chain] = seed ^ static_cast<std::uint64_t>(chain);
        keep(chains[chain]);
    }
    Word a = seed ^ 0x5555555555555555u;
    Word b = seed ^ 0x3333333333333333u;
    keep(a);
    keep(b);
    for (std::uint64_t round = 0; round < rounds; ++round) {
        gate_round(chains, a, b, first_gate, second_gate, keep, std::make_index_sequence<Chains>{},
                   std::make_index_sequence<gate_steps / 2>{});
    }
    return rounds * gate_steps * Chains;
}

// The two-input gates of the AND/OR/XOR circuits.
template <typename Word>
inline Word and_gate(Word chain, Word a, Word) noexcept {
    return chain & a;
}

template <typename Word>
inline Word xor_gate(Word chain, Word, Word b) noexcept {
    return chain ^ b;
}

// Holds word in a register of its kind (general for 64 bits, vector beyond,
// of the AVX-512 set for 512 bits) at this point of the program.
template <typename Word>
inline void keep_in_register(Word& word) noexcept {
    if constexpr (sizeof(Word) == sizeof(std::uint64_t)) {
        asm volatile("" : "+r"(word));
    }
#if defined(__x86_64__) || defined(__i386__)
    else if constexpr (sizeof(Word) == 64) {
        asm volatile("" : "+v"(word));
    } else {
        asm volatile("" : "+x"(word));
    }
#endif
}

// ANDs and XORs in turn on Chains chains of Word.
template <std::size_t Chains, typename Word>
std::uint64_t and_xor_gates(std::uint64_t rounds) noexcept {
    return independent_gates<Chains>(rounds, Word{} ^ rounds, and_gate<Word>, xor_gate<Word>,
                                     keep_in_register<Word>);
}

}  // namespace
}  // namespace ri3zed_bench
