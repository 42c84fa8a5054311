#include "TableExport.h"

#include <memory>
#include <new>
#include <vector>

#include "MemoFile.h"
#include "PdxCodePageGuess.h"
#include "PdxPathParts.h"
#include "PdxTextCodePage.h"
#include "RowDecoders.h"
#include "TableReader.h"
#include "TextSample.h"

namespace pdxexport {

// Only ASCII letters are folded; other bytes stay as they are, whatever the locale.
std::string foldedName(std::string name) {
  for (char &c : name)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return name;
}

std::string companionFolder(const std::string &path) {
  const size_t nameAt = PdxFileNameAt(path);
  if (nameAt <= 1) return std::string();
  // The name of the folder that holds the table.
  const std::string folder = foldedName(PdxFileNameOf(path.substr(0, nameAt - 1)));
  return folder == "lost" || folder == "deleted" ? folder : std::string();
}

bool isCompanionTable(const std::string &path) { return !companionFolder(path).empty(); }

std::string tableBaseName(const std::string &path) {
  std::string name = PdxFileNameOf(path);
  const size_t dot = PdxExtensionAt(name);
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  const std::string companion = companionFolder(path);
  return companion.empty() ? name : name + "_" + companion;
}

namespace {

// The code page asked for, or the one the text is in: the header's unless the text tells
// another (a version 3 or 4 table names none). Null, with the reason in result, when the system
// cannot convert it.
std::unique_ptr<PdxTextCodePage> codePageOf(TableReader &table, MemoFile &memo, unsigned asked,
                                            const std::string &path, TableExportResult &result) {
  std::unique_ptr<PdxTextCodePage> page;
  if (asked != 0) {
    page.reset(new PdxTextCodePage(asked));
  } else {
    const PdxCodePageGuess guess =
        PdxCodePageGuess::of(table.codePage(), table.oldVersion(), TextSample::of(table, &memo));
    page.reset(new PdxTextCodePage(guess.codePage));
    if (guess.fromText) result.codePageNote = guess.describe();
  }
  result.codePage = page->number();
  if (page->usable()) return page;
  result.error = path + ": code page " + std::to_string(page->number()) +
                 " cannot be converted on this system (--codepage N reads it as another)";
  return nullptr;
}

// The table's fields, their names (in its code page too) in UTF-8.
std::vector<TableField> utf8Fields(const TableReader &table, PdxTextCodePage &page) {
  std::vector<TableField> fields = table.fields();
  for (TableField &f : fields) {
    std::string name;
    page.appendUtf8(name, (const uint8_t *)f.name.data(), f.name.size());
    f.name = name;
  }
  return fields;
}

// Takes the rows in order: notes each value that could not be read and hands each row to the
// sink (unless the sink has its bytes already), counting them in result.
RowDecoders::RowTaker rowTaker(const std::string &path, const std::vector<TableField> &fields, ExportSink &sink,
                               FILE *notes, TableExportResult &result) {
  RowDecoders::RowTaker take;
  take.unread = [&path, &fields, notes, &result](uint64_t row, size_t field) {
    ++result.unreadValues;
    if (notes != nullptr)
      fprintf(notes, "%s: record %llu, field %s: value cannot be read from the memo file, left blank\n",
              path.c_str(), (unsigned long long)row, fields[field].name.c_str());
  };
  take.row = [&path, &sink, notes, &result](std::vector<FieldValue> &values, uint64_t row) {
    const uint64_t before = sink.rowsSetAside();
    if (!sink.row(values)) return false;
    if (sink.rowsSetAside() != before) {
      ++result.rowsSetAside;
      if (notes != nullptr)
        fprintf(notes, "%s: record %llu: its key repeats an earlier record's or is blank, written to %s_lost\n",
                path.c_str(), (unsigned long long)row, tableBaseName(path).c_str());
    }
    return true;
  };
  return take;
}

}  // namespace

TableExportResult exportTable(const std::string &path, unsigned codePage, ExportSink &sink, FILE *notes) {
  TableExportResult result;
  try {
    TableReader table;
    if (!table.open(path, result.error)) {
      result.error = path + ": " + result.error;
      return result;
    }
    MemoFile memo;
    memo.open(path);
    const std::unique_ptr<PdxTextCodePage> page = codePageOf(table, memo, codePage, path, result);
    if (page == nullptr) return result;
    const std::vector<TableField> fields = utf8Fields(table, *page);
    // The records set aside, or deleted, may repeat a key: their tables get none.
    if (!sink.beginTable(tableBaseName(path), fields, isCompanionTable(path) ? 0 : table.keyFields())) {
      result.error = sink.error();
      return result;
    }
    const RowDecoders::RowTaker take = rowTaker(path, fields, sink, notes, result);
    RowDecoders decoders(fields, table.recordSize(), page->number(), path, sink, *page, &memo);
    bool taken = true;
    const bool walked = table.walk([&](const uint8_t *record) { return taken = decoders.add(record, take); },
                                   result.error);
    if (walked && taken) taken = decoders.finish(take);
    result.rows = decoders.rows();
    if (!walked) {
      result.error = path + ": " + result.error;
      return result;
    }
    if (!taken || !sink.endTable()) {
      result.error = decoders.error().empty() ? sink.error() : path + ": " + decoders.error();
      return result;
    }
    result.ok = true;
  } catch (const std::bad_alloc &) {
    result.error = path + ": out of memory";
  }
  return result;
}

}  // namespace pdxexport
