// CSV of RFC 4180: a header row of the field names, then one line a record, every line ended by
// CR LF; a value holding a comma, a quote, a CR or an LF is quoted, its quotes doubled. Texts are
// UTF-8; integers and logicals (0 or 1) in decimal, numbers in their shortest exact decimal,
// bytes in hexadecimal, blanks empty. Each table goes to a file of its own, written under a
// temporary name and renamed when whole.
#pragma once

#include <stdio.h>

#include <string>

#include "ExportSink.h"

namespace pdxexport {

class CsvSink : public ExportSink {
 public:
  // path names the file of the one table (folder empty), or folder gets "<name>.csv" a table.
  CsvSink(std::string path, std::string folder, bool force);
  ~CsvSink() override;

  bool beginTable(const std::string &name, const std::vector<TableField> &fields, uint32_t keyFields) override;
  bool row(std::vector<FieldValue> &values) override;
  bool endTable() override;
  bool finish() override { return error_.empty(); }
  bool renders() const override { return true; }
  void render(const std::vector<FieldValue> &values, std::string &out) const override;
  bool rendered(const std::string &bytes) override;

  // A value in its CSV form, quoted where it must be.
  static std::string csvField(const FieldValue &value);

 private:
  bool put(const std::string &line);

  std::string path_, folder_;
  bool force_;
  std::string target_, temporary_;
  FILE *file_ = nullptr;
  std::string line_;
  // Bytes written to the file, and how many of them the disk was asked to take already.
  uint64_t written_ = 0, writeBackFrom_ = 0;
};

}  // namespace pdxexport
