// Numbered fatal errors and warnings, and the guard that turns exhausted memory into error 2.
#pragma once

#include <cstddef>
#include <cstdint>

// Prints "Error %d: ..." on standard error and ends the process with the code as status.
[[noreturn]] void error_message(int code);

// Prints "Warning %d: ..." on standard error and returns.
void warning_message(int code);

// Ends through error 2 unless `count` elements of `elemSize` bytes can be asked for:
// a negative count, a byte count that overflows or exceeds the machine's memory is refused.
void requireMemory(int64_t count, std::size_t elemSize);

// The most bytes requireMemory lets one allocation ask for: the machine's memory.
uint64_t memoryLimit();

// Makes every failed allocation of the standard containers end through error 2.
void installMemoryHandler();
