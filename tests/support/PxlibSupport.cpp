/*
 * Gives pxlib a FILE* that fopencookie lays over a byte vector, for reading and for writing. A
 * read runs in a forked child, which flattens the table to native 32-bit integers and
 * length-prefixed texts; these travel through a temporary file and the parent unpacks them in the
 * same order. A write runs in the calling process: pxlib builds the table in memory, and the bytes
 * go to the real file after the stream is closed. Messages gather in one list per process, which a
 * write clears first and judges last, and which a reading child sends along with its result.
 */
#include "PxlibSupport.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace pxtest {

namespace {

// pxlib hands its error handler no user data through PX_new2, and a document is used on one
// thread at a time: one list per process is enough.
std::vector<std::string> &messageSink() {
  // A forked child works on its own copy of this list, so what it records reaches the parent only
  // inside the serialised result.
  static std::vector<std::string> sink;
  return sink;
}

// An entry is the type number, a colon and the text, as in "100: ..."; pxlibWrite tells messages
// apart by that prefix. A null text is stored as empty.
void recordMessage(pxdoc_t *, int type, const char *msg, void *) {
  messageSink().push_back(std::to_string(type) + ": " + (msg ? msg : ""));
}

// pxlib leaves parts of its header record unset for some versions (the encryption word of a
// version 3 or 4 table) and then reads them; zeroed memory keeps its reading the same whatever
// the heap held before, as in a fresh process.
void *zeroedAlloc(pxdoc_t *, size_t size, const char *) { return calloc(1, size ? size : 1); }
void *plainRealloc(pxdoc_t *, void *mem, size_t size, const char *) { return realloc(mem, size); }
// Also fits the field array and names that pxlibWrite hands over, since those come from calloc and
// strdup.
void plainFree(pxdoc_t *, void *mem) { free(mem); }

pxdoc_t *newDoc() { return PX_new2(recordMessage, zeroedAlloc, plainRealloc, plainFree); }

// A bound on what a header may make the child read: a damaged count must not exhaust memory.
const int kMaxRecords = 20000000;

// Host byte order is enough, because the bytes are read back by the same program on the same
// machine.
void putInt(std::string &out, int32_t v) { out.append((const char *)&v, sizeof v); }
void putText(std::string &out, const std::string &s) {
  putInt(out, (int32_t)s.size());
  out.append(s);
}

// Unpacks what putInt and putText packed. It refers to the string, which must outlive it. Once ok
// is false it stays false, so a caller may read on and test it at the end; a failed read gives 0
// or an empty text.
struct Cursor {
  const std::string &in;
  size_t at = 0;
  bool ok = true;
  explicit Cursor(const std::string &s) : in(s) {}
  int32_t getInt() {
    int32_t v = 0;
    if (at + sizeof v > in.size()) {
      ok = false;
      return 0;
    }
    memcpy(&v, in.data() + at, sizeof v);
    at += sizeof v;
    return v;
  }
  std::string getText() {
    int32_t n = getInt();
    // A length of 10 with 6 bytes left fails here, before substr could quietly return a shorter
    // text.
    if (!ok || n < 0 || at + (size_t)n > in.size()) {
      ok = false;
      return std::string();
    }
    std::string s = in.substr(at, (size_t)n);
    at += (size_t)n;
    return s;
  }
};

// A growable file in memory behind a FILE*, for pxlib to read and write: it finds the block of
// every record it adds or reads by walking the chain from the first block, seeking and reading
// each block header, and on a real file every one of those seeks and reads is a system call (a
// table of a thousand blocks took seconds to write).
struct MemoryFile {
  Bytes data;
  // May lie beyond the end of data after a seek; a read there gives end of file, and a write fills
  // the gap.
  size_t pos = 0;
};

ssize_t memoryRead(void *cookie, char *buf, size_t size) {
  MemoryFile *m = (MemoryFile *)cookie;
  if (m->pos >= m->data.size()) return 0;
  const size_t n = std::min(size, m->data.size() - m->pos);
  memcpy(buf, m->data.data() + m->pos, n);
  m->pos += n;
  return (ssize_t)n;
}

ssize_t memoryWrite(void *cookie, const char *buf, size_t size) {
  MemoryFile *m = (MemoryFile *)cookie;
  // With 6 bytes held, writing 4 at position 10 grows data to 14, and bytes 6 to 9 are zero.
  if (m->pos + size > m->data.size()) m->data.resize(m->pos + size, 0);  // a gap reads as zeros
  memcpy(m->data.data() + m->pos, buf, size);
  m->pos += size;
  return (ssize_t)size;
}

// The cookie interface wants the resulting position written back through offset, not just a
// success code. A target before the start is refused and leaves pos as it was.
int memorySeek(void *cookie, off64_t *offset, int whence) {
  MemoryFile *m = (MemoryFile *)cookie;
  const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (off64_t)m->pos : (off64_t)m->data.size();
  if (base + *offset < 0) return -1;
  m->pos = (size_t)(base + *offset);
  *offset = (off64_t)m->pos;
  return 0;
}

// The MemoryFile belongs to the caller's frame, and pxlibWrite still needs its bytes after the
// stream is closed.
int memoryClose(void *) { return 0; }

// Runs in the child: reads the table and returns the serialised result.
std::string readInChild(const std::string &path) {
  std::string out;
  std::string failure;
  PxRead r;
  MemoryFile memory;
  // Opened only to learn whether the file can be read; pxlib then works on the copy in memory.
  FILE *fp = fopen(path.c_str(), "rb");
  if (fp) {
    fclose(fp);
    memory.data = pdxtest::readFile(path);
    cookie_io_functions_t io = {memoryRead, memoryWrite, memorySeek, memoryClose};
    fp = fopencookie(&memory, "r", io);
  }
  pxdoc_t *doc = newDoc();
  if (!fp) {
    failure = "cannot open " + path;
  } else if (!doc) {
    failure = "PX_new2 failed";
  } else if (PX_open_fp(doc, fp) < 0) {
    failure = "PX_open_fp failed";
  } else {
    pxhead_t *h = doc->px_head;
    r.fileVersion = h->px_fileversion;
    r.headerRecords = h->px_numrecords;
    r.recordSize = h->px_recordsize;
    r.headerSize = h->px_headersize;
    r.blockKiB = h->px_maxtablesize;
    r.codePage = h->px_doscodepage;
    r.autoIncrement = h->px_autoinc;
    r.encryption = (uint32_t)h->px_encryption;
    for (int i = 0; i < PX_get_num_fields(doc); ++i) {
      pxfield_t *f = PX_get_field(doc, i);
      PxField pf;
      pf.name = f && f->px_fname ? f->px_fname : "";
      pf.type = f ? (unsigned char)f->px_ftype : 0;
      pf.len = f ? f->px_flen : 0;
      pf.fdc = f ? f->px_fdc : 0;
      r.fields.push_back(pf);
    }
    // Tested before any record is fetched: 20000000 records pass, 20000001 or a negative count do
    // not.
    if (r.headerRecords < 0 || r.headerRecords > kMaxRecords) {
      failure = "implausible record count " + std::to_string(r.headerRecords);
    } else if (r.recordSize <= 0) {
      failure = "no record size";
    } else {
      std::vector<char> buf((size_t)r.recordSize);
      for (int i = 0; i < r.headerRecords; ++i) {
        int deleted = 0;
        pxdatablockinfo_t info;
        // The first record that cannot be read ends the loop; those before it are still sent to
        // the parent along with the failure.
        if (!PX_get_record2(doc, i, buf.data(), &deleted, &info)) {
          failure = "record " + std::to_string(i) + " of " + std::to_string(r.headerRecords) + " not read";
          break;
        }
        r.records.push_back(Bytes(buf.begin(), buf.end()));
      }
    }
  }
  if (doc) {
    // A document whose open failed may have no stream, and then it is only deleted. The FILE* is
    // closed last, after pxlib has finished with it.
    if (doc->px_stream) PX_close(doc);
    PX_delete(doc);
  }
  if (fp) fclose(fp);

  // The order from here on must match the reads in pxlibRead one for one, as nothing in the data
  // marks which value is which.
  putText(out, failure);
  putInt(out, r.fileVersion);
  putInt(out, (int32_t)r.encryption);
  putInt(out, r.headerRecords);
  putInt(out, r.recordSize);
  putInt(out, r.headerSize);
  putInt(out, r.blockKiB);
  putInt(out, r.codePage);
  putInt(out, r.autoIncrement);
  putInt(out, (int32_t)r.fields.size());
  for (const PxField &f : r.fields) {
    putText(out, f.name);
    putInt(out, f.type);
    putInt(out, f.len);
    putInt(out, f.fdc);
  }
  putInt(out, (int32_t)r.records.size());
  // The length prefix lets records hold zero bytes.
  for (const Bytes &rec : r.records) putText(out, std::string(rec.begin(), rec.end()));
  const std::vector<std::string> &msgs = messageSink();
  putInt(out, (int32_t)msgs.size());
  for (const std::string &m : msgs) putText(out, m);
  return out;
}

}  // namespace

bool runInChild(const std::function<std::string()> &work, unsigned timeoutSeconds, std::string &output,
                std::string &failure) {
  // A writable array, because mkstemp replaces the X's with the name it chose. Only the name is
  // kept; the child opens the file again by it.
  char resultPath[] = "/tmp/pxlibread_XXXXXX";
  const int fd = mkstemp(resultPath);
  if (fd < 0) {
    failure = "cannot make a result file";
    return false;
  }
  close(fd);
  // Text still buffered at the fork would be copied into the child, which could then print it a
  // second time.
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    unlink(resultPath);
    failure = "fork failed";
    return false;
  }
  if (child == 0) {
    // SIGALRM's default action ends the child even when it is stuck in a loop inside pxlib. A
    // timeout of 0 sets no alarm, hence no limit.
    alarm(timeoutSeconds);
    const std::string out = work();
    FILE *f = fopen(resultPath, "wb");
    int rc = 1;
    if (f) {
      rc = fwrite(out.data(), 1, out.size(), f) == out.size() ? 0 : 1;
      // Buffered bytes may fail to reach the disk only at the close, so that counts as a failed
      // result too.
      if (fclose(f) != 0) rc = 1;
    }
    // Leaves without running the exit handlers and static destructors inherited from the test
    // program.
    _exit(rc);
  }
  int status = 0;
  // A signal can interrupt the wait, which is then repeated.
  while (waitpid(child, &status, 0) < 0) {
  }
  const Bytes raw = pdxtest::readFile(resultPath);
  unlink(resultPath);
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    failure = sig == SIGALRM ? "pxlib did not finish within " + std::to_string(timeoutSeconds) + " s (hangs)"
                             : "pxlib died of signal " + std::to_string(sig);
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    failure = "the reading process failed";
    return false;
  }
  output.assign(raw.begin(), raw.end());
  return true;
}

PxRead pxlibRead(const std::string &path, unsigned timeoutSeconds) {
  PxRead result;
  std::string in;
  // When the child itself fails, the reason is already in result.failure and the other members
  // keep their defaults.
  if (!runInChild([&] { return readInChild(path); }, timeoutSeconds, in, result.failure)) return result;
  Cursor c(in);
  result.failure = c.getText();
  result.fileVersion = c.getInt();
  result.encryption = (uint32_t)c.getInt();
  result.headerRecords = c.getInt();
  result.recordSize = c.getInt();
  result.headerSize = c.getInt();
  result.blockKiB = c.getInt();
  result.codePage = c.getInt();
  result.autoIncrement = c.getInt();
  int32_t nf = c.getInt();
  // Testing c.ok on each pass ends the loop as soon as the data runs out, whatever count was read.
  for (int32_t i = 0; c.ok && i < nf; ++i) {
    PxField f;
    f.name = c.getText();
    f.type = c.getInt();
    f.len = c.getInt();
    f.fdc = c.getInt();
    result.fields.push_back(f);
  }
  int32_t nr = c.getInt();
  for (int32_t i = 0; c.ok && i < nr; ++i) {
    std::string s = c.getText();
    result.records.push_back(Bytes(s.begin(), s.end()));
  }
  int32_t nm = c.getInt();
  for (int32_t i = 0; c.ok && i < nm; ++i) result.messages.push_back(c.getText());
  // A failure the child reported itself is kept in preference to this one.
  if (!c.ok && result.failure.empty()) result.failure = "the reading process left a short result";
  return result;
}

std::string pxlibWrite(const std::string &path, const PxTableLayout &layout, const std::vector<Bytes> &records) {
  messageSink().clear();
  const int n = (int)layout.fields.size();
  // pxlib takes ownership of the field array and the names and frees them with free().
  pxfield_t *fields = (pxfield_t *)calloc((size_t)(n ? n : 1), sizeof(pxfield_t));
  for (int i = 0; i < n; ++i) {
    fields[i].px_fname = strdup(layout.fields[i].name.c_str());
    fields[i].px_ftype = (char)layout.fields[i].type;
    fields[i].px_flen = layout.fields[i].len;
    fields[i].px_fdc = layout.fields[i].fdc;
  }
  FILE *out = fopen(path.c_str(), "wb");
  MemoryFile memory;
  cookie_io_functions_t io = {memoryRead, memoryWrite, memorySeek, memoryClose};
  FILE *fp = out ? fopencookie(&memory, "w+", io) : nullptr;
  if (!fp) {
    // pxlib has not been given the array yet, so it is still ours to free.
    for (int i = 0; i < n; ++i) free(fields[i].px_fname);
    free(fields);
    if (out) fclose(out);
    return "cannot create " + path;
  }
  pxdoc_t *doc = newDoc();
  std::string error;
  if (PX_create_fp(doc, fields, n, fp, pxfFileTypNonIndexDB) < 0) {
    error = "PX_create_fp failed";
  } else {
    // pxlib 0.6.8 offers no setting for these two; its header writer takes them from here.
    doc->px_head->px_fileversion = layout.fileVersion;
    if (layout.blockKiB) doc->px_head->px_maxtablesize = layout.blockKiB;
    // A refused password sets error, which keeps the loop below from writing any record.
    if (!layout.password.empty() && PX_set_parameter(doc, "password", layout.password.c_str()) < 0)
      error = "the password was refused";
    const int size = PX_get_recordsize(doc);
    std::vector<char> buf((size_t)size);
    for (size_t i = 0; i < records.size() && error.empty(); ++i) {
      // Guards the memcpy below: buf holds exactly the record size that pxlib worked out from the
      // fields.
      if ((int)records[i].size() != size) {
        error = "record " + std::to_string(i) + " is not " + std::to_string(size) + " bytes";
        break;
      }
      memcpy(buf.data(), records[i].data(), (size_t)size);
      if (PX_put_record(doc, buf.data()) < 0) error = "PX_put_record failed at record " + std::to_string(i);
    }
    PX_close(doc);
  }
  PX_delete(doc);
  // Closing pushes what stdio still buffers through memoryWrite, so memory.data is complete only
  // after this line.
  fclose(fp);
  if (fwrite(memory.data.data(), 1, memory.data.size(), out) != memory.data.size() && error.empty())
    error = "cannot write " + path;
  if (fclose(out) != 0 && error.empty()) error = "cannot write " + path;
  // Messages of type 100 are passed over; any other makes the write fail even if each call
  // succeeded, so "3: text" is returned as "pxlib: 3: text".
  for (const std::string &m : messageSink())
    if (error.empty() && m.compare(0, 4, "100:") != 0) error = "pxlib: " + m;
  return error;
}

// The document never has a file opened on it; the encoders need it only as their context.
PxEncoder::PxEncoder() : doc_(newDoc()) {}
PxEncoder::~PxEncoder() { PX_delete(doc_); }

void PxEncoder::alpha(uint8_t *at, int len, const std::string &text) {
  std::vector<char> value(text.begin(), text.end());
  // The text is passed without a length, so it needs its closing zero.
  value.push_back(0);
  PX_put_data_alpha(doc_, (char *)at, len, value.data());
}
void PxEncoder::shortValue(uint8_t *at, int16_t v) { PX_put_data_short(doc_, (char *)at, 2, v); }
void PxEncoder::longValue(uint8_t *at, int32_t v) { PX_put_data_long(doc_, (char *)at, 4, v); }
void PxEncoder::doubleValue(uint8_t *at, double v) { PX_put_data_double(doc_, (char *)at, 8, v); }
void PxEncoder::logical(uint8_t *at, bool v) { PX_put_data_byte(doc_, (char *)at, 1, v ? 1 : 0); }
void PxEncoder::bytes(uint8_t *at, int len, const Bytes &v) {
  std::vector<char> value(v.begin(), v.end());
  // Brings the value to the field's width: for len 5, 3 bytes gain two zeros and 7 bytes lose the
  // last two.
  value.resize((size_t)len, 0);
  PX_put_data_bytes(doc_, (char *)at, len, value.data());
}
// Takes the precision where the other encoders take a width; the field at this address is 17 bytes
// whatever the precision.
void PxEncoder::bcd(uint8_t *at, int precision, const std::string &text) {
  std::vector<char> value(text.begin(), text.end());
  value.push_back(0);
  PX_put_data_bcd(doc_, (char *)at, precision, value.data());
}
// The serial day number of 1 January of year 1 is 1721426, which gives 1; 1 January 1970 is
// 2440588, which gives 719163.
long PxEncoder::dayNumber(int year, int month, int day) { return PX_GregorianToSdn(year, month, day) - 1721425; }

std::string describeRecord(const std::vector<PxField> &fields, const Bytes &record) {
  pxdoc_t *doc = newDoc();
  std::string out;
  size_t off = 0;
  for (const PxField &f : fields) {
    // A record shorter than its layout is described up to the last field that fits whole.
    if (off + (size_t)f.len > record.size()) break;
    char *p = (char *)record.data() + off;
    bool blank = true;
    // All zero bytes mean blank, whatever the type.
    for (int i = 0; i < f.len; ++i) blank = blank && p[i] == 0;
    std::string v;
    char num[64];
    if (blank) {
      v = "(blank)";
    } else {
      switch (f.type) {
        case pxfAlpha: {
          char *s = nullptr;
          if (PX_get_data_alpha(doc, p, f.len, &s) > 0 && s) {
            v = "'" + std::string(s) + "'";
            // The text came from the document's allocator, so it goes back through the same
            // document.
            doc->free(doc, s);
          }
          break;
        }
        case pxfShort: {
          short s = 0;
          PX_get_data_short(doc, p, 2, &s);
          v = std::to_string(s);
          break;
        }
        case pxfDate:
        case pxfLong:
        case pxfTime:
        case pxfAutoInc: {
          long l = 0;
          PX_get_data_long(doc, p, 4, &l);
          v = std::to_string(l);
          break;
        }
        case pxfCurrency:
        case pxfNumber:
        case pxfTimestamp: {
          double d = 0;
          PX_get_data_double(doc, p, 8, &d);
          // 17 significant digits tell any two different doubles apart.
          snprintf(num, sizeof num, "%.17g", d);
          v = num;
          break;
        }
        case pxfLogical:
          snprintf(num, sizeof num, "0x%02x", (unsigned char)p[0]);
          v = num;
          break;
        default:
          // Other types show their first 12 bytes at most, as up to 24 hex digits.
          for (int i = 0; i < f.len && i < 12; ++i) {
            snprintf(num, sizeof num, "%02x", (unsigned char)p[i]);
            v += num;
          }
          break;
      }
    }
    if (!out.empty()) out += " ";
    out += f.name + "=" + v;
    off += (size_t)f.len;
  }
  PX_delete(doc);
  return out;
}

std::vector<Bytes> withoutMemoLeaders(const std::vector<PxField> &fields, std::vector<Bytes> records) {
  size_t offset = 0;
  for (const PxField &f : fields) {
    const size_t end = offset + (size_t)f.len;
    // The leader is the field's last 10 bytes: in a field of 250, bytes 240 to 249 are cleared and
    // the 240 before them still take part in the comparison. Records that end before the field
    // does are left as they are.
    if (f.type >= 0x0C && f.type <= 0x10 && f.len >= 10) {
      for (Bytes &r : records)
        if (end <= r.size()) std::fill(r.begin() + (end - 10), r.begin() + end, 0);
    }
    offset = end;
  }
  return records;
}

}  // namespace pxtest
