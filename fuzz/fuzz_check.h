// The one way a fuzz target reports a broken property: a message and an abort, which libFuzzer
// records as a crash together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define TALLOWBEE_FUZZ_CHECK(condition)                                          \
  do {                                                                           \
    if (!(condition)) {                                                          \
      std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", #condition,     \
                   __FILE__, __LINE__);                                          \
      std::abort();                                                              \
    }                                                                            \
  } while (false)
