// pxlib's reading of the memo, formatted memo, blob, OLE and graphic values of a table's records
// from its memo file (.MB), for the tests that hold our reading of them against pxlib's.
//
// pxlib 0.6.8 cannot open a memo file: PX_open_blob_fp builds an index of the file's blocks by
// reading each block's 12-byte header into a 9-byte variable on the stack, and the stack
// protector stops the process on the first block. Its value readers never use that index, so the
// memo file is attached here without it: a blob object from PX_new_blob whose stream and read,
// seek and tell functions (all public members of pxlib's blob object) serve the file's bytes from
// memory. Everything that turns a record's leader into a value is then pxlib's own.
//
// Memo, formatted memo, blob and OLE values are read by PX_read_blobdata. A graphic's is read by
// PX_get_data_graphic, which leaves out the 8 bytes that precede the image in the memo file
// (PX_read_graphicdata does the same but reads its 14-byte header into a 12-byte buffer and is
// stopped by the stack protector too). The reading runs in a child process with a time limit, as
// pxlibRead does, so that a crash in pxlib fails the test instead of stopping the suite.
#pragma once

#include <string>
#include <vector>

#include "PxlibSupport.h"

namespace pxtest {

struct PxBlob {
  bool value = false;   // pxlib gave a value (false for a blank field and a value it refused)
  std::string bytes;    // the value's bytes as pxlib returns them
  int modification = 0; // the leader's modification number as pxlib reads it
  std::string message;  // what pxlib said when it gave no value
};

struct PxBlobs {
  std::string failure;  // empty when the reading process ended normally
  // One entry per record and field; fields that hold no memo, blob or graphic value, and blank
  // ones (all bytes zero), have an empty entry.
  std::vector<std::vector<PxBlob>> values;
};

// True for the field types whose values live in the memo file.
bool isBlobType(int type);

// Reads every memo, blob and graphic value of records (of the layout fields) through pxlib, from
// the memo file at memoPath; with an empty memoPath, as pxlib reads a table without one (the
// values the record holds whole, and none of the others).
PxBlobs pxlibReadBlobs(const std::string &memoPath, const std::vector<PxField> &fields,
                       const std::vector<Bytes> &records, unsigned timeoutSeconds = 60);

}  // namespace pxtest
