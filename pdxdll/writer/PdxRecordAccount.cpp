#include "PdxRecordAccount.h"

#include "PdxValues.h"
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

void PdxRecordAccount::unusual(uint32_t block, const std::vector<PdxUnusualValue> &values) {
  for (const PdxUnusualValue &v : values) {
    if (unusual_++ >= kMaxLines) continue;
    const char *name = v.field >= 1 && v.field <= fieldNames_.size() ? fieldNames_[v.field - 1].c_str() : "";
    uint32_t year = 0, month = 0, day = 0;
    civilDate(v.day, year, month, day);
    gLog().WarningF("Records: unusual value: block %u, record %u, field %u %s: date %04u-%02u-%02u", block, v.index,
                    v.field, name, year, month, day);
  }
}

void PdxRecordAccount::finish(uint32_t written, bool headerTrusted, uint32_t announced) {
  if (skipped_ > kMaxLines)
    gLog().InfoF("Records: blocks skipped: %u more, not listed one by one", skipped_ - kMaxLines);
  if (setAside_ > kMaxLines)
    gLog().InfoF("Records: set aside: %u more records, not listed one by one", setAside_ - kMaxLines);
  if (unusual_ > kMaxLines)
    gLog().WarningF("Records: unusual value: %u more values, not listed one by one", unusual_ - kMaxLines);
  if (headerTrusted) gLog().InfoF("Records: header announced %u", announced);
  if (notRecords_) gLog().InfoF("Records: set aside as stale or copied: %u", notRecords_);
  gLog().InfoF("Records: %u written, %u set aside, %u blocks skipped", written, setAside_, skipped_);
}
