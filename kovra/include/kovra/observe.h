// Observation of a run: the trace, the end state, group sizes, pictures and frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kovra/files.h"

// Whether name (without a value) is one of the observation options.
bool isObservationOption(const std::string& name);

// Takes one observation option and its value, before anything is printed: "" when accepted,
// else the line that refuses it.
std::string takeObservationOption(const std::string& name, const std::string& value);

// Checks the options taken as a whole, before anything is printed: "" or the refusal.
std::string checkObservationOptions();

// Once the arguments are read and before any step: checks what depends on the topology,
// creates the files and writes the trace header. "" or the refusal.
std::string startObservation();

// Steps run so far and the step of the next observation (the largest step when none comes).
extern int64_t stepsRun;
extern int64_t nextObservation;
extern bool observing;

// One observation: a row, a frame, a column of the space-time picture.
void observe(bool transient, bool last);

// Called by the run loop after every step; last marks the run's final step.
inline void afterStep(bool transient, bool last) {
  ++stepsRun;
  if (stepsRun == nextObservation || (last && observing)) observe(transient, last);
}

// Once the network is built and before any step: writes it for --network.
void networkBuilt();

// After the run: the row of a run that made no step, the group sizes, the picture; closes
// the trace. "" or the first write that failed, as the line that reports it.
std::string finishObservation();

// With --trace: its path, and its length now (whole rows written); -1 without a trace.
const std::string& tracePath();
int64_t traceLength();

// The first write of an observation file that failed, as the line that reports it ("" when
// none). After it the run writes no more rows or frames.
const std::string& observationFailure();

// The files the observation options name, for the check that no two are one file; a frames
// directory covers the names its frames take.
std::vector<NamedFile> observationFiles();
// Whether name is the name of a frame: "step-", digits, ".png".
bool isFrameName(const std::string& name);
