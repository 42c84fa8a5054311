// Exports one table into a sink: its records read along the chain, each field decoded and its
// text converted to UTF-8. Memo, blob and graphic values are read from the memo file beside the
// table; one that cannot be read is written as a blank and noted, by record and field, in notes.
#pragma once

#include <stdio.h>

#include <string>

#include "ExportSink.h"

namespace pdxexport {

struct TableExportResult {
  bool ok = false;
  std::string error;
  uint64_t rows = 0;
  uint64_t unreadValues = 0;  // memo, blob and graphic values that could not be read, left blank
  uint64_t rowsSetAside = 0;  // rows the primary key could not take, written to "<name>_lost"
  unsigned codePage = 0;      // the code page the texts were read in
  std::string codePageNote;   // how it was told from the text, empty when it is the header's or asked for
};

// name with its ASCII letters in lower case, as names are compared in any case.
std::string foldedName(std::string name);

// "lost" for the lost-and-found table of a repair (a table in a folder named lost, in any case),
// "deleted" for its table of deleted records (in a folder named deleted); else empty.
std::string companionFolder(const std::string &path);
// True for either companion table of a repair.
bool isCompanionTable(const std::string &path);
// The table's base name: its file name without folder and extension, and "<name>_lost" for the
// lost-and-found table of a repair, "<name>_deleted" for its table of deleted records.
std::string tableBaseName(const std::string &path);

// A companion table gets no primary key, since the records set aside or deleted may repeat one.
// codePage 0 takes the one the table's text is in: its header's, unless the text reads clearly
// better in another (PdxCodePageGuess); notes (may be null) gets one line a value left blank and one
// a row set aside by the sink.
TableExportResult exportTable(const std::string &path, unsigned codePage, ExportSink &sink, FILE *notes);

}  // namespace pdxexport
