// pxlib as an independent writer and reader of table files, for the tests that prove the
// library against a program it shares nothing with.
//
// Reading runs pxlib in a child process with a time limit: pxlib follows a looping chain for
// ever and trusts damaged headers, so a hang or a crash in it fails the test instead of
// stopping the suite. Its error handler is our own (its default one prints to standard output)
// and records every message. pxlib reads and writes a file in memory through a FILE* (its own
// open by name wants write permission, and on a real file its walks along the block chain cost
// a system call a step).
#pragma once

// paradox.h declares C functions without saying so.
extern "C" {
#include <paradox.h>
}

#include <functional>
#include <string>
#include <vector>

#include "TableWalk.h"
#include "TestSupport.h"

namespace pxtest {

using pdxtest::Bytes;

struct PxField {
  std::string name;
  int type = 0;
  int len = 0;  // bytes in the record (17 for a BCD field)
  int fdc = 0;  // a BCD field's precision, the byte its descriptor carries
};

// The records with the 10-byte leader of each memo, blob and graphic field zeroed: a repair
// writes the memo file anew and points the leaders into it, so records compare by the rest
// (the values behind the leaders are compared through the memo files).
std::vector<Bytes> withoutMemoLeaders(const std::vector<PxField> &fields, std::vector<Bytes> records);

struct PxRead {
  std::string failure;  // empty when pxlib opened the table and read every record it counts
  int fileVersion = 0;  // as pxlib reports it: 70 for version byte 12, 40 to 65 for 11, ...
  int headerRecords = 0;
  int recordSize = 0;
  int headerSize = 0;
  int blockKiB = 0;
  int codePage = 0;       // the header's code page as pxlib reads it
  int autoIncrement = 0;  // the header's autoincrement value as pxlib reads it
  uint32_t encryption = 0;  // the key of a protected table, 0 for a plain one
  std::vector<PxField> fields;
  std::vector<Bytes> records;         // raw record bytes, in pxlib's order
  std::vector<std::string> messages;  // everything pxlib's error handler was told
};

// Reads every record that the header counts. Never attaches a .MB file: pxlib 0.6.8 overruns a
// stack buffer in PX_set_blob_file; PxlibBlobs.h reads memo values without that call.
PxRead pxlibRead(const std::string &path, unsigned timeoutSeconds = 60);

// Runs work in a child process with a time limit, so that a crash or a hang in pxlib fails the
// test instead of stopping the suite: output is what work returned, else false with the reason.
bool runInChild(const std::function<std::string()> &work, unsigned timeoutSeconds, std::string &output,
                std::string &failure);

struct PxTableLayout {
  std::vector<PxField> fields;
  int fileVersion = 70;  // pxlib writes version byte 12 for 70 and 11 for 40 to 65
  int blockKiB = 0;      // 0: pxlib's own choice from the record size
  std::string password;  // non-empty: the table is written protected by it
};

// Writes a table with pxlib; records are raw record bytes of the layout's record size. Returns an
// empty text on success, else what failed.
std::string pxlibWrite(const std::string &path, const PxTableLayout &layout, const std::vector<Bytes> &records);

// pxlib's own encoders, so that test values are stored the way pxlib stores them.
class PxEncoder {
 public:
  PxEncoder();
  ~PxEncoder();
  PxEncoder(const PxEncoder &) = delete;
  PxEncoder &operator=(const PxEncoder &) = delete;

  void alpha(uint8_t *at, int len, const std::string &text);
  void shortValue(uint8_t *at, int16_t v);
  void longValue(uint8_t *at, int32_t v);  // long, date (day number), time (ms), autoincrement
  void doubleValue(uint8_t *at, double v);  // number, currency, timestamp
  void logical(uint8_t *at, bool v);
  void bytes(uint8_t *at, int len, const Bytes &v);
  void bcd(uint8_t *at, int precision, const std::string &text);
  long dayNumber(int year, int month, int day);  // day 1 = 1 Jan of year 1

 private:
  pxdoc_t *doc_;
};

// A record's fields as pxlib decodes them, one "name=value" per field, for failure messages.
std::string describeRecord(const std::vector<PxField> &fields, const Bytes &record);

// The fields pxlib read, as the table walk describes them.
inline std::vector<pdxtest::WalkedField> walkedLayoutOf(const PxRead &r) {
  std::vector<pdxtest::WalkedField> out;
  for (const PxField &f : r.fields) {
    pdxtest::WalkedField w;
    w.type = (uint8_t)f.type;
    w.width = (uint32_t)f.len;
    out.push_back(w);
  }
  return out;
}

}  // namespace pxtest
