// How a repair found the table's structure, as its log tells it: the library writes INFO records
// whose text begins with "Structure: ", of these forms:
//
//   Structure: header trusted              Structure: header rebuilt
//   Structure: witness <source>: used, <what it gave>
//   Structure: witness <source>: refused, <why>
//   Structure: field <i>: <name>, type 0x<hh>, <n> bytes      (i from 1, each written field)
//
// and, for a protected table, "Source: protected table, key 0x<hhhhhhhh>".
//
// A report gathers them from log text and gives the lines the command-line host prints. Every
// other record, and any line that is not a record of one of these forms, is passed over.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

class StructureReport {
 public:
  enum class Header { Unknown, Trusted, Rebuilt };
  struct Witness {
    std::string source;  // "names area", a file name, "template <file name>"
    bool used = false;
    std::string detail;  // what it gave, or why it was refused
  };
  struct Field {
    std::string name;
    unsigned type = 0;
    unsigned length = 0;
  };

  // The records of a log read from its current place to its end (what one repair appended to
  // it, when opened where it ended before the repair). The stream stays open.
  static StructureReport fromLog(FILE *log);
  static StructureReport fromLogText(const std::string &text);

  // Takes one line of a log (its line end may be left on); false when it is no structure record.
  bool takeLine(const char *line, size_t length);

  // Nothing to tell: no record of the header nor of a witness (a log level above INFO, say).
  bool empty() const { return header_ == Header::Unknown && witnesses_.empty() && protected_.empty(); }
  Header header() const { return header_; }
  const std::vector<Witness> &witnesses() const { return witnesses_; }
  const std::vector<Field> &fields() const { return fields_; }
  // "protected table, key 0x<hhhhhhhh>" for a protected source, else empty.
  const std::string &protection() const { return protected_; }

  // What the user reads: the source's protection, the header, the witnesses, and for a rebuilt header its fields, a line
  // each, the first maxFields of them and then "... and N more". None when empty.
  // Field names are texts of the table's code page: tableText gives each as it is shown.
  std::vector<std::string> lines(size_t maxFields = 20,
                                 const std::function<std::string(const std::string &)> &tableText = nullptr) const;

  // The display name of a field type ("alpha", "long", ...); "type 0x<hh>" for an unknown one.
  static std::string typeName(unsigned type);

 private:
  bool takeRecord(const std::string &text);
  bool takeWitness(const std::string &rest);
  bool takeField(const std::string &rest);

  Header header_ = Header::Unknown;
  std::vector<Witness> witnesses_;
  std::vector<Field> fields_;
  std::string protected_;
};
