// The structure recovery's searches written out as plainly as they are stated, every pair and
// every candidate tested the long way: the references that the differential tests and the pass
// bench hold the library's fast versions against. Same inputs and outputs as the library's:
//   plainBlockSearch       PdxRecover::processPass1 (the searched case: no trusted block size)
//   plainKillNotStrings    PdxRecover::kill_not_strings
//   plainResizeStrings     PdxRecover::resize_strings
//   plainSampleRecords     PdxRecover::sampleRecords
// They log nothing and keep no state of their own.
#pragma once

#include <stdint.h>

#include <vector>

#include "PdxField.h"
#include "PdxRecover.h"

class LLFile;

namespace pdxtest {

// What pass 1 settles on, the value the library's pass 1 returns.
typedef PdxBlockRun PlainBlockRun;

// Two rounds, blocks of two records or more (last-record offset 6 and up) first, then blocks of
// one record too (offset 0 and up); in each, block sizes smallest first and starts o from 0 while
// o lies in the window's first half. The run from o is numbered from the links of its first block
// (numberFromLinks) when the blocks before it fit the file before it (the window begins 2048
// bytes into the file), else from 1; its links may name blocks up to its block count + that
// number - 1. Free blocks (a last-record offset of 0x8000 and up) with links in that range count
// neither way; a start is accepted when more than half of its other blocks pass checkBlockheader,
// the block at o passes, and (with two blocks or more) the passing blocks are not nearly all of
// one parity (4 times the fewer below the more). A run of one block away from the window's start
// is taken only when no other run is accepted in either round: the first that ends the window
// exactly, else the first.
PlainBlockRun plainBlockSearch(const uint8_t *window, uint32_t n);

// For each entry a of each window, each entry b of every other window with both ends within 4
// bytes of a's adds one to a's ref_count; then entries whose ref_count is below half the number
// of windows go.
void plainKillNotStrings(PdxWindowList &windows);

// The last window's entries, then those of windows 0, 1, ...: each joins the first field made so
// far whose first entry is within 4 bytes at both ends and shares a byte with it, else begins a
// field of its own. A field takes the most common start and the most common end of its entries
// (the smallest of equally common ones) and ref_count its entry count; a field whose end is not
// after its start is left out.
void plainResizeStrings(const PdxWindowList &windows, PdxFieldList &out);

// The records sampled for length L, read from the file of the block run that recover describes
// (blockRunStart, blockSize, checkDataHeader): up to 64 blocks spread evenly over the whole blocks
// from the run's start to the end of the file, those that pass checkDataHeader, or when none does
// those whose last-record offset lies inside the block; from each, up to its share of 400 records
// spread evenly over the records it declares that fit the block. The records back to back.
std::vector<uint8_t> plainSampleRecords(const PdxRecover &recover, LLFile &file, uint32_t L);

}  // namespace pdxtest
