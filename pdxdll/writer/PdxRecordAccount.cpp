#include "PdxRecordAccount.h"

#include "logger.h"

void PdxRecordAccount::blockSkipped(uint32_t block, const char *reason) {
  if (skipped_++ < kMaxLines) gLog().InfoF("Records: block %u skipped: %s", block, reason);
}

void PdxRecordAccount::setAside(uint32_t block, const std::vector<PdxRefusal> &refusals) {
  for (const PdxRefusal &r : refusals) {
    if (setAside_++ >= kMaxLines) continue;
    if (r.field == 0) {
      gLog().InfoF("Records: set aside: block %u, record %u: %s", block, r.index, r.test);
      continue;
    }
    const char *name = r.field <= fieldNames_.size() ? fieldNames_[r.field - 1].c_str() : "";
    gLog().InfoF("Records: set aside: block %u, record %u, field %u %s: %s", block, r.index, r.field, name,
                 r.test);
  }
}

void PdxRecordAccount::finish(uint32_t written, bool headerTrusted, uint32_t announced) {
  if (skipped_ > kMaxLines)
    gLog().InfoF("Records: blocks skipped: %u more, not listed one by one", skipped_ - kMaxLines);
  if (setAside_ > kMaxLines)
    gLog().InfoF("Records: set aside: %u more records, not listed one by one", setAside_ - kMaxLines);
  if (headerTrusted) gLog().InfoF("Records: header announced %u", announced);
  if (notRecords_) gLog().InfoF("Records: set aside as stale or copied: %u", notRecords_);
  gLog().InfoF("Records: %u written, %u set aside, %u blocks skipped", written, setAside_, skipped_);
}
