#include "PdxColumnProfile.h"

#include <stddef.h>

#include <algorithm>

#include "PdxLayout.h"

namespace {

// Capital, small letter, digit, space, other ASCII, a byte of the code page (0x80 and up), a
// tab or line break: kinds 0 to 6.
uint32_t kindOf(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return 0;
  if (c >= 'a' && c <= 'z') return 1;
  if (c >= '0' && c <= '9') return 2;
  if (c == ' ') return 3;
  if (c >= 0x80) return 5;
  if (c < 0x20) return 6;
  return 4;
}

// The kinds of character of the text at value (up to its terminating zero), as bits, and its
// length.
uint32_t kindsOf(const uint8_t *value, uint32_t len, uint32_t &length) {
  uint32_t kinds = 0;
  length = 0;
  while (length < len && value[length] != 0) kinds |= 1u << kindOf(value[length++]);
  return kinds;
}

}  // namespace

bool PdxColumnProfile::textAt(uint32_t j, uint32_t recordSize, uint32_t &offset) const {
  const PdxField &f = fields_[j];
  if (f.type != pdx::kTypeAlpha || f.len == 0 || f.start < pdx::kFirstFieldStart) return false;
  offset = f.start - pdx::kFirstFieldStart;
  return (uint64_t)offset + f.len <= recordSize;
}

bool PdxColumnProfile::measureOf(uint32_t j, const uint8_t *record, uint32_t recordSize, int64_t &measure) const {
  const PdxField &f = fields_[j];
  if (f.start < pdx::kFirstFieldStart || (uint64_t)f.start - pdx::kFirstFieldStart + f.len > recordSize) return false;
  const uint8_t *v = record + (f.start - pdx::kFirstFieldStart);
  const bool number = (f.type == pdx::kTypeNumber || f.type == pdx::kTypeCurrency) && f.len == 8;
  const bool integer = ((f.type == pdx::kTypeLong || f.type == pdx::kTypeAutoInc) && f.len == 4) ||
                       (f.type == pdx::kTypeShort && f.len == 2);
  if (!number && !integer) return false;
  if (std::all_of(v, v + f.len, [](uint8_t c) { return c == 0; })) return false;
  uint64_t raw = 0;
  for (uint32_t i = 0; i < f.len; ++i) raw = raw << 8 | v[i];
  const uint64_t sign = 1ull << (8 * f.len - 1);
  if (number) {
    // Stored with the sign bit set when positive, every bit inverted when negative.
    const uint64_t bits = raw & sign ? raw ^ sign : ~raw;
    measure = (int64_t)((bits >> 52) & 0x7FF);
  } else {
    measure = (int64_t)(raw ^ sign) - (int64_t)sign;
  }
  return true;
}

bool PdxColumnProfile::measureUnlike(uint32_t j, const Block *own, int64_t measure) const {
  uint32_t measured = 0;
  int64_t least = INT64_MAX, greatest = INT64_MIN;
  for (const Block &block : blocks_) {
    if (&block == own || block.measured[j] == 0) continue;
    measured += block.measured[j];
    least = std::min(least, block.least[j]);
    greatest = std::max(greatest, block.greatest[j]);
  }
  if (measured < kMinRecords / 2) return false;
  // A number's exponent within some orders of magnitude of the others'; an integer within a few
  // times the others' range of them.
  const bool number = fields_[j].type == pdx::kTypeNumber || fields_[j].type == pdx::kTypeCurrency;
  const int64_t margin = number ? 10 : 4 * (greatest - least) + 16;
  return measure < least - margin || measure > greatest + margin;
}

void PdxColumnProfile::add(uint32_t b, const uint8_t *records, uint32_t count, uint32_t recordSize) {
  Block block;
  block.number = b;
  block.records = count;
  block.kinds.assign(fields_.size() * kKinds, 0);
  block.longest.assign(fields_.size(), 0);
  block.measured.assign(fields_.size(), 0);
  block.least.assign(fields_.size(), INT64_MAX);
  block.greatest.assign(fields_.size(), INT64_MIN);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *r = records + (size_t)i * recordSize;
    for (uint32_t j = 0; j < fields_.size(); ++j) {
      int64_t measure = 0;
      if (measureOf(j, r, recordSize, measure)) {
        ++block.measured[j];
        block.least[j] = std::min(block.least[j], measure);
        block.greatest[j] = std::max(block.greatest[j], measure);
      }
      uint32_t offset = 0, length = 0;
      if (!textAt(j, recordSize, offset)) continue;
      const uint32_t kinds = kindsOf(r + offset, fields_[j].len, length);
      for (uint32_t k = 0; k < kKinds; ++k)
        if (kinds & (1u << k)) ++block.kinds[j * kKinds + k];
      block.longest[j] = std::max(block.longest[j], length);
    }
  }
  if (all_.kinds.empty()) {
    all_.kinds.assign(fields_.size() * kKinds, 0);
    all_.longest.assign(fields_.size(), 0);
  }
  all_.records += count;
  for (size_t k = 0; k < block.kinds.size(); ++k) all_.kinds[k] += block.kinds[k];
  blocks_.push_back(block);
}

uint32_t PdxColumnProfile::unlike(uint32_t b, const uint8_t *record, uint32_t recordSize) const {
  const Block *own = nullptr;
  for (const Block &block : blocks_)
    if (block.number == b) own = &block;
  if (all_.records - (own ? own->records : 0) < kMinRecords) return 0;
  for (uint32_t j = 0; j < fields_.size(); ++j) {
    int64_t measure = 0;
    if (measureOf(j, record, recordSize, measure) && measureUnlike(j, own, measure)) return j + 1;
    uint32_t offset = 0, length = 0;
    if (!textAt(j, recordSize, offset)) continue;
    const uint32_t kinds = kindsOf(record + offset, fields_[j].len, length);
    // A kind of character new to the column is the table's own now and then (a full stop in one
    // name); two new kinds, or a code-page byte or a control byte where the column has none, are
    // noise. So is a text much longer than any of its column.
    uint32_t unseen = 0;
    for (uint32_t k = 0; k < kKinds; ++k) {
      const uint32_t elsewhere = all_.kinds[j * kKinds + k] - (own ? own->kinds[j * kKinds + k] : 0);
      if ((kinds & (1u << k)) && elsewhere == 0) unseen |= 1u << k;
    }
    if ((unseen & (1u << 5 | 1u << 6)) || (unseen & (unseen - 1))) return j + 1;
    uint32_t longest = 0;
    for (const Block &block : blocks_)
      if (&block != own) longest = std::max(longest, block.longest[j]);
    if (length > longest + std::max<uint32_t>(4, longest / 2)) return j + 1;
  }
  return 0;
}
