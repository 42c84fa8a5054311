// Where an export's rows go: one table at a time, begun with its fields, then its rows, then
// finished. A sink that fails says why in error() and takes nothing more.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "FieldValue.h"
#include "TableReader.h"

namespace pdxexport {

class ExportSink {
 public:
  virtual ~ExportSink() = default;
  // name: the table's base name; keyFields: how many of the first fields make the primary key.
  virtual bool beginTable(const std::string &name, const std::vector<TableField> &fields, uint32_t keyFields) = 0;
  // The sink may keep the values, leaving others of the same count in their place for the next
  // row to overwrite.
  virtual bool row(std::vector<FieldValue> &values) = 0;
  virtual bool endTable() = 0;
  // Whether the sink's rows may be turned into its bytes where they are decoded: render then
  // appends a row's bytes to out (on any thread, on several at once), and rendered takes the
  // bytes of rows in their order, in place of row.
  virtual bool renders() const { return false; }
  virtual void render(const std::vector<FieldValue> &values, std::string &out) const { (void)values, (void)out; }
  virtual bool rendered(const std::string &bytes) { return (void)bytes, false; }
  // Makes the output whole under its own name.
  virtual bool finish() = 0;
  // Rows of the current table that went to its "<name>_lost" table, since the primary key could
  // not take them.
  virtual uint64_t rowsSetAside() const { return 0; }
  const std::string &error() const { return error_; }

 protected:
  std::string error_;
};

}  // namespace pdxexport
