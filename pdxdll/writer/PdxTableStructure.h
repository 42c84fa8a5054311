// What the structure recovery found out about a source table, as the table writer reads it: the
// recovered header (block size, record size, file blocks), whether it was trusted, the field
// list, and what the header or the witnesses of a rebuilt header give about the fields.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "PdxField.h"
#include "PdxHeaderFacts.h"

class PdxHeader;

struct PdxTableStructure {
  PdxHeader *header = nullptr;  // the recovered header image, owned by whoever recovered it
  bool headerValid = false;
  bool namesFromHeader = false;  // the field names and BCD precisions come from the header
  uint32_t chainStart = 1;       // the block a walk of a rebuilt header begins with
  uint32_t slotsBeforeData = 0;  // block slots before the data store's block 1 that may hold blocks
  PdxFieldList fields;
  uint32_t witnessKeyFields = 0;  // the key field count the witnesses of a rebuilt header gave
  // What the witnesses of a rebuilt header gave, one entry per field, or empty: the names, the
  // descriptors' length bytes, the field IDs (those of a trusted header too).
  std::vector<std::string> witnessNames;
  std::vector<std::string> headerNames;  // a trusted header's names, checked; empty where lost
  std::vector<uint8_t> witnessLengthBytes;
  std::vector<uint16_t> fieldIds;
  std::vector<uint16_t> indexChain;  // the blocks in key order, from a primary index of a rebuilt header
  PdxHeaderFacts facts;              // what the written header keeps of the source's: code page, autoincrement, names
  uint32_t sourceKey = 0;            // a protected table's key, which the output keeps; 0: none
  // The source's blocks were enciphered (also when the table is written unprotected, its key's
  // high half lost), and so was its memo file: both are read deciphered by sourceCipherKey (the
  // key, or its low half found from the data).
  bool sourceEnciphered = false;
  uint32_t sourceCipherKey = 0;
  bool sourceOnDisk = false;  // the source is a file, with the files of its set beside it
};
