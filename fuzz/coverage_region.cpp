// Bounds of the fuzzer's inline coverage counters. This file is built without coverage
// instrumentation: an instrumented file that names these linker symbols itself makes the
// compiler rename its own references, and the counters are then never registered.
#include "fuzz/coverage_region.h"

extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

uint8_t* coverageBegin() { return __start___sancov_cntrs; }
uint8_t* coverageEnd() { return __stop___sancov_cntrs; }
