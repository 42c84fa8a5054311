/*
 * Rebuilds what a repair did from the text of its log, line by line, and derives from it the
 * judgement and summary shown to the user. Each line goes through takeLine, which picks a parser
 * by level and prefix; the parsers read with a cursor that number and word move along, and store
 * values only once the form has matched, so a malformed line changes nothing. The questions asked
 * afterwards (missing, surplus, freeBlocks, incomplete, lines) compute from those fields at each
 * call, so they mean something only after the last line has been taken, above all the line of
 * totals that sets countsKnown_.
 */
#include "RepairReport.h"

#include <string.h>

#include <algorithm>

#include "LogLines.h"

namespace {

// A text shorter than the prefix does not match: compare clamps the length to what the text holds,
// and the shorter string compares unequal.
bool startsWith(const std::string &text, const char *prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// A decimal number of at most 18 digits from text[at], which moves past it.
bool number(const std::string &text, size_t &at, unsigned long long &value) {
  const size_t first = at;
  value = 0;
  // Eighteen digits stay below 10^18, so the product cannot overflow 64 bits.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 18)
    value = value * 10 + (unsigned long long)(text[at++] - '0');
  // Fails when there was no digit, or when a nineteenth follows: a longer number is refused, not
  // cut. The cursor has moved past the digits read even then, so a caller that tries another form
  // must put it back.
  return at > first && !(at < text.size() && text[at] >= '0' && text[at] <= '9');
}

// text[at...] is exactly the word, moving past it.
bool word(const std::string &text, size_t &at, const char *w) {
  // A mismatch leaves the cursor where it was, so callers can try one word after another. The
  // cursor must not lie beyond the end of text, where compare throws.
  if (text.compare(at, strlen(w), w) != 0) return false;
  at += strlen(w);
  return true;
}

// A skipped block that held nothing to lose.
bool empty(const std::string &reason) { return reason == "free block" || reason == "all records zero"; }

}  // namespace

RepairReport RepairReport::fromLogText(const std::string &text) {
  RepairReport report;
  logLines::split(text, [&](const char *line, size_t length) { report.takeLine(line, length); });
  return report;
}

RepairReport RepairReport::fromLog(FILE *log) {
  RepairReport report;
  logLines::read(log, [&](const char *line, size_t length) { report.takeLine(line, length); });
  return report;
}

// The result tells whether the line was understood, not whether anything was stored: a record
// beyond the cap of a list still gives true.
bool RepairReport::takeLine(const char *line, size_t length) {
  std::string level, text;
  if (!logLines::record(line, length, level, text)) return false;
  if (level == "ERROR") {
    // Each ERROR record replaces the one before, so the last one stands. A "Source: " reason is
    // also kept apart, and later errors of another kind do not overwrite it.
    lastError_ = text;
    if (startsWith(text, "Source: ")) sourceReason_ = text.substr(strlen("Source: "));
    return true;
  }
  if (level == "WARNING") {
    const char kUnusual[] = "Records: unusual value: ";
    return startsWith(text, kUnusual) && takeUnusual(text.substr(strlen(kUnusual)));
  }
  if (level != "INFO") return false;
  if (startsWith(text, "Output: ")) return takeOutput(text.substr(strlen("Output: ")));
  if (startsWith(text, "Records: ")) return takeRecords(text.substr(strlen("Records: ")));
  if (startsWith(text, "Memo: ")) return takeMemo(text.substr(strlen("Memo: ")));
  return false;
}

// "<w> values kept whole, <c> cut, <l> lost", or "value: <what>" (a value not kept whole).
bool RepairReport::takeMemo(const std::string &rest) {
  size_t at = 0;
  if (word(rest, at, "value: ")) {
    if (at == rest.size()) return false;
    // A value whose text says "salvaged" is accepted but not listed; it does not take one of the
    // kKept places.
    if (memoShown_.size() < kKept && rest.find("salvaged") == std::string::npos)
      memoShown_.push_back(rest.substr(at));
    return true;
  }
  unsigned long long a = 0, b = 0, c = 0;
  // The whole line must fit, up to its last character, before any of the three counts is stored.
  if (!number(rest, at, a) || !word(rest, at, " values kept whole, ") || !number(rest, at, b) ||
      !word(rest, at, " cut, ") || !number(rest, at, c) || !word(rest, at, " lost") || at != rest.size())
    return false;
  memoKnown_ = true;
  memoWhole_ = a;
  memoCut_ = b;
  memoLost_ = c;
  return true;
}

bool RepairReport::takeOutput(const std::string &rest) {
  struct Kind {
    const char *word;
    std::string RepairReport::*path;
  };
  // Each word ends in a space, and the rest of the line is the path, spaces included. The pointer
  // to member lets one loop fill the right field.
  static const Kind kKinds[] = {{"table ", &RepairReport::table_},
                                {"lost ", &RepairReport::lost_},
                                {"deleted ", &RepairReport::deleted_},
                                {"val ", &RepairReport::val_},
                                {"memo ", &RepairReport::memo_},
                                {"index ", &RepairReport::index_}};
  const char kValNot[] = "val not written: ";
  // Must come before the loop over kKinds: "val " matches this line too, and val_ would then hold
  // "not written: ..." as if it were a path.
  if (startsWith(rest, kValNot)) {
    valNotWritten_ = rest.substr(strlen(kValNot));
    return true;
  }
  if (startsWith(rest, "no primary index: ") || startsWith(rest, "the table keeps its key") ||
      startsWith(rest, "the key of ") || startsWith(rest, "the keys do not ascend")) {
    if (keyNotes_.size() < kKept) keyNotes_.push_back(rest);
    return true;
  }
  const char kSecondary[] = "secondary index ";
  const char kNotWritten[] = " not written: ";
  if (startsWith(rest, kSecondary) && rest.size() > strlen(kSecondary)) {
    const std::string what = rest.substr(strlen(kSecondary));
    const size_t cut = what.find(kNotWritten);
    // "secondary index X not written: disk full" is kept as "X: disk full". With nothing before "
    // not written: " there is no name to show, and the text is taken as a path. The list of paths
    // has no cap, unlike that of the failures.
    if (cut != std::string::npos && cut > 0) {
      if (secondariesNotWritten_.size() < kKept)
        secondariesNotWritten_.push_back(what.substr(0, cut) + ": " + what.substr(cut + strlen(kNotWritten)));
    } else {
      secondaries_.push_back(what);
    }
    return true;
  }
  static const Kind kCompanions[] = {{"view ", &RepairReport::view_}, {"family ", &RepairReport::family_}};
  for (const Kind &k : kCompanions) {
    if (!startsWith(rest, k.word) || rest.size() == strlen(k.word)) continue;
    const std::string what = rest.substr(strlen(k.word));
    if (startsWith(what, "not written: ")) {
      // Keeps the whole text, with "view " or "family " in front, so that the reader can tell
      // which companion failed.
      if (companionsNotWritten_.size() < kKept) companionsNotWritten_.push_back(rest);
    } else {
      this->*k.path = what;
    }
    return true;
  }
  for (const Kind &k : kKinds) {
    if (!startsWith(rest, k.word) || rest.size() == strlen(k.word)) continue;
    this->*k.path = rest.substr(strlen(k.word));
    return true;
  }
  return false;
}

bool RepairReport::takeRecords(const std::string &rest) {
  size_t at = 0;
  unsigned long long a = 0, b = 0, c = 0;
  if (word(rest, at, "header announced ")) {
    if (!number(rest, at, a) || at != rest.size()) return false;
    announcedKnown_ = true;
    announced_ = a;
    return true;
  }
  if (word(rest, at, "set aside as stale or copied: ")) {
    if (!number(rest, at, a) || at != rest.size()) return false;
    notRecords_ = a;
    return true;
  }
  if (word(rest, at, "map: ")) return takeMap(rest.substr(at));
  if (word(rest, at, "deleted records: ")) {
    // The text after " kept" varies and is not checked, unlike the other counts, which must end
    // the line.
    if (!number(rest, at, a) || !word(rest, at, " kept")) return false;
    deletedCount_ = a;
    return true;
  }
  if (word(rest, at, "set aside for ")) {
    // The last ": " is the one before the count, so a test whose own name holds ": " is still
    // split rightly. The digits must then run to the end of the line.
    const size_t colon = rest.rfind(": ");
    size_t n = colon + 2;
    if (colon == std::string::npos || colon < at || !number(rest, n, a) || n != rest.size()) return false;
    byTest_.emplace_back(rest.substr(at, colon - at), a);
    return true;
  }
  if (word(rest, at, "block ")) {
    const size_t from = at;
    // The copy form is tried first; what follows the original's number is ignored. The attempt
    // moves the cursor past the block number, hence the step back to from before the "skipped"
    // form is tried.
    if (number(rest, at, a) && word(rest, at, " is a copy of block ") && number(rest, at, b)) {
      if (copies_.size() < kKeptNotes) copies_.emplace_back((unsigned)a, (unsigned)b);
      return true;
    }
    at = from;
    if (!number(rest, at, a) || !word(rest, at, " skipped: ") || at == rest.size()) return false;
    const std::string reason = rest.substr(at);
    // The counters go on past kKept, for only the lists are capped. A block of zero records is not
    // counted as holding data, yet it is listed in damaged_ below, since it is not a free block.
    if (!empty(reason)) ++blocksWithData_;
    // "block 7 skipped: free block" becomes "block 7: free block".
    const std::string shown = rest.substr(0, rest.find(" skipped: ")) + ": " + reason;
    if (skipped_.size() < kKept) skipped_.push_back(shown);
    if (reason == "free block") {
      ++freeLines_;
    } else if (damaged_.size() < kKept) {
      damaged_.push_back(shown);
    }
    return true;
  }
  if (word(rest, at, "set aside: ")) {
    if (!startsWith(rest.substr(at), "block ")) return false;
    if (setAsideShown_.size() < kKept) setAsideShown_.push_back(rest.substr(at));
    return true;
  }
  // The line of totals, which begins with a number and so is reached after the worded forms have
  // been ruled out. A second such line replaces the counts of the first.
  if (!number(rest, at, a) || !word(rest, at, " written, ") || !number(rest, at, b) ||
      !word(rest, at, " set aside, ") || !number(rest, at, c) || !word(rest, at, " blocks skipped") ||
      at != rest.size())
    return false;
  countsKnown_ = true;
  written_ = a;
  setAside_ = b;
  blocksSkipped_ = c;
  return true;
}

// "<n> blocks of <size> bytes from offset <offset>, <bytes> bytes in the file", or a run:
// "block <b> at <offset>: <state>, next <n>, prev <p>, <k> records[, <s> set aside][: <reason>]",
// "blocks <b1>-<b2> at <offset>: ... records each[, <s> set aside each][: <reason>]",
// "blocks <b1>-<b2>: <state>".
bool RepairReport::takeMap(const std::string &rest) {
  size_t at = 0;
  unsigned long long a = 0, b = 0, c = 0, d = 0;
  if (number(rest, at, a) && word(rest, at, " blocks of ")) {
    if (!number(rest, at, b) || !word(rest, at, " bytes from offset ") || !number(rest, at, c) ||
        !word(rest, at, ", ") || !number(rest, at, d) || !word(rest, at, " bytes in the file") || at != rest.size())
      return false;
    mapKnown_ = true;
    mapBlocks_ = (unsigned)a;
    blockSize_ = b;
    firstOffset_ = c;
    fileBytes_ = d;
    // The line of totals opens a map: runs taken before it are dropped, so a log with two maps
    // leaves the runs of the last.
    map_.clear();
    return true;
  }
  at = 0;
  MapRun run;
  if (word(rest, at, "blocks ")) {
    // A range that runs backwards is refused; otherwise last - first + 1 in freeBlocks would wrap
    // to a huge count.
    if (!number(rest, at, a) || !word(rest, at, "-") || !number(rest, at, b) || b < a) return false;
  } else if (word(rest, at, "block ")) {
    if (!number(rest, at, a)) return false;
    b = a;
  } else {
    return false;
  }
  run.first = (unsigned)a;
  run.last = (unsigned)b;
  // A range of several blocks gives its record counts per block, and the wording must then carry
  // "each"; a single block must not.
  const bool each = b > a;
  if (word(rest, at, ": ")) {
    run.state = rest.substr(at);
    // Without an offset the state is a single word, so a space here means that the line is of some
    // other form.
    if (run.state.empty() || run.state.find(' ') != std::string::npos) return false;
    map_.push_back(run);
    return true;
  }
  if (!word(rest, at, " at ") || !number(rest, at, run.offset) || !word(rest, at, ": ")) return false;
  const size_t comma = rest.find(", ", at);
  if (comma == std::string::npos) return false;
  run.state = rest.substr(at, comma - at);
  at = comma;
  if (!word(rest, at, ", next ") || !number(rest, at, a) || !word(rest, at, ", prev ") || !number(rest, at, b) ||
      !word(rest, at, ", ") || !number(rest, at, run.kept) || !word(rest, at, each ? " records each" : " records"))
    return false;
  run.next = (unsigned)a;
  run.prev = (unsigned)b;
  if (word(rest, at, ", ")) {
    // This part is optional; when absent, setAside stays 0.
    if (!number(rest, at, run.setAside) || !word(rest, at, each ? " set aside each" : " set aside")) return false;
  }
  if (word(rest, at, ": ")) {
    // The reason is free text and takes all that is left, commas and colons included, which is why
    // it is read last.
    run.reason = rest.substr(at);
    at = rest.size();
  }
  if (at != rest.size()) return false;
  run.detailed = true;
  map_.push_back(run);
  return true;
}

bool RepairReport::takeUnusual(const std::string &rest) {
  size_t at = 0;
  unsigned long long more = 0;
  if (startsWith(rest, "block ")) {
    // Each line that names a block counts for one, and the closing line adds those not listed: 20
    // such lines and "5 more values" give 25.
    ++unusual_;
    if (unusualShown_.size() < kKept) unusualShown_.push_back(rest);
    return true;
  }
  if (!number(rest, at, more) || !word(rest, at, " more values, not listed one by one") || at != rest.size())
    return false;
  unusual_ += more;
  return true;
}

unsigned long long RepairReport::missing() const {
  if (!announcedKnown_ || !countsKnown_) return 0;
  // Announced 100, written 90, set aside 8, of which 3 are stale or copies: 90 + 8 - 3 = 95
  // accounted for, so 5 are missing. The min keeps the subtraction from wrapping should the log
  // give more stale records than were set aside.
  const unsigned long long kept = written_ + setAside_ - std::min(notRecords_, setAside_);
  return announced_ > kept ? announced_ - kept : 0;
}

unsigned long long RepairReport::surplus() const {
  if (!announcedKnown_ || !countsKnown_) return 0;
  // Only written records count here; those set aside do not make a surplus.
  return written_ > announced_ ? written_ - announced_ : 0;
}

unsigned long long RepairReport::freeBlocks() const {
  // Without a map, the lines of the skipped blocks are counted instead. Both ways are limited to
  // blocksSkipped_, so that the subtraction in blocksSkippedForDamage cannot go below zero.
  if (!mapKnown_) return std::min(freeLines_, blocksSkipped_);
  unsigned long long free = 0;
  for (const MapRun &run : map_)
    if (run.state == "free") free += (unsigned long long)run.last - run.first + 1;
  return std::min(free, blocksSkipped_);
}

unsigned long long RepairReport::blocksSkippedForDamage() const { return blocksSkipped_ - freeBlocks(); }

bool RepairReport::incomplete() const {
  // False here means "not known", not "complete": ask countsKnown first.
  if (!countsKnown_) return false;
  // A memo value not kept whole is a loss, though every record is there.
  if (memoCut_ + memoLost_ > 0) return true;
  // Stale slots and copies set aside are no records of the source: with a trusted count they
  // leave the table whole when it holds that count; without one, a copy hides the block it
  // overwrote.
  if (setAside_ > std::min(notRecords_, setAside_)) return true;
  if (announcedKnown_) return missing() > 0 || surplus() > 0;
  return notRecords_ > 0 || blocksWithData_ > 0;
}

std::vector<std::string> RepairReport::lines(size_t maxItems, const std::string &lostPath,
                                             const std::function<std::string(const std::string &)> &tableText) const {
  std::vector<std::string> out;
  if (!countsKnown_) return out;
  auto list = [&](const std::vector<std::string> &items, unsigned long long total) {
    // The total may exceed the items kept: with 30 in all, 20 kept and maxItems 5, five lines are
    // followed by "... and 25 more". Because the lists are capped, a maxItems above kKept shows no
    // more than kKept items.
    const size_t shown = std::min<size_t>({maxItems, items.size(), (size_t)total});
    for (size_t i = 0; i < shown; ++i) out.push_back("  " + (tableText ? tableText(items[i]) : items[i]));
    if (total > shown) out.push_back("  ... and " + std::to_string(total - shown) + " more");
  };
  if (announcedKnown_) out.push_back("Records announced by the header: " + std::to_string(announced_));
  out.push_back("Records written: " + std::to_string(written_));
  if (unusual_ > 0) {
    out.push_back("Unusual values kept: " + std::to_string(unusual_) + " (dates before 1500 or after 2500)");
    list(unusualShown_, unusual_);
  }
  if (setAside_ > 0) {
    // The caller's path wins over the one in the log, for instance when the file has been moved
    // since it was written.
    const std::string &lost = lostPath.empty() ? lost_ : lostPath;
    out.push_back("Records set aside: " + std::to_string(setAside_) + (lost.empty() ? "" : " in " + lost));
    list(setAsideShown_, setAside_);
  }
  if (deletedCount_ > 0)
    out.push_back("Deleted records found: " + std::to_string(deletedCount_) +
                  (deleted_.empty() ? "" : " in " + deleted_));
  // Free blocks are no loss: a count alone. Only the blocks skipped for damage are listed.
  if (freeBlocks() > 0)
    out.push_back("Free blocks: " + std::to_string(freeBlocks()) + " (kept empty for new records, as is normal)");
  if (blocksSkippedForDamage() > 0) {
    out.push_back("Blocks skipped for damage: " + std::to_string(blocksSkippedForDamage()));
    list(damaged_, blocksSkippedForDamage());
  }
  if (memoKnown_) {
    out.push_back("Memo values: " + std::to_string(memoWhole_) + " kept whole, " + std::to_string(memoCut_) +
                  " cut to the part the record holds, " + std::to_string(memoLost_) + " lost");
    // The total leaves out the values kept whole, as memoShown_ holds none of them. Salvaged
    // values are not listed either, so they can show up only in the "more" line.
    list(memoShown_, memoCut_ + memoLost_);
  }
  if (missing() > 0)
    out.push_back("Records missing: " + std::to_string(missing()) +
                  " (announced by the header, neither written nor set aside)");
  if (surplus() > 0)
    out.push_back("Records beyond the header's count: " + std::to_string(surplus()) +
                  " (written, though the header announced fewer: stale slots or a damaged count)");
  return out;
}
