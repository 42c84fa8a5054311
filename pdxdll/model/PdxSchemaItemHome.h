// Pairs the field list with field names: the header's own when the header is trusted, else
// "FIELD_<index>".
#pragma once

#include <stdint.h>

#include "PdxField.h"

class PdxHeader;
class PdxSchemaItem;

class PdxSchemaItemHome {
 public:
  PdxSchemaItemHome(const PdxHeader *header, bool headerValid);

  void setFields(PdxFieldList fields);
  // Null when index is not below the field list's size, not below the header's fieldCount (names
  // from the header), or no memory can be had. A name that the header does not hold at all is
  // made as "FIELD_<index>"; one cut by the end of the header is taken as far as it goes.
  PdxSchemaItem *getItem(uint32_t index);
  void freeItem(PdxSchemaItem *item);

  bool headerValid;  // set directly by the users

 private:
  bool findName(uint32_t index, uint32_t &offset);

  const PdxHeader *header_;
  PdxFieldList fields_;
  // Where the name of scanIndex_ begins, for a scan from scanFirst_; items are taken in order,
  // so each name search continues from the one before instead of starting over.
  bool scanValid_ = false;
  uint32_t scanFirst_ = 0;
  uint32_t scanIndex_ = 0;
  uint32_t scanOffset_ = 0;
};
