/*
 * Makes a new PdxData per find call, which the caller returns through freePdxData.
 */
#include "PdxDataHome.h"

#include "PdxBlock.h"
#include "PdxData.h"
#include "logger.h"

PdxDataHome::PdxDataHome(PdxBlock *block) : block_(block) { gLog().Debug("PdxDataHome::PdxDataHome"); }

PdxData *PdxDataHome::find() {
  gLog().Debug("PdxDataHome::find");
  PdxData *data = new PdxData();
  try {
    // Without a block, the header fields stay zero and records() null.
    if (block_ != nullptr) data->load(*block_);
  } catch (...) {
    delete data;
    throw;
  }
  return data;
}

void PdxDataHome::freePdxData(PdxData *data) {
  gLog().Debug("PdxDataHome::freePdxData");
  delete data;
}
