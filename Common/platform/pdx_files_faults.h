// The counters behind PdxFailNthFileCall, shared by both platforms' file services; only for
// pdx_files_*.cpp.
#pragma once

#include "pdx_files.h"

// Counts a call of the kind and tells whether it is the one to fail.
bool PdxFaultNow(PdxFileCall kind);
// Counts a failed call of this thread (PdxFileCallFailures).
void PdxNoteFailure();
