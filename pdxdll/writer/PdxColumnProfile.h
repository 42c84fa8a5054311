// What the values of a table's sound blocks look like, column by column: the kinds of character
// each text field holds and its longest text, the binary exponents of each number field and the
// range of each integer field. A record of a damaged block whose text holds a kind of character
// its column never holds elsewhere or is longer than any of its column elsewhere, or whose
// number or integer lies far outside its column's elsewhere, is rather what the damage left
// there than a record: random bytes pass the text tests of short fields (a state's two letters)
// more often than not, and the tests of numbers nearly always, but seldom look like their
// column. Each block is judged by the other blocks, so that a block of noise under a sound
// header does not vouch for itself.
#pragma once

#include <stdint.h>

#include <vector>

#include "PdxField.h"

class PdxColumnProfile {
 public:
  // The records of other blocks a judgement needs.
  static const uint32_t kMinRecords = 20;

  explicit PdxColumnProfile(const PdxFieldList &fields) : fields_(fields) {}

  // count records of recordSize bytes, back to back, of block b.
  void add(uint32_t b, const uint8_t *records, uint32_t count, uint32_t recordSize);
  // The text field (from 1) of a record of block b whose text is unlike its column's in the
  // other blocks, or 0.
  uint32_t unlike(uint32_t b, const uint8_t *record, uint32_t recordSize) const;

 private:
  static const uint32_t kKinds = 7;
  // What the records of one block hold: per text field, the records with each kind of
  // character, and the longest text.
  struct Block {
    uint32_t number = 0, records = 0;
    std::vector<uint32_t> kinds;
    std::vector<uint32_t> longest;
    // Per number or integer field: the values not blank, and the least and greatest measure.
    std::vector<uint32_t> measured;
    std::vector<int64_t> least, greatest;
  };
  bool textAt(uint32_t j, uint32_t recordSize, uint32_t &offset) const;
  // The measure of field j's value (a number's binary exponent, an integer's value); false for a
  // blank or a field of another type.
  bool measureOf(uint32_t j, const uint8_t *record, uint32_t recordSize, int64_t &measure) const;
  bool measureUnlike(uint32_t j, const Block *own, int64_t measure) const;

  PdxFieldList fields_;
  std::vector<Block> blocks_;
  Block all_;
};
