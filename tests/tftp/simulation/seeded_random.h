// A small random source of the simulation's own, so that a seed names the same run on every
// platform and with every standard library (the library's distributions differ between them).
#pragma once

#include <cstdint>

class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}

    // splitmix64: every seed, 0 included, gives a full-period sequence.
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
    bool PerMille(int chance) { return chance > 0 && Below(1000) < static_cast<uint64_t>(chance); }

private:
    uint64_t state_;
};
