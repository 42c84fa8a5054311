// The witnesses of a lost header's structure, part of pass 3: what survives of the header itself
// (its names area), and what the caller found beside the table (its validity-check file, its
// indexes, a template table the user named).
//
// No witness is believed on its word. Once the data have given the record length, each witness
// is checked against the sampled records: the widths of a whole layout must add up to that
// length (those of a prefix must fit it), every field must be of a type the format knows with a
// length it allows, and the sampled values of each field must pass its type's tests. The
// strongest whole layout that agrees is the layout (a template, then the validity-check file,
// then the header's own descriptors); otherwise the data are read with what the partial
// witnesses fix (the field count of the names area, the key fields of an index). A witness that
// disagrees is refused, so that one that lies leaves the reading of the data as it was. Each
// witness gets an INFO record saying what it gave or why it was refused.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LLFile.h"
#include "PdxBlockHome.h"
#include "PdxLayout.h"
#include "PdxRecord.h"
#include "PdxRecover.h"
#include "PdxValues.h"
#include "logger.h"

namespace {

// The bytes before the block run that the names area is looked for in: a header is at most
// 0xFFFF bytes.
const uint32_t kMaxHeaderBytes = 0xFFFF;
// Shares of the sampled values a field must show to agree with its type.
const double kTextShare = 0.8;      // alpha values that look like text
const double kNotTextShare = 0.6;   // typed values that are all letters and blanks at most this
const uint32_t kMillisecondsPerDay = 86400000;
const double kFailedShare = 0.1;    // values that fail their type's test at most this
const uint32_t kMinCheckedSamples = 3;
// An index's first keys compared with the blocks they name: at most this many, spread over it.
const size_t kCheckedKeys = 64;

int strength(PdxSchemaWitness::Kind kind) {
  switch (kind) {
    case PdxSchemaWitness::Kind::Template: return 0;
    case PdxSchemaWitness::Kind::ValFile: return 1;
    case PdxSchemaWitness::Kind::NamesArea: return 2;
    case PdxSchemaWitness::Kind::PrimaryIndex: return 3;
    default: return 4;
  }
}

bool allZero(const uint8_t *v, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i)
    if (v[i]) return false;
  return true;
}

// Text as a table stores it: bytes that are not control bytes, then zero padding.
bool looksLikeText(const uint8_t *v, uint32_t len) {
  uint32_t i = 0;
  while (i < len && v[i] >= 0x20) ++i;
  while (i < len && v[i] == 0) ++i;
  return i == len;
}

// ASCII text of two letters or more, zero padded: what a typed field's bytes are not (a
// stored number begins with a byte of 0x80 or more, or holds bytes that are not text).
bool letters(const uint8_t *v, uint32_t len) {
  uint32_t i = 0, found = 0;
  for (; i < len && v[i] >= 0x20 && v[i] <= 0x7E; ++i)
    if ((v[i] | 0x20) >= 'a' && (v[i] | 0x20) <= 'z') ++found;
  while (i < len && v[i] == 0) ++i;
  return i == len && found >= 2;
}

// Whether a value that is not blank can be one of the type at all: a day of the years 1 to
// 9999 (the table writer's date test), a time of day, a finite number, a logical: a witness is
// judged by what its fields can hold.
bool passesTypeTest(uint32_t type, const uint8_t *v) {
  switch (type) {
    case pdx::kTypeDate: return isValidDate(PdxRecord::decodeLong(v, false));
    case pdx::kTypeTime: {
      const uint32_t t = PdxRecord::decodeLong(v, false);
      return t == kBlankLong || t < kMillisecondsPerDay;
    }
    case pdx::kTypeNumber: case pdx::kTypeCurrency: return isfinite(PdxRecord::decodeNumber(v)) != 0;
    case pdx::kTypeLogical: return isValidLogical(v[0]);
    default: return true;
  }
}

// Whether the sampled records (L bytes each) bear out field f at record offset at; why says
// how they do not.
bool fieldAgrees(const PdxWitnessField &f, uint32_t at, uint32_t L, const std::vector<uint8_t> &samples,
                 std::string &why) {
  const uint32_t width = f.width();
  const size_t count = L ? samples.size() / L : 0;
  size_t nonBlank = 0, text = 0, lettered = 0, failed = 0;
  for (size_t r = 0; r < count; ++r) {
    const uint8_t *v = samples.data() + r * L + at;
    if (allZero(v, width)) continue;
    ++nonBlank;
    if (!passesTypeTest(f.type, v)) ++failed;
    if (looksLikeText(v, width)) ++text;
    if (letters(v, width)) ++lettered;
  }
  char buffer[96];
  // A damaged record may hold a value its type refuses; a field in the wrong place holds many.
  // Too few values to tell a damaged one from a field in the wrong place must all pass.
  const double allowed = nonBlank < kMinCheckedSamples ? 0.0 : std::max<double>(1.0, kFailedShare * nonBlank);
  if (failed > allowed) {
    snprintf(buffer, sizeof buffer, "%u of %u values at record offset %u fail the test of type 0x%02x",
             (unsigned)failed, (unsigned)nonBlank, at, f.type);
    why = buffer;
    return false;
  }
  if (nonBlank < kMinCheckedSamples) return true;
  if (f.type == pdx::kTypeAlpha && text < kTextShare * nonBlank) {
    snprintf(buffer, sizeof buffer, "the text field at record offset %u holds no text", at);
    why = buffer;
    return false;
  }
  const bool typed = pdx::fixedLength(f.type) != 0;
  if (typed && f.type != pdx::kTypeLogical && lettered > kNotTextShare * nonBlank) {
    snprintf(buffer, sizeof buffer, "text where the field of type 0x%02x at record offset %u should be", f.type, at);
    why = buffer;
    return false;
  }
  return true;
}

// Whether the witness's fields fit records of L bytes and the samples bear them out: exactly
// for a whole layout, from the record's start for a prefix.
bool agrees(const PdxSchemaWitness &w, uint32_t L, const std::vector<uint8_t> &samples, std::string &why) {
  if (!w.typed || w.fields.empty()) {
    why = "it gives no field types";
    return false;
  }
  uint64_t sum = 0;
  for (const PdxWitnessField &f : w.fields) {
    if (!pdx::descriptorAllowed(f.type, f.lengthByte)) {
      char buffer[80];
      snprintf(buffer, sizeof buffer, "a field of type 0x%02x and length %u is not one of the format",
               f.type, f.lengthByte);
      why = buffer;
      return false;
    }
    sum += f.width();
  }
  if (w.prefix ? sum > L : sum != L) {
    char buffer[96];
    snprintf(buffer, sizeof buffer, "its fields take %lu bytes, the records %u", (unsigned long)sum, L);
    why = buffer;
    return false;
  }
  uint32_t at = 0;
  for (const PdxWitnessField &f : w.fields) {
    if (!fieldAgrees(f, at, L, samples, why)) return false;
    at += f.width();
  }
  return true;
}

PdxFieldList fieldsOf(const PdxSchemaWitness &w) {
  PdxFieldList out;
  uint32_t start = pdx::kFirstFieldStart;
  for (const PdxWitnessField &f : w.fields) {
    const uint32_t width = f.width();
    out.push_back(PdxField{f.type, width, start, start + width, 0});
    start += width;
  }
  return out;
}

std::string facts(const PdxSchemaWitness &w) {
  std::string out;
  char buffer[64];
  if (w.hasCodePage) {
    snprintf(buffer, sizeof buffer, ", code page %u", (unsigned)w.codePage);
    out += buffer;
  }
  if (w.hasKeyFieldCount) {
    snprintf(buffer, sizeof buffer, ", key field count %u", (unsigned)w.keyFieldCount);
    out += buffer;
  }
  if (w.hasAutoIncrement) {
    snprintf(buffer, sizeof buffer, ", autoincrement value %lu", (unsigned long)w.autoIncrement);
    out += buffer;
  }
  if (!w.sortOrder.empty()) out += ", sort order " + w.sortOrder;
  return out;
}

void used(const PdxSchemaWitness &w, const char *what) {
  gLog().InfoF("Structure: witness %s: used, %s%s", w.source.c_str(), what, facts(w).c_str());
}

void refused(const PdxSchemaWitness &w, const std::string &why) {
  gLog().InfoF("Structure: witness %s: refused, %s", w.source.c_str(), why.c_str());
}

}  // namespace

void PdxRecover::setWitnesses(const std::vector<PdxSchemaWitness> &witnesses, bool memoFile) {
  witnesses_ = witnesses;
  layoutHints_.memoFile = memoFile;
}

bool PdxRecover::keysAgree(const PdxSchemaWitness &w, std::string &why) const {
  if (w.blocks.empty() || run_.blockSize == 0) {
    why = "it names no data block to bear its keys out";
    return false;
  }
  PdxBlockHome store(file_, run_.blockSize, blockRunStart_);
  const uint32_t blocks = store.blockCount();
  const size_t step = w.blocks.size() > kCheckedKeys ? w.blocks.size() / kCheckedKeys : 1;
  uint32_t checked = 0, matched = 0;
  std::vector<uint8_t> first;
  for (size_t i = 0; i < w.blocks.size(); i += step) {
    const PdxSchemaWitness::BlockEntry &e = w.blocks[i];
    if (e.block < run_.firstNumber || e.block - run_.firstNumber >= blocks || e.firstKey.empty()) continue;
    const uint32_t index = e.block - run_.firstNumber;
    const uint32_t offset = blockRunStart_ + index * run_.blockSize + pdx::kBlockHeaderSize;
    if (store.bytesInFile(index) < pdx::kBlockHeaderSize + e.firstKey.size()) continue;
    first.assign(e.firstKey.size(), 0);
    file_->Read(offset, first.data(), (uint32_t)first.size());
    ++checked;
    if (first == e.firstKey) ++matched;
  }
  if (checked != 0 && matched * 2 >= checked) return true;
  if (checked == 0) {
    why = "none of the blocks it names is in the file";
    return false;
  }
  char buffer[96];
  snprintf(buffer, sizeof buffer, "the first keys of %u of %u of its blocks are not those of the blocks",
           checked - matched, checked);
  why = buffer;
  return false;
}

void PdxRecover::takeIndexChain(const PdxSchemaWitness &w) {
  if (w.kind != PdxSchemaWitness::Kind::PrimaryIndex || !indexChain_.empty()) return;
  for (const PdxSchemaWitness::BlockEntry &e : w.blocks) indexChain_.push_back(e.block);
  if (!indexChain_.empty()) {
    gLog().InfoF("Structure: witness %s: used, the order of %u data blocks", w.source.c_str(),
                 (unsigned)indexChain_.size());
  }
}

bool PdxRecover::lengthAllowed(uint32_t L) const {
  if (L == 0 || L + pdx::kBlockHeaderSize > run_.blockSize) return false;
  bool several = false;
  for (uint16_t offset : lengths_.passingOffsets) {
    if (offset % L != 0) return false;
    if (offset != 0) several = true;
  }
  if (several || std::find(lengths_.ranked.begin(), lengths_.ranked.end(), L) != lengths_.ranked.end()) return true;
  // Blocks of one record each allow any length: the record must then end where the block's
  // written bytes do.
  PdxBlockHome store(file_, run_.blockSize, blockRunStart_);
  const uint32_t blocks = std::min<uint32_t>(store.blockCount(), kCheckedKeys);
  std::vector<uint8_t> block(run_.blockSize);
  uint32_t checked = 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint32_t bytes = std::min(run_.blockSize, store.bytesInFile(i));
    if (bytes < pdx::kBlockHeaderSize + L) continue;
    std::fill(block.begin(), block.end(), 0);
    file_->Read(blockRunStart_ + i * run_.blockSize, block.data(), bytes);
    if (pdx::getLE16(block.data() + pdx::kLastRecordOffsetOffset) != 0) continue;
    ++checked;
    const uint8_t *tail = block.data() + pdx::kBlockHeaderSize + L;
    if (!allZero(tail, bytes - pdx::kBlockHeaderSize - L)) return false;
  }
  return checked != 0;
}

void PdxRecover::readHeaderWitness() {
  const uint64_t fileSize = file_->GetSize();
  uint64_t end = std::min<uint64_t>(fileSize, blockRunStart_);
  if (end < pdx::kHeaderImageSize) end = std::min<uint64_t>(fileSize, pdx::kHeaderImageSize);
  end = std::min<uint64_t>(end, kMaxHeaderBytes);
  if (end == 0) return;
  std::vector<uint8_t> bytes((size_t)end, 0);
  file_->Read(0, bytes.data(), (uint32_t)end);
  PdxSchemaWitness w;
  std::string why;
  if (pdxReadNamesArea(bytes.data(), (uint32_t)end, w, why)) {
    w.kind = PdxSchemaWitness::Kind::NamesArea;
    if (w.source.empty()) w.source = "names area";
    witnesses_.push_back(w);
  } else {
    gLog().InfoF("Structure: witness names area: refused, %s", why.c_str());
  }
}

void PdxRecover::keepFacts(const PdxSchemaWitness &w) {
  PdxSchemaWitness &f = witnessFacts_;
  if (!f.hasCodePage && w.hasCodePage) {
    f.hasCodePage = true;
    f.codePage = w.codePage;
  }
  if (!f.hasAutoIncrement && w.hasAutoIncrement) {
    f.hasAutoIncrement = true;
    f.autoIncrement = w.autoIncrement;
  }
  if (!f.hasKeyFieldCount && w.hasKeyFieldCount) {
    f.hasKeyFieldCount = true;
    f.keyFieldCount = w.keyFieldCount;
  }
  if (f.sortOrder.empty()) f.sortOrder = w.sortOrder;
  if (f.tableName.empty()) f.tableName = w.tableName;
}

void PdxRecover::takeWitnessLayout(const PdxSchemaWitness &w) {
  layout_.fields = fieldsOf(w);
  layout_.names.clear();
  layout_.lengthBytes.clear();
  layout_.ids.clear();
  for (const PdxWitnessField &f : w.fields) {
    layout_.lengthBytes.push_back(f.lengthByte);
    if (w.named) layout_.names.push_back(f.name);
    layout_.ids.push_back(f.id);
  }
  if (std::find(layout_.ids.begin(), layout_.ids.end(), 0) != layout_.ids.end()) layout_.ids.clear();
}

bool PdxRecover::layoutFromWitnesses(uint32_t &L) {
  if (witnesses_.empty()) return false;
  std::stable_sort(witnesses_.begin(), witnesses_.end(), [](const PdxSchemaWitness &a, const PdxSchemaWitness &b) {
    return strength(a.kind) < strength(b.kind);
  });
  // The records sampled at each length a witness is judged at, read once.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sampled;
  auto samplesAt = [&](uint32_t length) -> const std::vector<uint8_t> & {
    for (const auto &s : sampled)
      if (s.first == length) return s.second;
    sampled.emplace_back(length, sampleRecords(length));
    return sampled.back().second;
  };
  const PdxSchemaWitness *chosen = nullptr;
  uint32_t chosenLength = L;
  for (const PdxSchemaWitness &w : witnesses_) {
    // A secondary index holds its indexed fields and the numbers that lead to the blocks: its
    // own layout is not the table's, and where its field lies in the record it does not say.
    if (w.kind == PdxSchemaWitness::Kind::SecondaryIndex) {
      refused(w, "a secondary index tells its indexed field, not the layout");
      continue;
    }
    if (!w.typed || w.prefix) continue;
    // A whole layout is judged at its own width when the blocks allow that length too: the data
    // may have preferred a divisor or a multiple of it, as in blocks of one record each.
    uint32_t width = 0;
    for (const PdxWitnessField &f : w.fields) width += f.width();
    const bool otherLength = width != L && lengthAllowed(width);
    const uint32_t at = otherLength && !chosen ? width : chosen ? chosenLength : L;
    std::string why;
    if (!agrees(w, at, samplesAt(at), why)) {
      refused(w, why);
      continue;
    }
    if (!chosen) {
      chosen = &w;
      chosenLength = at;
      char what[64];
      snprintf(what, sizeof what, "%u fields with their types%s", (unsigned)w.fields.size(),
               w.named ? " and names" : "");
      used(w, what);
      keepFacts(w);
    } else {
      used(w, "agrees with the layout taken");
      keepFacts(w);
    }
  }
  if (!chosen) return false;
  L = chosenLength;
  takeWitnessLayout(*chosen);
  if (!chosen->named) namesFromWitnesses();
  for (const PdxSchemaWitness &w : witnesses_) {
    if (!w.prefix) continue;
    std::string why;
    if (agrees(w, L, samplesAt(L), why) && keysAgree(w, why)) {
      used(w, "agrees with the layout taken");
      keepFacts(w);
      takeIndexChain(w);
    } else {
      refused(w, why);
    }
  }
  return true;
}

void PdxRecover::hintsFromWitnesses(uint32_t L) {
  if (witnesses_.empty()) return;
  std::vector<uint8_t> samples;
  for (const PdxSchemaWitness &w : witnesses_) {
    if (w.prefix) {
      if (!layoutHints_.prefix.empty()) continue;
      if (samples.empty()) samples = sampleRecords(L);
      std::string why;
      if (!agrees(w, L, samples, why) || !keysAgree(w, why)) {
        refused(w, why);
        continue;
      }
      layoutHints_.prefix = fieldsOf(w);
      takeIndexChain(w);
      char what[64];
      snprintf(what, sizeof what, "the types of the first %u fields", (unsigned)w.fields.size());
      used(w, what);
      keepFacts(w);
    } else if (w.kind == PdxSchemaWitness::Kind::NamesArea && !w.fields.empty() && layoutHints_.fieldCount == 0) {
      if (w.fields.size() > L) {
        refused(w, "more names than the record has bytes");
        continue;
      }
      layoutHints_.fieldCount = (uint32_t)w.fields.size();
    }
  }
}

void PdxRecover::namesFromWitnesses() {
  for (const PdxSchemaWitness &w : witnesses_) {
    if (w.kind != PdxSchemaWitness::Kind::NamesArea || w.fields.empty()) continue;
    if (w.fields.size() != layout_.fields.size()) {
      char why[96];
      snprintf(why, sizeof why, "its %u names do not match the %u fields of the layout",
               (unsigned)w.fields.size(), (unsigned)layout_.fields.size());
      refused(w, why);
      continue;
    }
    layout_.names.clear();
    layout_.ids.clear();
    for (const PdxWitnessField &f : w.fields) {
      layout_.names.push_back(f.name);
      layout_.ids.push_back(f.id);
    }
    if (std::find(layout_.ids.begin(), layout_.ids.end(), 0) != layout_.ids.end()) layout_.ids.clear();
    size_t named = 0;
    for (const PdxWitnessField &f : w.fields) named += f.name.empty() ? 0 : 1;
    char what[80];
    if (named == w.fields.size()) {
      snprintf(what, sizeof what, "%u field names", (unsigned)w.fields.size());
    } else {
      snprintf(what, sizeof what, "the field count %u and %u of the names", (unsigned)w.fields.size(), (unsigned)named);
    }
    used(w, what);
    keepFacts(w);
    return;
  }
}
