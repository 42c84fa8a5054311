// One source block with its data and record collection, released in the order the stores
// expect, on every path.
#pragma once

#include <stdint.h>

#include "PdxBlock.h"
#include "PdxBlockHome.h"
#include "PdxData.h"
#include "PdxDataHome.h"
#include "PdxRecordHome.h"

class PdxHeader;

class PdxSourceBlock {
 public:
  explicit PdxSourceBlock(PdxBlockHome *store) : store_(store) {}
  // Reads block index; what was made before an exception is released by the destructor.
  void read(uint32_t index, const PdxHeader *header) {
    block_ = store_->findByNumber(index);
    dataHome_ = block_->createDataHome();
    data_ = dataHome_->find();
    records_ = data_->createRecordHome(header);
  }
  ~PdxSourceBlock() {
    if (records_) data_->freeRecordHome(records_);
    if (block_) store_->freePdxBlock(block_);
    if (dataHome_) {
      dataHome_->freePdxData(data_);
      delete dataHome_;
    }
  }
  PdxSourceBlock(const PdxSourceBlock &) = delete;
  PdxSourceBlock &operator=(const PdxSourceBlock &) = delete;

  PdxData *data() const { return data_; }
  PdxRecordHome *records() const { return records_; }

 private:
  PdxBlockHome *store_;
  PdxBlock *block_ = nullptr;
  PdxDataHome *dataHome_ = nullptr;
  PdxData *data_ = nullptr;
  PdxRecordHome *records_ = nullptr;
};
