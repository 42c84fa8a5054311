/*
 * The block lives until this object is destroyed, so pointers from block() must not be used
 * afterwards.
 */
#include "PdxHeaderHome.h"

#include "PdxBlock.h"
#include "PdxHeader.h"
#include "logger.h"

PdxHeaderHome::PdxHeaderHome(PdxBlock *block) : block_(block) { gLog().Debug("PdxHeaderHome::PdxHeaderHome"); }

PdxHeaderHome::~PdxHeaderHome() { delete block_; }

void PdxHeaderHome::freePdxHeader(PdxHeader *header) {
  gLog().Debug("PdxHeaderHome::freePdxHeader");
  delete header;
}
