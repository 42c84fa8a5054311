// Field type inference, the last step of pass 3: types for the bytes of the record that the text
// fields leave free.
//
// Records are sampled once for the chosen length, from every part of the block run (up to
// kMaxSampledRecords, from blocks spread evenly from the run's first block to the end of the
// file). Then each type is tried at every free offset, the types with the tightest tests first:
// date, time, logical, number, long, short. A field is placed only on evidence: every sampled
// value that is not blank passes the type's test, and at least a tenth of the samples (and at
// least 3) are not blank. No sampled record places nothing.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "PdxBlock.h"
#include "PdxBlockHome.h"
#include "PdxData.h"
#include "PdxDataHome.h"
#include "PdxFieldModel.h"
#include "PdxLayout.h"
#include "PdxRecord.h"
#include "PdxRecover.h"
#include "PdxValues.h"
#include "logger.h"

namespace {

const uint32_t kSampledBlocks = 64;
const uint32_t kMinNonBlank = 3;
// A time field holds whole seconds in practice.
const uint32_t kMillisecondsPerSecond = 1000;
const uint32_t kLastTime = 86399000;
// Stored numbers this close to 0 are not data but the bytes of other fields (two small integers
// read as one double give a denormal).
const double kSmallestNumber = 1e-30;

const uint32_t kTypeOrder[] = {pdx::kTypeDate, pdx::kTypeTime, pdx::kTypeLogical,
                               pdx::kTypeNumber, pdx::kTypeLong, pdx::kTypeShort};

// A value of a typed field (1, 2, 4 or 8 bytes) that is all zeros.
bool blank(const uint8_t *v, uint32_t len) {
  switch (len) {
    case 1: return v[0] == 0;
    case 2: return (v[0] | v[1]) == 0;
    case 4: {
      uint32_t word;
      memcpy(&word, v, 4);
      return word == 0;
    }
    default: {
      uint64_t word;
      memcpy(&word, v, 8);
      return word == 0;
    }
  }
}

// The test of a value that is not blank.
bool passes(uint32_t type, const uint8_t *v) {
  switch (type) {
    case pdx::kTypeDate: return isValidDate(PdxRecord::decodeLong(v, false));
    case pdx::kTypeTime: {
      const uint32_t t = PdxRecord::decodeLong(v, false);
      return t <= kLastTime && t % kMillisecondsPerSecond == 0;
    }
    case pdx::kTypeLogical: return v[0] == 0x80 || v[0] == 0x81;
    case pdx::kTypeNumber: {
      const double d = PdxRecord::decodeNumber(v);
      return isValidNumber(d) && (d == 0.0 || fabs(d) >= kSmallestNumber);
    }
    default: return true;  // long and short: every value is one
  }
}

// The stored high byte of a short of small magnitude (top bit inverted: 0x70 to 0x8F for
// -4096 to 4095).
inline bool smallHigh(uint8_t b) { return b >= 0x70 && b <= 0x8F; }

inline bool lettersOnly(const uint8_t *v, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i)
    if (v[i] != 0 && (v[i] < 32 || v[i] > 127)) return false;
  return true;
}

}  // namespace

uint32_t PdxRecover::fieldTypeSize(uint32_t type) {
  switch (type) {
    case pdx::kTypeNumber: return 8;
    case pdx::kTypeDate: case pdx::kTypeTime: case pdx::kTypeLong: return 4;
    case pdx::kTypeLogical: return 1;
    case pdx::kTypeShort: return 2;
    default: return 0;
  }
}

bool PdxRecover::isPositionFree(uint32_t type, uint32_t pos, const PdxFieldList &fields) {
  const uint64_t size = fieldTypeSize(type);
  for (const PdxField &f : fields) {
    if (f.len == 0) continue;
    // Two ranges share a byte when each begins before the other ends.
    if (pos < (uint64_t)f.start + f.len && f.start < pos + size) return false;
  }
  return true;
}

bool PdxRecover::checkDataHeader(uint16_t nextBlock, uint16_t prevBlock, uint16_t lastRecordOffset) const {
  // Links name blocks of the whole file, which may reach past the scan window's blocks.
  const uint32_t maxBlock = std::max(blockCount_, blockSize_ ? fileSize_ / blockSize_ + 1 : 0);
  if (prevBlock == 0 || prevBlock > maxBlock || nextBlock > maxBlock) return false;
  if (lastRecordOffset >= blockSize_ || lastRecordOffset < pdx::kBlockHeaderSize) return false;
  return true;
}

std::vector<uint8_t> PdxRecover::sampleRecords(uint32_t L) const {
  std::vector<uint8_t> samples;
  const uint32_t S = blockSize_;
  if (S == 0 || L == 0 || L + pdx::kBlockHeaderSize > S || fileSize_ <= blockRunStart_) return samples;
  PdxBlockHome store(file_, S, blockRunStart_);
  const uint32_t blocks = store.blockCount();
  const uint32_t tried = std::min(blocks, kSampledBlocks);
  const uint32_t perBlock = tried ? (kMaxSampledRecords + tried - 1) / tried : 0;

  // First the blocks that a chain holds after its first; a table of one block has only its first.
  for (int loose = 0; loose < 2 && samples.empty(); ++loose) {
    for (uint32_t t = 0; t < tried; ++t) {
      const uint32_t index = (uint32_t)((uint64_t)t * blocks / tried);
      PdxBlock *b = store.findByNumber(index);
      std::unique_ptr<PdxDataHome> home;
      PdxData *data = nullptr;
      try {
        home.reset(b->createDataHome());
        data = home->find();
      } catch (...) {
        store.freePdxBlock(b);
        throw;
      }
      const uint16_t next = data->nextBlock(), prev = data->prevBlock(), last = data->lastRecordOffset();
      const bool ok = loose ? last < S && last >= minLastOffset_ : checkDataHeader(next, prev, last);
      if (ok) {
        const uint32_t declared = last / L + 1;
        // Records that end inside the block and inside the file.
        const uint32_t usable = std::min(S, store.bytesInFile(index));
        const uint32_t fit = usable > pdx::kBlockHeaderSize ? (usable - pdx::kBlockHeaderSize) / L : 0;
        const uint32_t inside = std::min(declared, fit);
        const uint32_t take = std::min(inside, perBlock);
        for (uint32_t i = 0; i < take; ++i) {
          const uint32_t r = (uint32_t)((uint64_t)i * inside / take);
          const uint8_t *at = data->records() + (size_t)r * L;
          samples.insert(samples.end(), at, at + L);
        }
      }
      home->freePdxData(data);
      store.freePdxBlock(b);
    }
  }
  return samples;
}

void PdxRecover::placeTypedFields(uint32_t L, const std::vector<uint8_t> &samples, PdxFieldList &fields) {
  const uint32_t count = L ? (uint32_t)(samples.size() / L) : 0;
  if (count == 0) return;
  const uint32_t needed = std::max(kMinNonBlank, (count + 9) / 10);
  // The record bytes the fields hold, as isPositionFree finds them, kept up to date as fields are
  // placed: a long record holds thousands of text fields.
  std::vector<uint8_t> held(L, 0);
  auto hold = [&held, L](const PdxField &f) {
    const uint64_t first = std::max<uint64_t>(f.start, pdx::kFirstFieldStart);
    const uint64_t last = std::min<uint64_t>((uint64_t)f.start + f.len, (uint64_t)L + pdx::kFirstFieldStart);
    for (uint64_t i = first; i < last; ++i) held[i - pdx::kFirstFieldStart] = 1;
  };
  for (const PdxField &f : fields) hold(f);
  // The first byte from each offset on that a field holds (L when none), worked out for each
  // type: a field placed at off changes it only before off + len, where the walk does not return.
  std::vector<uint32_t> nextHeld(L + 1);
  for (uint32_t type : kTypeOrder) {
    const uint32_t len = fieldTypeSize(type);
    nextHeld[L] = L;
    for (uint32_t i = L; i-- > 0;) nextHeld[i] = held[i] ? i : nextHeld[i + 1];
    for (uint32_t off = 0; off + len <= L;) {
      const uint32_t taken = nextHeld[off];
      if (taken < off + len) {
        off = taken + 1;  // no place that holds that byte is free
        continue;
      }
      uint32_t nonBlank = 0;
      bool sound = true;
      // A logical byte followed, in every value, by a zero byte is the high part of a small
      // integer; a long whose first and third bytes are, in every value, the high bytes of small
      // integers is two shorts.
      bool zeroAfter = type == pdx::kTypeLogical && off + 1 < L;
      bool twoShorts = type == pdx::kTypeLong;
      // Integers whose every value is letters (and zeros) are what is left of a text.
      const bool integer = type == pdx::kTypeLong || type == pdx::kTypeShort;
      bool letters = integer;
      // Every value is a short: once enough of them are not blank and not all letters, the rest
      // cannot change the verdict.
      const bool settledEarly = type == pdx::kTypeShort;
      for (uint32_t r = 0; r < count && sound; ++r) {
        const uint8_t *v = samples.data() + (size_t)r * L + off;
        if (blank(v, len)) continue;
        sound = passes(type, v);
        ++nonBlank;
        if (zeroAfter && v[1] != 0) zeroAfter = false;
        if (twoShorts && !(smallHigh(v[0]) && smallHigh(v[2]))) twoShorts = false;
        // A long is never blank in its high half alone: that is a blank short before a value.
        if (type == pdx::kTypeLong && v[0] == 0 && v[1] == 0) sound = false;
        if (letters && !lettersOnly(v, len)) letters = false;
        if (settledEarly && nonBlank >= needed && !letters) break;
      }
      if (sound && nonBlank >= needed && !zeroAfter && !twoShorts && !letters) {
        fields.push_back(PdxField{type, len, off + pdx::kFirstFieldStart, off + pdx::kFirstFieldStart + len - 1, 0});
        hold(fields.back());
        off += len;
      } else {
        ++off;
      }
    }
  }
}

void PdxRecover::guessFieldTypes(uint32_t L, PdxFieldList &fields) {
  placeTypedFields(L, sampleRecords(L), fields);
}

void PdxRecover::readLayoutFromData(uint32_t L) {
  const std::vector<uint8_t> samples = sampleRecords(L);
  recoveredFields_ = PdxFieldModel(L, samples, layoutHints_).layout();
}
