// Whole runs of a program binary compared with the tests' plain model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/plain_model.h"

// Runs the program's binary with "--seed seed" before args and the plain model with the
// same seed; standard output, standard error and status must agree. Then the same for the
// program built with low width limits, whose runs use the wider stores.
void expectSameRun(plain::Program program, const std::vector<std::string>& args, int64_t seed);
// The same under a model variant: its options come after the seed, before args.
void expectSameRun(plain::Program program, const std::vector<std::string>& args, int64_t seed,
                   const plain::Variant& variant);
