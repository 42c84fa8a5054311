/*
 * Translates a repair's result into an exit status and a short text, and ranks exit statuses by
 * how bad they are. The texts come from one table, looked up by result or by exit status; since
 * several results share a status, the lookup by result is the more exact one. The ranking is a
 * list of its own, so a new status needs a place in both.
 */
#include "Outcomes.h"

#include "pdxdll.h"

namespace {

// Where results share an exit status the order of rows matters: meaningOfExitStatus takes the
// first match, so status 6 reads as a failed read, not as a table in use.
const Outcome kOutcomes[] = {
    {PDX_OK, 0, "repaired"},
    {PDX_ERR_BLOCK_SIZE, 3, "the block size of the table cannot be determined"},
    {PDX_ERR_OPEN, kExitCannotOpen, "the table cannot be opened"},
    {PDX_ERR_WRITE, kExitCannotWrite, "the recovered table cannot be written"},
    {PDX_ERR_FOLDER_EXISTS, kExitCannotWrite, "every dated output folder tried exists already"},
    {PDX_ERR_READ, 6, "the table failed to read"},
    {PDX_ERR_PATH_TOO_LONG, 7, "a path is too long"},
    {PDX_ERR_INTERNAL, 8, "internal error or out of memory"},
    {PDX_ERR_ARGUMENT, kExitMissingName, "no table or no output folder given, or the log file is the table"},
    {PDX_CANCELLED, kExitCancelled, "cancelled"},
    {kResultInUse, kExitInUse, "the table is in use (lock files beside it)"},
};

const Outcome kUnexpected = {0, 1, "unexpected result"};

// From best to worst.
const int kSeverity[] = {0, kExitRecordsMissing, kExitExportFailed, 3, kExitCannotOpen, 6, 7, kExitMissingName, kExitCannotWrite, 1, 8,
                         kExitCancelled, kExitSecondInterrupt};
// The index in kSeverity of status 1, the unexpected result; it must change with the list when an
// entry is put in before that one.
const int kUnexpectedRank = 9;

int rank(int exitStatus) {
  for (int i = 0; i < (int)(sizeof kSeverity / sizeof kSeverity[0]); ++i)
    if (kSeverity[i] == exitStatus) return i;
  return kUnexpectedRank;  // any other status ranks as an unexpected result
}

}  // namespace

const Outcome &outcomeOf(int result) {
  for (const Outcome &o : kOutcomes)
    if (o.result == result) return o;
  return kUnexpected;
}

const char *meaningOfExitStatus(int exitStatus) {
  if (exitStatus == kExitSecondInterrupt) return "stopped";
  if (exitStatus == kExitRecordsMissing) return "repaired, but records missing or set aside";
  if (exitStatus == kExitExportFailed) return "repaired, but the export failed";
  for (const Outcome &o : kOutcomes)
    if (o.exitStatus == exitStatus) return o.meaning;
  return kUnexpected.meaning;
}

// On equal ranks a is kept. For 11 and 4 the ranks are 1 and 4, so the result is 4.
int worseExitStatus(int a, int b) { return rank(b) > rank(a) ? b : a; }

std::string meaningForSummary(int result, int exitStatus, const std::string &error) {
  if (exitStatus == 3) {
    // The reasons of the library's "Source: " records, as the host passes them on.
    struct Kind {
      const char *reason;
      const char *kind;
    };
    // Searched before the general form below, which the last entry would match too, giving "not a
    // table: the file holds text" in place of the shorter text.
    static const Kind kKinds[] = {{"the file is empty", "not a table: empty"},
                                  {"the file is a primary index, not a table", "a primary index"},
                                  {"the file is a secondary index, not a table", "a secondary index"},
                                  {"not a Paradox table (the file holds text)", "not a table: text"}};
    for (const Kind &k : kKinds)
      if (error.find(k.reason) != std::string::npos) return k.kind;
    const char kNotATable[] = "not a Paradox table (";
    const size_t at = error.find(kNotATable);
    if (at != std::string::npos && error.back() == ')') {
      // Keeps what stands between the brackets: an error ending in "not a Paradox table (too
      // short)" becomes "not a table: too short". The sizeof counts the closing null, hence the 1
      // taken off.
      const size_t from = at + sizeof kNotATable - 1;
      return "not a table: " + error.substr(from, error.size() - 1 - from);
    }
  }
  // The result's own text is used only when it agrees with the exit status. It tells apart results
  // that share one: kResultInUse with status 6 is told as in use, which the status alone would not
  // give.
  if (result != 0 && exitStatus != 0 && exitStatus != kExitRecordsMissing && exitStatus != kExitExportFailed &&
      outcomeOf(result).exitStatus == exitStatus)
    return outcomeOf(result).meaning;
  return meaningOfExitStatus(exitStatus);
}
