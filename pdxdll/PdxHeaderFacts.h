// The facts of a table's header that a repaired table keeps: the code page of its text, the
// last autoincrement value handed out, the name of its sort order and the table's own name.
// They come from a trusted header, or from the witnesses of a lost one; a fact that neither
// gives soundly keeps the writer's default.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct PdxSchemaWitness;

struct PdxHeaderFacts {
  static const uint16_t kDefaultCodePage = 437;
  static const uint32_t kAutoIncrementOffset = 0x49;  // u32, in every version
  static const uint32_t kMaxSortOrderLength = 31;

  uint16_t codePage = kDefaultCodePage;
  bool codePageNamed = false;  // codePage is the one the source names, not the default
  uint32_t autoIncrement = 0;
  std::string sortOrder = "ascii";
  std::string tableName;  // empty: the name area is left zero

  // The facts of a trusted header: bytes are the header as held (size bytes).
  static PdxHeaderFacts fromHeader(const uint8_t *bytes, uint32_t size);
  // The facts a witness that agreed with the data gave.
  static PdxHeaderFacts fromWitness(const PdxSchemaWitness &w);

  // Takes the code page that the table's text is in (PdxCodePageGuess on the sample) where it is
  // not the one named, and logs it. dosOnly: the source is a table of version 3 or 4.
  void takeCodePageOfText(bool dosOnly, const std::vector<std::string> &sample);

  // Whether a name can stand in the header: a sort order's printable ASCII without blanks, a
  // table's name bytes that are not control bytes, each short enough for its area.
  static bool sortOrderUsable(const std::string &name);
  static bool tableNameUsable(const std::string &name);
};
