// libFuzzer target: arbitrary bytes as a table to export, with or without a memo file beside it
// (the input format of fuzz_filerecover; a validity-check part is left out), exported to CSV and,
// where the build has it, to SQLite. Nothing may crash, read outside the bytes or hang; an export
// either succeeds, its file whole under its name, or says why, and leaves no file of its own.
//
//   fuzz_export -max_len=65536 CORPUS SEEDS/filerecover
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "CsvSink.h"
#include "FuzzInputs.h"
#include "FuzzSupport.h"
#include "OutputFile.h"
#include "TableExport.h"
#ifdef PDX_EXPORT_SQLITE
#include "SqliteSink.h"
#endif

namespace {

void expectOutcome(const pdxexport::TableExportResult &r, bool finished, const std::string &output) {
  if (!r.ok && r.error.empty()) pdxfuzz::broken("an export failed without a reason");
  if (r.ok && finished && !pdxexport::pathExists(output)) pdxfuzz::broken("%s is missing", output.c_str());
  if (!(r.ok && finished) && pdxexport::pathExists(output)) pdxfuzz::broken("%s left by a failed export", output.c_str());
  if (pdxexport::pathExists(pdxexport::temporaryName(output))) pdxfuzz::broken("a temporary file left");
  remove(output.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string dir = pdxfuzz::scratchFolder("fuzz_export");
  const std::string table = dir + "/IN.DB", memo = dir + "/IN.MB";
  const pdxfuzz::TableWithSiblings input = pdxfuzz::splitSiblings(data, size);
  pdxtest::writeFile(table, input.table);
  if (input.hasMemo)
    pdxtest::writeFile(memo, input.memo);
  else
    remove(memo.c_str());
  // The input's last byte picks a code page the export does not know, read then as 1252.
  const unsigned codePage = size > 0 && (data[size - 1] & 1) ? 1252 : 0;

  // Each sink is gone before its outcome is looked at: a failed one removes its file then.
  const std::string csv = dir + "/in.csv";
  pdxexport::TableExportResult r;
  bool finished = false;
  {
    pdxexport::CsvSink sink(csv, "", false);
    r = pdxexport::exportTable(table, codePage, sink, nullptr);
    finished = r.ok && sink.finish();
  }
  expectOutcome(r, finished, csv);
#ifdef PDX_EXPORT_SQLITE
  const std::string db = dir + "/in.sqlite";
  {
    pdxexport::SqliteSink sink(db, false);
    if (!sink.open()) pdxfuzz::broken("the database cannot be made: %s", sink.error().c_str());
    r = pdxexport::exportTable(table, codePage, sink, nullptr);
    finished = r.ok && sink.finish();
    if (r.ok && !finished && sink.error().empty()) pdxfuzz::broken("a database not finished without a reason");
  }
  expectOutcome(r, finished, db);
#endif
  return 0;
}
