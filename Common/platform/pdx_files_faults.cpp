/*
 * Counts file calls by kind across all threads to pick the one that is to fail, and counts
 * failures separately for each thread.
 */
#include "pdx_files_faults.h"

#include <atomic>

namespace {

const int kKinds = (int)PdxFileCall::MakeFolder + 1;

std::atomic<unsigned> gCalls[kKinds];
std::atomic<unsigned> gFailAt[kKinds];
thread_local unsigned tFailures = 0;

}  // namespace

void PdxFailNthFileCall(PdxFileCall kind, unsigned n) {
  for (int k = 0; k < kKinds; ++k) {
    gCalls[k] = 0;
    gFailAt[k] = 0;
  }
  gFailAt[(int)kind] = n;
}

unsigned PdxFileCallCount(PdxFileCall kind) { return gCalls[(int)kind]; }

unsigned PdxFileCallFailures() { return tFailures; }

bool PdxFaultNow(PdxFileCall kind) {
  const unsigned n = ++gCalls[(int)kind];
  // The first call counts as 1: with gFailAt at 3, the third call matches and the fourth passes
  // again.
  return n == gFailAt[(int)kind];
}

void PdxNoteFailure() { ++tFailures; }
