// What a result of FileRecover means to the user of the command-line host: its exit status and
// a short text.
#pragma once

#include <string>

struct Outcome {
  int result;
  int exitStatus;
  const char *meaning;
};

// Repaired, but not every record is in the recovered table: records were set aside in lost/, or
// the header announced more than were written and set aside, or (without a trusted header) a
// block that may have held records gave none.
const int kExitRecordsMissing = 11;
// Repaired, but the export that --export asked for failed (or, told before the repair, cannot be
// written).
const int kExitExportFailed = 12;
const int kExitUsage = 2;
const int kExitCannotOpen = 4;
const int kExitCannotWrite = 5;
const int kExitMissingName = 9;
const int kExitCancelled = 10;
const int kExitInUse = 6;
const int kExitPathTooLong = 7;
const int kExitSecondInterrupt = 130;
// A result of the host's own, beside the library's: the table was refused before the repair,
// its lock files showing it in use (exit status 6).
const int kResultInUse = -100;

const Outcome &outcomeOf(int result);
// The meaning of an exit status of this program (of a child that ran one table).
const char *meaningOfExitStatus(int exitStatus);
// Of two exit statuses, the one of the worse result: a table repaired whole is best, then one
// repaired with records missing or set aside; one that could
// not be looked at is better than one lost to a write or an internal failure; a cancelled run
// is worst, and a run stopped at once worse still.
int worseExitStatus(int a, int b);
// What a result means for one table, told in a summary: a source that gave no block size is
// named for what it is ("not a table: text", "a primary index", ...) when its error says so.
std::string meaningForSummary(int result, int exitStatus, const std::string &error);
