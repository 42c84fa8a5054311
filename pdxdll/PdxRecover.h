// Works out the structure of the table under repair. A header whose field descriptors add up
// to its record size (and that has fields) is trusted; otherwise three passes over a scan window
// of at most 1,000,000 bytes after the first 2048 rebuild what the header should say:
//   pass 1  the block size and the start of the run of data blocks (processPass1)
//   pass 2  the candidate record lengths, from the blocks' last-record offsets (processPass2)
//   pass 3  the record length and the field layout (processPass3)
#pragma once

#include <stdint.h>

#include <vector>

#include "PdxField.h"
#include "pdxdll.h"

class LLFile;
class PdxHeader;

class PdxRecover {
 public:
  static const uint32_t kScanWindowMax = 1000000;
  static const uint32_t kMaxDivisors = 996;

  PdxRecover(LLFile *file, StatusCallback status, ProgressCallback progress);

  // Runs the passes with their reports and returns a new header image (the caller owns it),
  // or null when no block size can be determined (errorCode() is then -3).
  PdxHeader *recoverHeader(LLFile *file);

  bool isHeaderValid() const { return headerValid_ != 0; }
  void getFields(PdxFieldList &out) const;
  int errorCode() const { return errorCode_; }
  // File offset of the first data block, once recoverHeader has run.
  uint32_t blockRunStart() const { return blockRunStart_; }

  // The passes, over the scan window (buffer, n).
  void processPass1(const uint8_t *window, uint32_t n);
  void processPass2(const uint8_t *window, uint32_t n);
  uint32_t processPass3(const uint8_t *window, uint32_t n);
  // True when the six bytes at pos look like the header of block (pos - base) / blockSize + 1.
  static bool checkBlockheader(const uint8_t *window, uint32_t base, uint32_t pos, uint32_t maxBlock,
                               uint32_t blockSize);

  // State, for the passes' tests.
  uint32_t blockSize() const { return blockSize_; }
  uint32_t blockCount() const { return blockCount_; }
  uint32_t versionClass() const { return versionClass_; }
  const PdxFieldList &headerFields() const { return headerFields_; }
  const std::vector<uint32_t> &candidateLengths() const { return candidates_; }
  // Puts the object in the state that pass 1 and recoverHeader leave (run start as a file
  // offset), so that pass 2 can be exercised over a window built by hand.
  void setBlockRun(uint32_t runStartOffset, uint32_t blockSize, uint32_t blockCount) {
    blockRunStart_ = runStartOffset;
    blockSize_ = blockSize;
    blockCount_ = blockCount;
  }

 private:
  // File offset of data block 1 as a trusted header places it.
  uint32_t trustedDataStart() const;
  // A trusted header whose block size code is usable gives the block size; otherwise pass 1
  // searches for it.
  bool headerGivesBlockSize() const;

  LLFile *file_;
  uint32_t blockRunStart_ = 0;
  uint32_t blockSize_ = 0;
  uint32_t blockCount_ = 0;
  uint8_t headerValid_ = 0;
  uint32_t versionClass_ = 0;
  PdxFieldList headerFields_;
  PdxFieldList recoveredFields_;
  std::vector<uint32_t> candidates_;
  StatusCallback status_;
  ProgressCallback progress_;
  int errorCode_ = 0;
  uint16_t recordSize_ = 0;   // the source header's recordSize
  uint16_t headerSize_ = 0;   // the source header's headerSize
  uint8_t blockSizeCode_ = 0; // the source header's blockSizeCode
};
