/*
 * Has pxlib decode memo-type fields in a child process and carries the results back as one flat
 * string. The child builds a document without a table file, attaches the memo bytes through
 * callbacks if there is a memo file, and writes a status text followed by four items per field.
 * The parent parses them in the same order, so writer and parser must change together. The memo
 * bytes and the last message are process-wide statics, which the child fills in its own copy.
 */
#include "PxlibBlobs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace pxtest {

namespace {

// The memo file's bytes and the read position of pxlib's blob stream, in the child.
struct MemoBytes {
  Bytes data;
  size_t pos = 0;
};
// The callbacks ignore both handles they are given and find their bytes here, so a process can
// serve one memo file at a time.
MemoBytes &memo() {
  static MemoBytes m;
  return m;
}

// Reads short at the end of the data: with 100 bytes and the position at 90, a request for 20
// gives 10, and the next gives 0.
size_t memoRead(pxblob_t *, pxstream_t *, size_t n, void *buffer) {
  MemoBytes &m = memo();
  if (m.pos >= m.data.size()) return 0;
  n = std::min(n, m.data.size() - m.pos);
  memcpy(buffer, m.data.data() + m.pos, n);
  m.pos += n;
  return n;
}

// A target before the start is refused and leaves the position alone. One past the end is
// accepted, and reads from there give 0 bytes.
int memoSeek(pxblob_t *, pxstream_t *, long offset, int whence) {
  MemoBytes &m = memo();
  const long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (long)m.pos : (long)m.data.size();
  if (base + offset < 0) return -1;
  m.pos = (size_t)(base + offset);
  return 0;
}

long memoTell(pxblob_t *, pxstream_t *) { return (long)memo().pos; }

// What pxlib said last, for a value it refuses.
std::string &lastMessage() {
  static std::string message;
  return message;
}
void keepMessage(pxdoc_t *, int type, const char *msg, void *) {
  lastMessage() = std::to_string(type) + ": " + (msg ? msg : "");
}
// Zeroed memory: a value pxlib reads short of its length ends in zeros, not in stale heap.
void *zeroedAlloc(pxdoc_t *, size_t size, const char *) { return calloc(1, size ? size : 1); }
void *plainRealloc(pxdoc_t *, void *mem, size_t size, const char *) { return realloc(mem, size); }
void plainFree(pxdoc_t *, void *mem) { free(mem); }

// Raw bytes in the machine's own order are enough, because both ends are the same program on
// either side of a fork.
void putInt(std::string &out, int32_t v) { out.append((const char *)&v, sizeof v); }
void putText(std::string &out, const std::string &s) {
  putInt(out, (int32_t)s.size());
  out.append(s);
}

bool getInt(const std::string &in, size_t &at, int32_t &v) {
  if (at + sizeof v > in.size()) return false;
  memcpy(&v, in.data() + at, sizeof v);
  at += sizeof v;
  return true;
}
bool getText(const std::string &in, size_t &at, std::string &s) {
  int32_t n = 0;
  // The sign is tested before the cast to size_t, which would turn a negative length into a huge
  // one.
  if (!getInt(in, at, n) || n < 0 || at + (size_t)n > in.size()) return false;
  s.assign(in, at, (size_t)n);
  at += (size_t)n;
  return true;
}

bool allZero(const uint8_t *p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// One value through pxlib's own reader for its type; without a memo file (blob null), through
// the document's reader, which gives what the record holds and refuses the rest.
PxBlob readValue(pxdoc_t *doc, pxblob_t *blob, const PxField &f, const char *field) {
  PxBlob v;
  // Cleared for each value, so that a refusal is not explained by an earlier field's message.
  lastMessage().clear();
  int mod = 0, size = 0;
  char *data = nullptr;
  if (f.type == pxfGraphic) {
    if (PX_get_data_graphic(doc, field, f.len, &mod, &size, &data) <= 0) data = nullptr;
  } else if (blob == nullptr) {
    if (PX_get_data_blob(doc, field, f.len, &mod, &size, &data) <= 0) data = nullptr;
  } else {
    data = PX_read_blobdata(blob, field, f.len, &mod, &size);
  }
  v.modification = mod;
  // A pointer with size 0 counts as a value that is empty, unlike a null pointer, which means
  // there is none.
  if (data != nullptr && size >= 0) {
    v.value = true;
    v.bytes.assign(data, (size_t)size);
  } else {
    v.message = lastMessage().empty() ? "no value, no message" : lastMessage();
  }
  // Released through the document's own free function, the partner of the allocator given to
  // PX_new2.
  if (data != nullptr) doc->free(doc, data);
  return v;
}

// Runs in the child: the serialised values, record by record and field by field.
std::string readInChild(const std::string &memoPath, const std::vector<PxField> &fields,
                        const std::vector<Bytes> &records) {
  std::string out;
  pxdoc_t *doc = PX_new2(keepMessage, zeroedAlloc, plainRealloc, plainFree);
  if (doc == nullptr) {
    putText(out, "PX_new2 failed");
    return out;
  }
  pxstream_t stream;
  memset(&stream, 0, sizeof stream);
  stream.mode = pxfFileRead;
  pxblob_t *blob = nullptr;
  if (!memoPath.empty()) {
    memo().data = pdxtest::readFile(memoPath);
    blob = PX_new_blob(doc);  // attached to doc as its memo file
    if (blob == nullptr) {
      putText(out, "PX_new_blob failed");
      return out;
    }
    blob->mb_stream = &stream;
    blob->read = memoRead;
    blob->seek = memoSeek;
    blob->tell = memoTell;
  }
  // An empty status tells the parent that setup worked and that values follow; the early returns
  // above put their reason here instead.
  putText(out, "");
  for (const Bytes &record : records) {
    size_t off = 0;
    for (const PxField &f : fields) {
      PxBlob v;
      // A field that is too short or runs past the record's end is not handed to pxlib, which
      // would read beyond the record's bytes. The length test comes first, so a negative length
      // never reaches the cast.
      const bool inside = f.len >= 10 && off + (size_t)f.len <= record.size();
      if (inside && isBlobType(f.type) && !allZero(record.data() + off, f.len))
        v = readValue(doc, blob, f, (const char *)record.data() + off);
      // Written for skipped fields too, since the parent expects the same four items for every
      // field of every record.
      putInt(out, v.value ? 1 : 0);
      putInt(out, v.modification);
      putText(out, v.bytes);
      putText(out, v.message);
      off += (size_t)std::max(f.len, 0);
    }
  }
  if (blob != nullptr) {
    // The stream is a local variable, not pxlib's to release, so it is detached before the blob is
    // deleted. Clearing px_blob then keeps PX_delete from meeting the deleted blob.
    blob->mb_stream = nullptr;
    PX_delete_blob(blob);
    doc->px_blob = nullptr;
  }
  PX_delete(doc);
  return out;
}

}  // namespace

bool isBlobType(int type) {
  return type == pxfMemoBLOb || type == pxfBLOb || type == pxfFmtMemoBLOb || type == pxfOLE ||
         type == pxfGraphic;
}

PxBlobs pxlibReadBlobs(const std::string &memoPath, const std::vector<PxField> &fields,
                       const std::vector<Bytes> &records, unsigned timeoutSeconds) {
  PxBlobs result;
  std::string in;
  if (!runInChild([&] { return readInChild(memoPath, fields, records); }, timeoutSeconds, in, result.failure))
    return result;
  size_t at = 0;
  bool ok = getText(in, at, result.failure);
  // Setup failed in the child: its reason is already in failure and no values follow.
  if (ok && !result.failure.empty()) return result;
  for (size_t r = 0; ok && r < records.size(); ++r) {
    std::vector<PxBlob> row(fields.size());
    for (PxBlob &v : row) {
      int32_t has = 0, mod = 0;
      // Once a read fails, the && chain reads nothing more; the rest of the row stays empty and
      // the outer loop ends after it.
      ok = ok && getInt(in, at, has) && getInt(in, at, mod) && getText(in, at, v.bytes) && getText(in, at, v.message);
      v.value = has != 0;
      v.modification = mod;
    }
    result.values.push_back(std::move(row));
  }
  if (!ok) result.failure = "the reading process left a short result";
  return result;
}

}  // namespace pxtest
