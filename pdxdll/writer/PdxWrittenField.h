// A field as the written table describes it: its descriptor bytes and its name.
#pragma once

#include <stdint.h>

#include <string>

struct PdxWrittenField {
  uint8_t type;
  uint8_t lengthByte;  // the length, or a BCD field's precision
  std::string name;
};
