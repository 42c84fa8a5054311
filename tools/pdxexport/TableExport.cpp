#include "TableExport.h"

#include <memory>
#include <new>
#include <vector>

#include "MemoFile.h"
#include "PdxCodePageGuess.h"
#include "PdxPathParts.h"
#include "PdxTextCodePage.h"
#include "TableReader.h"
#include "TextSample.h"

namespace pdxexport {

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
    // The code page asked for, or the one the text is in: the header's unless the text tells
    // another (a version 3 or 4 table names none).
    std::unique_ptr<PdxTextCodePage> page;
    if (codePage != 0) {
      page.reset(new PdxTextCodePage(codePage));
      result.codePage = codePage;
    } else {
      const PdxCodePageGuess guess =
          PdxCodePageGuess::of(table.codePage(), table.oldVersion(), TextSample::of(table, &memo));
      page.reset(new PdxTextCodePage(guess.codePage));
      result.codePage = guess.codePage;
      if (guess.fromText) result.codePageNote = guess.describe();
    }
    if (!page->usable()) {
      result.error = path + ": code page " + std::to_string(page->number()) +
                     " cannot be converted on this system (--codepage N reads it as another)";
      return result;
    }
    // Field names are in the table's code page too.
    std::vector<TableField> fields = table.fields();
    for (TableField &f : fields) {
      std::string name;
      page->appendUtf8(name, (const uint8_t *)f.name.data(), f.name.size());
      f.name = name;
    }
    // The records set aside, or deleted, may repeat a key: their tables get none.
    if (!sink.beginTable(tableBaseName(path), fields, isCompanionTable(path) ? 0 : table.keyFields())) {
      result.error = sink.error();
      return result;
    }
    std::vector<FieldValue> values(fields.size());
    const bool walked = table.walk(
        [&](const uint8_t *record) {
          for (size_t i = 0; i < fields.size(); ++i) {
            decodeField(fields[i], record, *page, &memo, values[i]);
            if (values[i].unread) {
              ++result.unreadValues;
              if (notes != nullptr)
                fprintf(notes, "%s: record %llu, field %s: value cannot be read from the memo file, left blank\n", path.c_str(),
                        (unsigned long long)result.rows + 1, fields[i].name.c_str());
            }
          }
          ++result.rows;
          const uint64_t before = sink.rowsSetAside();
          if (!sink.row(values)) return false;
          if (sink.rowsSetAside() != before) {
            ++result.rowsSetAside;
            if (notes != nullptr)
              fprintf(notes, "%s: record %llu: its key repeats an earlier record's or is blank, written to %s_lost\n",
                      path.c_str(), (unsigned long long)result.rows, tableBaseName(path).c_str());
          }
          return true;
        },
        result.error);
    if (!walked) {
      result.error = path + ": " + result.error;
      return result;
    }
    if (!sink.endTable()) {
      result.error = sink.error();
      return result;
    }
    result.ok = true;
  } catch (const std::bad_alloc &) {
    result.error = path + ": out of memory";
  }
  return result;
}

}  // namespace pdxexport
