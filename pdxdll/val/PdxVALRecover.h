// The validity-check file (.VAL) of a table: field checks, the table's fields by number, type,
// size and name, and the table's path. After the repaired table is written, the old file is
// read (leniently: a section that cannot be read keeps what was read of it), checked against the
// repaired table field for field, and written anew beside it with the table path the user's
// settings give. The old file is hostile input: no count, size, offset or text in it is trusted.
#pragma once

#include <stdio.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "platform.h"

class PdxOutputSet;
struct PdxSchemaWitness;
struct PdxTableStructure;
struct PdxWriteResults;

class PdxVALRecover {
 public:
  static const uint32_t kHeaderRead = 15;        // header bytes read and kept
  static const uint32_t kHeaderSize = 53;        // where the check records begin
  static const uint32_t kCheckSize = 28;
  static const uint32_t kCheckBlockSize = 80;
  static const uint32_t kTextBlockMax = 4096;    // the field table's text block, at most
  static const uint32_t kReferenceSize = 480;
  static const uint32_t kMaxPairs = 16;
  static const uint32_t kTrailerBlockSize = 182;
  static const uint32_t kTrailingSize = 298;
  static const uint32_t kPathBlockSize = 500;    // the table path's block in a written field table
  static const uint32_t kMaxPath = 259;          // characters of a path, its zero not counted
  static const uint32_t kMostOldLayout = 1u << 20;  // a version-3 table's file copied, at most

  // A check on one field: the 28-byte record and the parts it announces.
  struct Check {
    uint8_t fieldIndex = 0;   // position in the field table, from 0
    uint8_t value4Size = 0;
    uint8_t byte2 = 0;
    uint8_t byte3 = 0;        // at most 4 for the check to be written
    uint32_t blockPresent = 0;
    uint32_t valuePresent[4] = {0, 0, 0, 0};
    std::vector<uint8_t> block;      // 80 bytes when announced
    std::vector<uint8_t> values[4];  // values 1 to 3: the field's size; value 4: value4Size
  };

  struct Reference {
    std::string text1, text2, text3, text4;
    uint8_t byteB2 = 0;
    bool flag = false;
    uint16_t pairs = 0;
    uint16_t first[kMaxPairs] = {};
    uint16_t second[kMaxPairs] = {};
    std::vector<uint8_t> raw;  // the record's 480 bytes as read
  };

  struct Trailing {
    std::string text1, text2, text3, text4;
    bool flag = false;
    uint16_t value = 0;
    std::vector<uint8_t> raw;  // the record's 298 bytes as read
  };

  // A reader only: no table to check the file against.
  PdxVALRecover() = default;
  // The file beside the source at sourcePath, checked against the table written from structure
  // (which written tells of: its fields, their source IDs, its version). All three are kept by
  // the caller for the object's life.
  PdxVALRecover(const char *sourcePath, const PdxTableStructure &structure, const PdxWriteResults &written);
  ~PdxVALRecover();
  PdxVALRecover(const PdxVALRecover &) = delete;
  PdxVALRecover &operator=(const PdxVALRecover &) = delete;

  // Reading.
  void reset();
  int openVAL(const char *path);  // 0 read, -1 not read
  // The same readers over size bytes in memory, which the caller keeps until reading is done.
  int openVAL(const uint8_t *bytes, uint32_t size);
  // The file in memory read as a witness of its table's structure (pdxReadValSchema).
  static bool readSchema(const uint8_t *bytes, uint32_t size, PdxSchemaWitness &out, std::string &why);
  // Reads without a log record (a witness of a table's structure is read before the repair).
  void setQuiet(bool quiet) { quiet_ = quiet; }
  int readFields();
  int readChecks();
  int readRefs();
  int readTrailer();
  uint8_t valueSize(uint32_t fieldIndex) const;  // 255 beyond the field table
  // Header byte 1, the file's version: 9 to 12 have the layout read here; the files of
  // version-3 tables have another (byte 1 is 1 there, and bytes 3-5 spell "VAL").
  uint8_t version() const { return header_[1]; }
  bool layoutKnown() const { return header_[1] >= 9 && header_[1] <= 12; }
  // The first entry with field number number, or -1.
  int entryNumbered(uint32_t number) const;
  std::string nameOf(uint32_t i) const;          // of the entry numbered i + 1; empty when none
  bool typeOf(uint32_t i, uint16_t &typeWord) const;

  // Validation and regeneration.
  // 0 when the new file was written, -1 otherwise; with a set, the file takes its name at the
  // set's commit (and one that cannot then is logged there and fails nothing).
  int Recover(const char *outputFolder, PdxOutputSet *set = nullptr);
  // Matches the written table's fields with the old file's entries: through the source's field
  // IDs when the writer knew them, else by position; every field must have an entry with its
  // descriptor bytes and its name as the writer wrote it.
  bool validate();
  bool checksWritable() const;
  int writeVAL(const char *outputPath);
  int writeHeader();
  int writeChecks();
  int writeFields();
  // The reference section and the trailing section after it: the referential-integrity rules in
  // which the table is the detail and those in which it is the master.
  int writeReferences();
  std::string getOutDbPath();
  // Whether a file of a version-3 table's layout (byte 1 is 1, bytes 3 to 5 spell "VAL") still
  // describes the written table: a trusted header, the table written in version 3 or 4 with the
  // source's fields, types and names.
  bool oldLayoutStillHolds() const;
  // The regeneration of a file of a version-3 table's layout: copied, or not written; 0 or -1.
  int recoverOldLayout();
  // Copies the old file as it is (its layout is not read); 0 or -1.
  int copyOldLayout(const char *outputPath);
  // Whether both sections were read whole, so that they are written again.
  bool referencesKept() const {
    return referencesWhole_ && trailerWhole_ && (!references_.empty() || !trailing_.empty());
  }

  // What was read, for those who check it.
  const uint8_t *header() const { return header_; }
  const std::string &storedTablePath() const { return storedTablePath_; }
  uint16_t fieldCount() const { return fieldCount_; }
  const std::vector<uint16_t> &fieldNumbers() const { return fieldNumbers_; }
  const std::vector<uint16_t> &typeWords() const { return typeWords_; }
  const std::vector<std::string> &names() const { return names_; }
  // Whether every entry's name was read to its zero byte (a file cut short in a name ends it).
  bool namesEnded() const { return namesEnded_; }
  const std::vector<Check> &checks() const { return checks_; }
  const std::vector<Reference> &references() const { return references_; }
  uint16_t trailerMarker() const { return trailerMarker_; }
  uint16_t trailerValue(int which) const { return trailerValues_[which & 1]; }
  const std::vector<Trailing> &trailing() const { return trailing_; }

 private:
  // Runs the four section readers on the open input; 0, or -1 when the header cannot be read.
  int readSections();
  // Positioned reads of the input (the file, or the bytes in memory); false on a failed
  // positioning or read.
  bool seekInput(uint64_t offset);
  bool readInput(void *buffer, uint32_t size, uint32_t &delivered);
  void readError(const char *text) const;
  // Flushes, closes and renames the new file when written, else removes it; 0 or -1.
  int finishOutput(const std::string &temporary, const char *outputPath, bool written);
  // One write of the output; false (after an ERROR record) when it fails or writes less.
  bool writeOutput(const void *buffer, uint32_t size);
  void closeInput();
  // The registry's and the INI file's folder text; false when the route has none.
  bool folderFromRegistry(std::string &folder);
  // The folder the settings give the table, ending in a separator; false when none does.
  bool settingsFolder(std::string &folder);
  // A reference's or a trailing record's table path, moved into the settings' folder when the
  // record has room for it: the named table's file name at nameAt, its path after it, up to end.
  void retarget(std::vector<uint8_t> &raw, uint32_t nameAt, uint32_t nameMax, uint32_t end, const std::string &folder);
  // Whether a rule's field number (a place in the table, from 1) names a field of the written table.
  bool namesWrittenField(uint16_t number) const;
  // Whether a rule is written: every field of the detail's side is one of the written table's.
  bool ruleKept(const Reference &ref) const;
  // Whether the new file gets the rule sections: read whole, and some rule in them kept.
  bool rulesWritten() const;
  bool folderFromIni(std::string &folder);

  const char *sourcePath_ = nullptr;
  const PdxTableStructure *structure_ = nullptr;
  const PdxWriteResults *written_ = nullptr;
  PdxOutputSet *set_ = nullptr;  // the call's output set, which names the new file, or none
  uint8_t header_[kHeaderRead] = {};
  std::string inputPath_;
  std::string outputPath_;
  std::string storedTablePath_;
  HANDLE input_ = INVALID_HANDLE_VALUE;
  const uint8_t *memory_ = nullptr;  // the input when it is read from memory
  uint32_t memorySize_ = 0;
  uint64_t memoryAt_ = 0;
  bool quiet_ = false;

  std::vector<Reference> references_;

  uint16_t fieldCount_ = 0;
  uint16_t valueX_ = 0;
  uint16_t valueY_ = 0;
  std::vector<uint16_t> fieldNumbers_;
  std::vector<uint16_t> typeWords_;
  std::vector<std::string> names_;  // empty: the entry has no name
  bool namesEnded_ = false;
  // For each entry, the written field validate() matched it with, or -1; empty before then.
  std::vector<int> writtenFieldOf_;

  uint16_t trailerMarker_ = 0;
  uint16_t trailerValues_[2] = {0, 0};
  std::vector<uint8_t> trailerBlock_;  // the trailing section's 182-byte block as read
  bool referencesWhole_ = false;       // the reference section read whole, from its own offset
  bool trailerWhole_ = false;          // the trailing section read whole
  bool referencesAnnounced_ = false;   // the file says it holds rules
  bool folderLooked_ = false;          // the settings' folder looked up (once a file)
  bool folderFound_ = false;
  std::string folder_;
  std::vector<Trailing> trailing_;

  std::vector<Check> checks_;

  uint32_t outputOffset_ = 0;
  uint32_t bytesWritten_ = 0;
  FILE *output_ = nullptr;  // the new file while it is written, under its temporary name
};
