#include "CsvSink.h"

#include <stdio.h>

#include <charconv>

#include "OutputFile.h"
#include "pdx_files.h"

namespace pdxexport {

namespace {

// Lines are gathered up to this many bytes and written at once.
const size_t kWriteSize = 64 * 1024;
// Every 8 MiB written, the disk is asked to start on them.
const uint64_t kWriteBackSize = 8u << 20;

// Whether byte c makes a value quoted: a comma, a quote, a CR or an LF.
bool needsQuotes(unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

void appendQuoted(std::string &out, const std::string &text) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && !needsQuotes((unsigned char)text[i])) ++i;
  if (i == n) {
    out += text;
    return;
  }
  // Quoted, each quote doubled: the bytes up to and with a quote go in one piece.
  out.push_back('"');
  for (size_t from = 0; from < n;) {
    const size_t quote = text.find('"', from);
    const size_t end = quote == std::string::npos ? n : quote + 1;
    out.append(text, from, end - from);
    if (quote != std::string::npos) out.push_back('"');
    from = end;
  }
  out.push_back('"');
}

std::string quoted(const std::string &text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

// Appends the value's CSV form to out.
void appendField(std::string &out, const FieldValue &value) {
  static const char kHex[] = "0123456789abcdef";
  switch (value.kind) {
    case FieldValue::Integer: {
      char digits[24];
      const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value.integer);
      out.append(digits, r.ptr);
      return;
    }
    case FieldValue::Real: out += formatReal(value.real); return;
    case FieldValue::Text: appendQuoted(out, value.text); return;
    case FieldValue::Bytes:
      for (unsigned char c : value.text) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
      return;
    default: return;
  }
}

}  // namespace

CsvSink::CsvSink(std::string path, std::string folder, bool force)
    : path_(std::move(path)), folder_(std::move(folder)), force_(force) {}

CsvSink::~CsvSink() {
  if (file_ != nullptr) {
    fclose(file_);
    remove(temporary_.c_str());
  }
}

std::string CsvSink::csvField(const FieldValue &value) {
  std::string out;
  appendField(out, value);
  return out;
}

bool CsvSink::put(const std::string &line) {
  if (!PdxWriteFile(file_, line.data(), line.size())) {
    error_ = target_ + ": cannot be written: " + PdxSystemErrorText();
    return false;
  }
  // The disk starts on what is written as it goes, so that the flush at the end waits little.
  written_ += line.size();
  if (written_ - writeBackFrom_ >= kWriteBackSize) {
    PdxStartWriteBack(file_, writeBackFrom_, written_ - writeBackFrom_);
    writeBackFrom_ = written_;
  }
  return true;
}

bool CsvSink::beginTable(const std::string &name, const std::vector<TableField> &fields, uint32_t) {
  if (!error_.empty()) return false;
  target_ = folder_.empty() ? path_ : joinPath(folder_, name + ".csv");
  if (!openOutput(target_, force_, temporary_, file_, error_)) return false;
  written_ = writeBackFrom_ = 0;
  std::string head;
  for (size_t i = 0; i < fields.size(); ++i) head += (i ? "," : "") + quoted(fields[i].name);
  return put(head + "\r\n");
}

void CsvSink::render(const std::vector<FieldValue> &values, std::string &out) const {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out.push_back(',');
    appendField(out, values[i]);
  }
  out += "\r\n";
}

bool CsvSink::rendered(const std::string &bytes) {
  if (!error_.empty()) return false;
  // line_ gathers rows until it holds kWriteSize bytes; endTable writes the rest.
  line_ += bytes;
  if (line_.size() < kWriteSize) return true;
  const bool written = put(line_);
  line_.clear();
  return written;
}

bool CsvSink::row(std::vector<FieldValue> &values) {
  if (!error_.empty()) return false;
  std::string line;
  render(values, line);
  return rendered(line);
}

bool CsvSink::endTable() {
  if (!error_.empty()) return false;
  const bool written = put(line_);
  line_.clear();
  if (!written) return false;
  FILE *f = file_;
  file_ = nullptr;
  return closeOutput(f, temporary_, target_, force_, error_);
}

}  // namespace pdxexport
