// The reading half of PdxVALRecover: the four sections of the old file. Every number is
// little-endian; every text is copied bounded (at most its limit, stopping at a zero byte or at
// the end of what was read).
#include "PdxVALRecover.h"

#include <string.h>

#include <algorithm>

#include "PdxLayout.h"
#include "logger.h"

namespace {

// Parses an old .VAL file, from a file handle or from bytes in memory, into the object's header,
// field table, checks, references and trailing records. Both openVAL forms start with reset() and
// end in readSections(), which reads the header and then runs the section readers in a fixed
// order, because later ones use what earlier ones stored. The readers go through seekInput and
// readInput, which hide where the bytes come from and share one current position. A damaged
// section does not stop the others, so callers judge completeness by flags such as namesEnded_,
// referencesWhole_ and trailerWhole_. The lookups at the end work on the field table left in
// memory.
const char kReadError[] = "Error reading VAL file";

// The text at from: at most limit characters, stopping at a zero byte or at end.
std::string textAt(const uint8_t *bytes, size_t from, size_t end, size_t limit) {
  std::string text;
  for (size_t i = from; i < end && text.size() < limit && bytes[i] != 0; ++i) text.push_back((char)bytes[i]);
  return text;
}

// The position just past the zero byte that ends the text at from, or end when none does.
size_t pastTerminator(const uint8_t *bytes, size_t from, size_t end) {
  // Without a zero byte the result is end itself, so a caller must compare it with end before it
  // reads there.
  for (size_t i = from; i < end; ++i) {
    if (bytes[i] == 0) return i + 1;
  }
  return end;
}

}  // namespace

PdxVALRecover::PdxVALRecover(const char *sourcePath, const PdxTableStructure &structure, const PdxWriteResults &written)
    : sourcePath_(sourcePath), structure_(&structure), written_(&written) {}

PdxVALRecover::~PdxVALRecover() {
  // reset() leaves the field table's three arrays alone, so they are emptied separately here.
  reset();
  fieldNumbers_.clear();
  typeWords_.clear();
  names_.clear();
  if (output_ != nullptr) fclose(output_);
}

void PdxVALRecover::closeInput() {
  if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
  input_ = INVALID_HANDLE_VALUE;
  memory_ = nullptr;
  memorySize_ = 0;
  memoryAt_ = 0;
}

// Only logs; the caller still has to return its own failure.
void PdxVALRecover::readError(const char *text) const {
  if (!quiet_) gLog().Error(text);
}

void PdxVALRecover::reset() {
  closeInput();
  references_.clear();
  checks_.clear();
  trailing_.clear();
  memset(header_, 0, sizeof header_);
  // A zero count makes valueSize() answer 255 for every index, even while typeWords_ still holds
  // an earlier file's entries.
  fieldCount_ = 0;
  namesEnded_ = false;
  writtenFieldOf_.clear();
  trailerMarker_ = 0;
  trailerValues_[0] = trailerValues_[1] = 0;
  trailerBlock_.clear();
  referencesWhole_ = trailerWhole_ = referencesAnnounced_ = false;
  folderLooked_ = folderFound_ = false;
  folder_.clear();
}

bool PdxVALRecover::seekInput(uint64_t offset) {
  // SetFilePointer gets no high part here, so it takes the distance as a signed 32-bit number; a
  // larger offset would turn negative.
  if (offset > 0x7FFFFFFF) return false;
  if (memory_) {
    // Like a file: a position past the end is taken, and reads there deliver nothing.
    memoryAt_ = offset;
    return true;
  }
  // INVALID_SET_FILE_POINTER can also be a valid low half of a position, so the last error
  // decides, and it is cleared first so that an old one is not mistaken for a failure.
  SetLastError(ERROR_SUCCESS);
  const DWORD at = SetFilePointer(input_, (LONG)offset, nullptr, FILE_BEGIN);
  return !(at == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

// A short read is still a success: true with delivered below size, or 0 at the end. Callers must
// look at delivered, and bytes of the buffer past it keep what they held.
bool PdxVALRecover::readInput(void *buffer, uint32_t size, uint32_t &delivered) {
  DWORD got = 0;
  delivered = 0;
  if (memory_) {
    const uint64_t left = memoryAt_ < memorySize_ ? memorySize_ - memoryAt_ : 0;
    delivered = (uint32_t)std::min<uint64_t>(left, size);
    if (delivered) memcpy(buffer, memory_ + memoryAt_, delivered);
    memoryAt_ += delivered;
    return true;
  }
  if (!ReadFile(input_, buffer, size, &got, nullptr)) return false;
  delivered = std::min<uint32_t>(got, size);
  return true;
}

// On success the handle stays open until the next reset() or the destructor.
int PdxVALRecover::openVAL(const char *path) {
  Logger &log = gLog();
  reset();
  inputPath_ = path ? std::string(path).substr(0, kMaxPath) : std::string();
  input_ = path ? CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                : INVALID_HANDLE_VALUE;
  if (input_ == INVALID_HANDLE_VALUE) {
    if (!quiet_) log.InfoF("Could not open .VAL file %s. Possible it isn't exist", path ? path : "");
    return -1;
  }
  return readSections();
}

int PdxVALRecover::openVAL(const uint8_t *bytes, uint32_t size) {
  reset();
  inputPath_.clear();
  memory_ = bytes;
  memorySize_ = bytes ? size : 0;
  if (!bytes) {
    readError(kReadError);
    return -1;
  }
  const int result = readSections();
  closeInput();  // the bytes are the caller's: nothing refers to them past this call
  return result;
}

int PdxVALRecover::readSections() {
  uint32_t got = 0;
  // The header must come whole, since the section offsets at bytes 9 and 13 and the check count at
  // byte 2 are taken from it. On failure it is zeroed, so layoutKnown() is false.
  if (!readInput(header_, kHeaderRead, got) || got != kHeaderRead) {
    readError(kReadError);
    memset(header_, 0, sizeof header_);
    return -1;
  }
  // The order matters: readChecks() sizes values by the type words that readFields() stores, and
  // readTrailer() finds its place from the number of references readRefs() kept. Their results are
  // dropped on purpose, so 0 means only that the header was read.
  readFields();
  readChecks();
  readRefs();
  readTrailer();
  return 0;
}

int PdxVALRecover::readFields() {
  if (!seekInput(pdx::getLE16(header_ + 9))) {
    readError(kReadError);
    return -1;
  }
  // The count and the two kept values: whatever a successful read delivers is taken.
  uint8_t word[2] = {0, 0};
  uint16_t *targets[] = {&fieldCount_, &valueX_, &valueY_};
  for (uint16_t *target : targets) {
    word[0] = word[1] = 0;
    uint32_t got = 0;
    if (!readInput(word, sizeof word, got)) {
      readError(kReadError);
      return -1;
    }
    *target = pdx::getLE16(word);
  }
  // The count is 16 bits wide, so each array takes at most 65535 entries, or 131070 bytes in the
  // file.
  const uint32_t n = fieldCount_;
  fieldNumbers_.assign(n, 0);
  typeWords_.assign(n, 0);
  names_.assign(n, std::string());

  std::vector<uint8_t> words(2 * (size_t)n, 0);
  // The file holds all the numbers first, then all the type words; the same index in both arrays
  // is one entry. Words that a short read leaves out become 0.
  for (std::vector<uint16_t> *target : {&fieldNumbers_, &typeWords_}) {
    std::fill(words.begin(), words.end(), 0);
    uint32_t got = 0;
    // With no fields the read is skipped, because asking for 0 bytes delivers 0 and would look
    // like a failure.
    if (n != 0 && (!readInput(words.data(), (uint32_t)words.size(), got) || got == 0)) {
      readError(kReadError);
      return -1;
    }
    for (uint32_t i = 0; i < n; ++i) (*target)[i] = pdx::getLE16(&words[2 * (size_t)i]);
  }

  std::vector<uint8_t> text(kTextBlockMax, 0);
  uint32_t length = 0;
  if (!readInput(text.data(), kTextBlockMax, length) || length == 0) {
    readError(kReadError);
    return -1;
  }
  const uint8_t *t = text.data();
  storedTablePath_ = textAt(t, 0, length, kMaxPath);
  // The names follow the path after any run of zero bytes, which is skipped as padding.
  size_t at = pastTerminator(t, 0, length);
  while (at < length && t[at] == 0) ++at;
  namesEnded_ = true;
  for (uint32_t i = 0; i < n; ++i) {
    if (at >= length) {
      readError("Not all fields names was founded");
      namesEnded_ = false;
      break;
    }
    names_[i] = textAt(t, at, length, length);
    at = pastTerminator(t, at, length);
    // When no zero byte was found, at equals length and the byte before it is the name's last
    // character, so the flag turns false. With "A", zero, "B" left in the block, A sets it true
    // and B, cut at the end, sets it false.
    namesEnded_ = t[at - 1] == 0;
  }
  return 0;
}

int PdxVALRecover::readChecks() {
  // All checks exist from the start, at most 255 of them; those after a failed read stay at their
  // zero defaults.
  checks_.assign(header_[2], Check());
  if (!seekInput(kHeaderSize)) {
    readError(kReadError);
    return -1;
  }
  // Records vary in length, with each one starting where the last part of the one before ends. A
  // check with a block and value 1 on a field of size 8 takes 28 + 80 + 8 = 116 bytes, so a wrong
  // size here shifts every later check.
  for (Check &c : checks_) {
    uint8_t r[kCheckSize] = {};
    uint32_t got = 0;
    if (!readInput(r, kCheckSize, got) || got == 0) {
      readError(kReadError);
      return -1;
    }
    c.fieldIndex = r[0];
    c.value4Size = r[1];
    c.byte2 = r[2];
    c.byte3 = r[3];
    c.blockPresent = pdx::getLE32(r + 4);
    for (int v = 0; v < 4; ++v) c.valuePresent[v] = pdx::getLE32(r + 12 + 4 * v);
    // The parts it announces; what a short read leaves out stays zero.
    if (c.blockPresent != 0) {
      c.block.assign(kCheckBlockSize, 0);
      readInput(c.block.data(), kCheckBlockSize, got);
    }
    for (int v = 0; v < 4; ++v) {
      if (c.valuePresent[v] == 0) continue;
      // Values 1 to 3 take the size of the field at that position, or 255 when the index lies
      // beyond the table; value 4 brings its own size in the record.
      const uint32_t size = v < 3 ? valueSize(c.fieldIndex) : c.value4Size;
      c.values[v].assign(size, 0);
      if (size != 0) readInput(c.values[v].data(), size, got);
    }
  }
  return 0;
}

int PdxVALRecover::readRefs() {
  uint8_t word[2] = {0, 0};
  uint32_t got = 0;
  if (!seekInput(pdx::getLE16(header_ + 13)) || !readInput(word, sizeof word, got) || got != sizeof word) {
    readError(kReadError);
    return -1;
  }
  const uint32_t count = pdx::getLE16(word);
  // Set before the records are read, so a section cut short still counts as announced.
  referencesAnnounced_ = pdx::getLE16(header_ + 13) != 0 && count != 0;
  std::vector<uint8_t> record(kReferenceSize);
  for (uint32_t i = 0; i < count; ++i) {
    // A partial reference is refused, unlike a partial trailing record; those read before it are
    // kept, and referencesWhole_ stays false.
    if (!readInput(record.data(), kReferenceSize, got) || got != kReferenceSize) {
      readError("Refernce if integritys counnt is too rage");
      return -1;
    }
    const uint8_t *r = record.data();
    Reference ref;
    ref.text1 = textAt(r, 0x000, kReferenceSize, 65);
    ref.text2 = textAt(r, 0x040, kReferenceSize, 148);
    ref.byteB2 = r[0x0B2];
    ref.text3 = textAt(r, 0x0D4, kReferenceSize, 31);
    // The fourth text has no fixed place: it starts right after the third one's zero byte.
    ref.text4 = textAt(r, pastTerminator(r, 0x0D4, kReferenceSize), kReferenceSize, 49);
    ref.flag = r[0x19A] == 1;
    ref.pairs = pdx::getLE16(r + 0x19E);
    // The clamp protects the two 16-element arrays and the record: 16 words from 0x1C0 end at
    // 0x1E0, exactly its 480 bytes. raw keeps the count as it was read.
    if (ref.pairs > kMaxPairs) {
      readError("Incorrect refs_cnt  value");
      ref.pairs = kMaxPairs;
    }
    for (uint32_t p = 0; p < ref.pairs; ++p) {
      ref.first[p] = pdx::getLE16(r + 0x1A0 + 2 * p);
      ref.second[p] = pdx::getLE16(r + 0x1C0 + 2 * p);
    }
    ref.raw.assign(r, r + kReferenceSize);
    references_.push_back(ref);
  }
  // A reference offset of 0 says the file has no reference section: what was read there is the
  // file's own start.
  referencesWhole_ = pdx::getLE16(header_ + 13) != 0;
  return 0;
}

int PdxVALRecover::readTrailer() {
  // The position follows the references actually kept, not the count in the file. With an offset
  // of 1000 and 3 references it is 1000 + 2 + 3 * 480 = 2442.
  const uint64_t at = (uint64_t)pdx::getLE16(header_ + 13) + 2 + (uint64_t)kReferenceSize * references_.size();
  uint8_t word[2] = {0, 0};
  uint32_t got = 0;
  if (!seekInput(at) || !readInput(word, sizeof word, got) || got == 0) {
    readError(kReadError);
    return -1;
  }
  trailerMarker_ = pdx::getLE16(word);
  if (pdx::getLE16(header_ + 13) != 0 && trailerMarker_ != 0) referencesAnnounced_ = true;
  bool whole = got == sizeof word;
  // A zero marker means no trailing data follows, and the section is whole if both marker bytes
  // arrived.
  if (trailerMarker_ == 0) {
    trailerWhole_ = whole;
    return 0;
  }

  uint8_t block[kTrailerBlockSize] = {};
  if (!readInput(block, kTrailerBlockSize, got) || got == 0) {
    readError(kReadError);
    return -1;
  }
  whole = whole && got == kTrailerBlockSize;
  trailerBlock_.assign(block, block + kTrailerBlockSize);
  trailerValues_[0] = pdx::getLE16(block + 0x94);
  trailerValues_[1] = pdx::getLE16(block + 0x96);
  // Cleared so that a one-byte read cannot combine with the marker's old high byte.
  word[0] = word[1] = 0;
  if (!readInput(word, sizeof word, got) || got == 0) {
    readError(kReadError);
    return -1;
  }
  whole = whole && got == sizeof word;
  const uint32_t count = pdx::getLE16(word);
  std::vector<uint8_t> record(kTrailingSize);
  for (uint32_t i = 0; i < count; ++i) {
    // Cleared for the same reason: a short last record is kept with zeros after its end, not with
    // bytes of the record before, and it makes whole false.
    std::fill(record.begin(), record.end(), 0);
    if (!readInput(record.data(), kTrailingSize, got) || got == 0) {
      readError(kReadError);
      return -1;
    }
    const uint8_t *r = record.data();
    Trailing t;
    t.text1 = textAt(r, 0x000, kTrailingSize, 64);
    t.text2 = textAt(r, 0x040, kTrailingSize, 81);
    const size_t third = pastTerminator(r, 0x040, kTrailingSize);
    t.text3 = textAt(r, third, kTrailingSize, 81);
    size_t fourth = pastTerminator(r, third, kTrailingSize);
    while (fourth < 0x104 && r[fourth] == 0) ++fourth;
    // The search for the fourth text stops at 0x104, before the flag at 0x106 and the value at
    // 0x10A; reaching that bound leaves the text empty.
    if (fourth < 0x104) t.text4 = textAt(r, fourth, kTrailingSize, 149);
    t.flag = r[0x106] != 0;
    t.value = pdx::getLE16(r + 0x10A);
    t.raw = record;
    trailing_.push_back(t);
    whole = whole && got == kTrailingSize;
  }
  trailerWhole_ = whole;
  return 0;
}

uint8_t PdxVALRecover::valueSize(uint32_t fieldIndex) const {
  // The size is the type word's high byte: 0x1E01 gives 0x1E, or 30. fieldIndex is a position in
  // the table, not a field number.
  return fieldIndex < typeWords_.size() && fieldIndex < fieldCount_ ? (uint8_t)(typeWords_[fieldIndex] >> 8) : 255;
}

int PdxVALRecover::entryNumbered(uint32_t number) const {
  const size_t entries = std::min(fieldNumbers_.size(), typeWords_.size());
  // When a number occurs twice, the first entry wins.
  for (size_t e = 0; e < entries; ++e) {
    if (fieldNumbers_[e] == number) return (int)e;
  }
  return -1;
}

std::string PdxVALRecover::nameOf(uint32_t i) const {
  // i counts from 0 and stored numbers from 1. With numbers 1, 3, 2, i = 2 looks for 3 and finds
  // the entry at position 1.
  const int e = entryNumbered(i + 1);
  return e >= 0 && (size_t)e < names_.size() ? names_[e] : std::string();
}

bool PdxVALRecover::typeOf(uint32_t i, uint16_t &typeWord) const {
  const int e = entryNumbered(i + 1);
  // typeWord is left untouched when there is no such entry.
  if (e < 0) return false;
  typeWord = typeWords_[e];
  return true;
}
