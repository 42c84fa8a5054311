// The record layout that best explains the sampled records of a table whose header is lost.
//
// Every way of cutting the record into fields is judged as a whole, by how few bits the sampled
// records take when each field's values are coded by its type's value model (MDL):
//   (1) each byte column is measured once: its bytes as unstructured bytes (an adaptive code of
//       the 256 byte values), as the characters of a text (zero or not, then the table's own
//       character frequencies), and the places where a text opens after zero padding;
//   (2) each typed candidate (offset, type) is coded on the whole sample: small magnitudes are
//       cheap for shorts and longs, dates cluster in a few decades, numbers in a narrow band of
//       exponents with short mantissas, times on whole seconds, logicals are 0, 0x80 or 0x81,
//       blanks are zero; a value that the table writer would refuse rules the candidate out;
//   (3) a dynamic programme over the record offsets picks the cheapest total, every field paying
//       a fixed cost, after the prefix the witnesses fix and, when they give one, with exactly
//       their number of fields;
//   (4) text fields always filled up to some column are cut where a model of their characters in
//       context (after a start, a capital, a small letter, a digit, a space, another byte)
//       says two fields explain them better than one: a state's code before a city;
//   (5) number, long and bytes fields whose values show it are told as timestamp, currency,
//       autoincrement or BCD fields.
// Costs are whole numbers (1/1024 nat), so that the choice does not depend on how a platform
// rounds floating point.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "PdxField.h"
#include "PdxRecover.h"

class PdxFieldModel {
 public:
  typedef int64_t Cost;

  // samples: count records of L bytes each, back to back.
  PdxFieldModel(uint32_t L, const std::vector<uint8_t> &samples, const PdxLayoutHints &hints);

  // The fields that cover the record exactly, in record order (start = record offset + 6, end the
  // last byte, inclusive). Logs each field's evidence at DEBUG level.
  PdxFieldList layout();

  // The descriptor's length byte of each field of the last layout: its length, or for a BCD field
  // the scale that its values hold.
  const std::vector<uint8_t> &lengthBytes() const { return lengthBytes_; }

  // The cost of the samples' bytes at [off, off + width) as a field of the type, or kInfinite
  // when a sampled value rules the type out. For the tests.
  Cost fieldCost(uint32_t type, uint32_t off, uint32_t width) const;

  static const Cost kInfinite;

 private:
  struct Choice {
    uint32_t type = 0;
    uint32_t width = 0;
  };
  // The last field of a state of the programme.
  struct Last {
    uint8_t type = 0, width = 0;
  };
  // What the programme weighs over [from, from + span), worked out once: the typed kinds' costs
  // at each offset, the memo leaders' and their inline texts' mismatches, and the two halves of
  // a text's cost.
  struct CoverCosts {
    uint32_t from = 0, span = 0;
    std::vector<Cost> typed, leaders, textOpen, textClose;
    std::vector<std::vector<uint32_t>> mismatches;
  };

  const uint8_t *at(uint32_t r, uint32_t off) const { return samples_.data() + (size_t)r * L_ + off; }
  void measureColumns();
  Cost typedCost(uint32_t type, uint32_t off) const;
  Cost textCost(uint32_t from, uint32_t to) const;
  // The same for a memo's inline text, which may hold tabs and line breaks.
  Cost memoTextCost(uint32_t from, uint32_t to) const;
  // What a bytes field pays beyond its bytes: the type of last resort, below any other that
  // explains the same bytes nearly as well.
  Cost bytesFieldCost() const;
  Cost bytesCost(uint32_t from, uint32_t to) const { return bytesPrefix_[to] - bytesPrefix_[from]; }
  Cost leaderCost(uint32_t off) const;
  Cost bcdCost(uint32_t off) const;
  // For each inline width up to the widest a memo allows, the records whose inline text before
  // the leader at leader disagrees with that leader.
  void inlineMismatches(uint32_t leader, std::vector<uint32_t> &out) const;
  // The cheapest way to cover [from, L) with fields (count of them when count is not 0).
  bool bestCover(uint32_t from, uint32_t count, std::vector<Choice> &out, Cost *total) const;
  CoverCosts coverCosts(uint32_t from, uint32_t span) const;
  // One more field from each state of here, the cheapest into to (which may be here).
  void coverRow(const CoverCosts &c, const Cost *here, Cost *to, uint32_t left, Last *lastOf) const;
  // The first fields the witnesses give agree with the records.
  bool prefixFits(const PdxFieldList &prefix, uint32_t from) const;
  // Cuts text fields where two explain the characters better than one.
  void splitTexts(std::vector<Choice> &fields, uint32_t from) const;
  // Two text fields always filled up to it meet at column q.
  bool bordersAt(uint32_t q) const;
  // The characters either side of column q tell little of each other.
  bool independentAt(uint32_t q) const;
  // The characters of column q are not the same in nearly every record.
  bool variedAt(uint32_t q) const;
  // The type a typed field's values show beyond its coding: timestamp, currency, autoincrement.
  uint32_t refinedType(uint32_t type, uint32_t off) const;
  std::string evidence(uint32_t type, uint32_t off, uint32_t width) const;
  // The scale byte that most BCD values at off hold.
  uint8_t bcdScale(uint32_t off) const;

  uint32_t L_;
  uint32_t count_;
  const std::vector<uint8_t> &samples_;
  const PdxLayoutHints hints_;
  std::vector<Cost> bytesPrefix_;   // unstructured bytes cost of columns [0, j)
  std::vector<Cost> textFirst_;     // text cost of a column that opens a field
  std::vector<Cost> textPrefix_;    // text cost of columns [0, j), each after the one before
  std::vector<Cost> reopenPrefix_;  // penalties of texts opening after a zero at columns [0, j)
  std::vector<Cost> breaksFirst_;   // what tabs and line breaks add to textFirst_
  std::vector<Cost> breaksPrefix_;  // and to textPrefix_
  std::vector<uint32_t> nonZero_;   // records whose byte at a column is not zero
  std::vector<uint8_t> lengthBytes_;
};
