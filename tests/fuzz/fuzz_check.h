// Invariant checks for the fuzz targets: a broken invariant aborts with its reason, which
// libFuzzer reports as a crash and keeps as a reproducer.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, reason)                                                           \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "invariant broken at %s:%d: %s\n  (%s)\n", __FILE__, __LINE__, \
                         reason, #condition);                                                   \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)
