#include "CsvSink.h"

#include <stdio.h>

#include "OutputFile.h"
#include "pdx_files.h"

namespace pdxexport {

namespace {

std::string quoted(const std::string &text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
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
  static const char kHex[] = "0123456789abcdef";
  switch (value.kind) {
    case FieldValue::Integer: return std::to_string(value.integer);
    case FieldValue::Real: return formatReal(value.real);
    case FieldValue::Text: return quoted(value.text);
    case FieldValue::Bytes: {
      std::string out;
      for (unsigned char c : value.text) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
      return out;
    }
    default: return std::string();
  }
}

bool CsvSink::put(const std::string &line) {
  if (!PdxWriteFile(file_, line.data(), line.size())) {
    error_ = target_ + ": cannot be written: " + PdxSystemErrorText();
    return false;
  }
  return true;
}

bool CsvSink::beginTable(const std::string &name, const std::vector<TableField> &fields, uint32_t) {
  if (!error_.empty()) return false;
  target_ = folder_.empty() ? path_ : joinPath(folder_, name + ".csv");
  if (!openOutput(target_, force_, temporary_, file_, error_)) return false;
  std::string head;
  for (size_t i = 0; i < fields.size(); ++i) head += (i ? "," : "") + quoted(fields[i].name);
  return put(head + "\r\n");
}

bool CsvSink::row(const std::vector<FieldValue> &values) {
  if (!error_.empty()) return false;
  line_.clear();
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) line_.push_back(',');
    line_ += csvField(values[i]);
  }
  line_ += "\r\n";
  return put(line_);
}

bool CsvSink::endTable() {
  if (!error_.empty()) return false;
  FILE *f = file_;
  file_ = nullptr;
  return closeOutput(f, temporary_, target_, force_, error_);
}

}  // namespace pdxexport
