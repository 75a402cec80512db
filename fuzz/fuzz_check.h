#pragma once

#include <cstdio>
#include <cstdlib>

// A property that fails ends the run at once, with the reason; libFuzzer then
// keeps the input that broke it.
#define FUZZ_CHECK(condition, reason)                                                       \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            std::fprintf(stderr, "property broken: %s (%s)\n", reason, #condition);        \
            std::abort();                                                                   \
        }                                                                                   \
    } while (false)
