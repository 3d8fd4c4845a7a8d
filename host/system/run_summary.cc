/*
 * Turns the counters and end reason of a finished run into the closing lines of text, reading
 * nothing but the summary it is given.
 */
#include <cinttypes>
#include <cstdio>
#include <string>

#include "host/system/run.h"

namespace host {

std::string SummaryText(const RunSummary& summary) {
  const uint64_t made = summary.recordsMade;
  const uint64_t seen = summary.recordsToObserver;
  const double wallSeconds = static_cast<double>(summary.wallMicros) / 1e6;
  // Holds only the numeric lines, whose length is bounded; the replay path and the addresses can
  // be any length, so they go straight into text.
  char line[256];
  std::string text;
  // The counts are unsigned, so a plain made - seen would wrap to a huge number if seen were
  // larger; 3 made and 5 handed gives 0.
  std::snprintf(line, sizeof line,
                "robothost: %" PRIu64 " record%s made, %" PRIu64 " handed to the observer, %" PRIu64
                " it never saw\n",
                made, made == 1 ? "" : "s", seen, made > seen ? made - seen : 0);
  text += line;
  // The rate is per wall-clock second, not simulated; a run that never started has wallMicros 0
  // and prints 0.0 instead of dividing by zero.
  std::snprintf(line, sizeof line,
                "robothost: %.3f s simulated, %.3f s wall clock, %.1f records/s\n",
                static_cast<double>(summary.simulatedMicros) / 1e6, wallSeconds,
                wallSeconds > 0 ? static_cast<double>(made) / wallSeconds : 0.0);
  text += line;
  text += "robothost: the run ended ";
  switch (summary.end) {
    case RunEnd::kNotRun:
      text += "before it started";
      break;
    case RunEnd::kEndOfInput:
      text += "at the end of input";
      break;
    case RunEnd::kRecordLimit:
      text += "at the record limit";
      break;
    case RunEnd::kEndOfReplay:
      text += summary.replay.empty() ? std::string("when the records' source ended")
                                     : "at the end of the replay file " + summary.replay;
      break;
    case RunEnd::kSignal:
      text += "on a signal";
      break;
    case RunEnd::kDeadObject:
      text += "after an object died";
      break;
    case RunEnd::kDeadlock:
      text += "in a deadlock";
      break;
    case RunEnd::kOutputFailed:
      text += "when an output failed";
      break;
    case RunEnd::kNothingToRun:
      text += "with no object left to run";
      break;
  }
  // servedOn is added as it stands, so it must bring its own line ends; when empty it adds
  // nothing.
  return text + "\n" + summary.servedOn;
}

}  // namespace host
