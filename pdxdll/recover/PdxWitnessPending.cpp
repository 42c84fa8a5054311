// Stand-ins for the witness readers while they are written: each reads nothing.
#include "PdxWitness.h"

#define PDX_PENDING_READER(name)                                                              \
  __attribute__((weak)) bool name(const uint8_t *, uint32_t, PdxSchemaWitness &, std::string &why) { \
    why = "no reader";                                                                         \
    return false;                                                                              \
  }
PDX_PENDING_READER(pdxReadNamesArea)
PDX_PENDING_READER(pdxReadIndex)
PDX_PENDING_READER(pdxReadTemplate)
PDX_PENDING_READER(pdxReadValSchema)
