// The inline coverage counters of the running executable, as one byte range.
#pragma once

#include <cstdint>

uint8_t* coverageBegin();  // first counter
uint8_t* coverageEnd();    // one past the last counter
