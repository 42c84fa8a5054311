/*
 * Turns the facts of one repair or check into an HTML page and a JSON object, and joins the
 * results of several tables into a run page and a run object. blockMap spreads the report's runs
 * into one state a block; the SVG map, its legend, the strip and the JSON counts are drawn from
 * that array. The names in kStates tie the parts together, being CSS classes, data attributes and
 * JSON keys at once. Text from names, paths and the log goes through esc or js on its way out. The
 * functions return strings and leave the writing to their caller.
 */
#include "ReportPage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "HostPlatform.h"
#include "Outcomes.h"
#include "PdxPathParts.h"
#include "TableExport.h"
#include "pdx_console.h"

#ifndef PDX_VERSION
// Stands in when the build defines no version. It has to be a string literal, since the pages join
// it to the literals beside it.
#define PDX_VERSION "unknown"
#endif

namespace report {

const char kPageName[] = "repair-report.html";

namespace {

// ---------------------------------------------------------------------------------------------
// Text.

// The text as UTF-8: a byte that begins no valid sequence (a name in a table's code page) is
// read as the Latin-1 character of that number.
std::string utf8(const std::string &s) {
  std::string out;
  // The size for text that is UTF-8 already; a byte read as Latin-1 grows to two, and the string
  // then grows by itself.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = (unsigned char)s[i];
    // The sequence length from the lead byte's high bits: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4
    // is 14, so three. A continuation byte (0x80 to 0xBF) or one from 0xF8 up gives 0, which
    // begins nothing.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length test comes first: the reads of s[i + k] and s[i + 1] below rely on it when a
    // sequence is cut off by the end of the text.
    bool valid = n > 0 && i + n <= s.size();
    for (size_t k = 1; valid && k < n; ++k) valid = ((unsigned char)s[i + k] >> 6) == 2;
    // No overlong form, surrogate or number past U+10FFFF: a strict reader takes every sequence kept.
    if (valid && n == 2 && c < 0xC2) valid = false;
    // After 0xE0 a second byte below 0xA0 would spell a number that fits in two bytes; after 0xED
    // one from 0xA0 up would spell a surrogate, U+D800 to U+DFFF.
    if (valid && n == 3 && ((c == 0xE0 && (unsigned char)s[i + 1] < 0xA0) || (c == 0xED && (unsigned char)s[i + 1] >= 0xA0)))
      valid = false;
    if (valid && n == 4 && (c > 0xF4 || (c == 0xF0 && (unsigned char)s[i + 1] < 0x90) || (c == 0xF4 && (unsigned char)s[i + 1] >= 0x90)))
      valid = false;
    if (valid) {
      out.append(s, i, n);
      i += n;
    } else {
      // Only bytes from 0x80 up come here, as ASCII is valid by itself, and two bytes hold each of
      // them: 0xE9 becomes 0xC3 0xA9. One byte is consumed, so the byte after it is judged anew as
      // a possible start.
      out.push_back((char)(0xC0 | (c >> 6)));
      out.push_back((char)(0x80 | (c & 0x3F)));
      ++i;
    }
  }
  return out;
}

// For HTML text and attribute values.
std::string esc(const std::string &raw) {
  // Converted before the escaping. The bytes of a longer UTF-8 sequence are all 0x80 or more, so
  // the loop can go byte by byte and still touch nothing but ASCII characters.
  const std::string s = utf8(raw);
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Other control characters, the carriage return among them, become a space. Newline and
        // tab stay, because the tooltips use "\n" to break their lines.
        if ((unsigned char)c < 0x20 && c != '\n' && c != '\t') {
          out += ' ';
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

// A JSON string.
std::string js(const std::string &raw) {
  // Returns the value with its quotes on, ready to be put after a colon or a comma. No raw newline
  // is left in it, which keeps an object of tableJson on one line.
  const std::string s = utf8(raw);
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if ((unsigned char)c < 0x20) {
          char u[8];
          snprintf(u, sizeof u, "\\u%04x", (unsigned)(unsigned char)c);
          out += u;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

// An empty text and an absent one look alike to the reader of the JSON: both are null.
std::string jsOrNull(const std::string &s) { return s.empty() ? "null" : js(s); }

// Plain digits for attributes and JSON, where the commas of grouped would break the number.
std::string num(unsigned long long n) { return std::to_string(n); }

// 1234567 as "1,234,567".
std::string grouped(unsigned long long n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, this one included, are a multiple of
    // three: for 1234567 that is at i = 1 (six left) and i = 4 (three left). The test of i keeps
    // "123" from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Zero takes the plural: "0 records".
std::string plural(unsigned long long n, const char *one, const char *many) {
  return grouped(n) + " " + (n == 1 ? one : many);
}

std::string hex(unsigned long long n) {
  char text[32];
  snprintf(text, sizeof text, "0x%llx", n);
  return text;
}

// A text shorter than the prefix compares as unequal, so no length test is needed first.
bool startsWith(const std::string &text, const char *prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// ---------------------------------------------------------------------------------------------
// The states of the map, from the best to the worst.

struct State {
  // The name serves as CSS class, data-state value and JSON key as well as text, so it must stay
  // one plain word. The letter is its short form in a strip.
  const char *name;
  char letter;
  const char *colour;
  const char *meaning;
};

// The position in this table is the severity: mapStrip takes the larger index as the worse state,
// so skipped (7) hides free (2) in a shared part. An entry added or moved ahead of the last two
// shifts kUnknown and kMixed. stateOfLetter takes the first match, so two entries must not share a
// letter.
const State kStates[] = {
    {"sound", 's', "#2e7d32", "in the chain, read as its header says"},
    {"rescued", 'r', "#26a69a", "off the chain, sound: written after the chain's blocks"},
    {"free", 'f', "#cfd8dc", "free, as engines mark it: never read"},
    {"stale", 't', "#a1887f", "stale or surplus slots set aside"},
    {"salvaged", 'v', "#f9a825", "its header damaged or zeros: its records read from the whole block"},
    {"duplicate", 'd', "#8e24aa", "a copy of another block: its records set aside"},
    {"cut", 'c', "#37474f", "cut off by the end of the file"},
    {"skipped", 'k', "#c62828", "skipped, for the reason its tooltip gives"},
    {"unknown", 'u', "#ffffff", "not told by the log"},
    {"mixed", 'm', "#ef6c00", "blocks of several states (a mark of many blocks)"},
};
const size_t kStateCount = sizeof kStates / sizeof kStates[0];
// Positions in kStates, counted from 0; they have to be changed together with the table.
const size_t kUnknown = 8, kMixed = 9;

// A name the table lacks is shown as unknown instead of failing, so a report with a new state word
// still gives a page.
size_t stateIndex(const std::string &name) {
  for (size_t i = 0; i < kStateCount; ++i)
    if (name == kStates[i].name) return i;
  return kUnknown;
}

// The way back from mapStrip's letters, for the run page, which gets a table's strip as text and
// not its map.
size_t stateOfLetter(char letter) {
  for (size_t i = 0; i < kStateCount; ++i)
    if (kStates[i].letter == letter) return i;
  return kUnknown;
}

// ---------------------------------------------------------------------------------------------
// The map: each block's state and the run that tells it.

struct BlockMap {
  // Zero means that there is no map; callers test this before they index the vectors.
  unsigned blocks = 0;
  std::vector<unsigned char> state;  // by block, [0] unused
  std::vector<int> run;              // the run of mapRuns that tells the block, -1 none
  // Blocks by state, indexed as kStates. The sum is the number of blocks.
  unsigned long long counts[kStateCount] = {0};
};

// Lays the runs over an array in which each block starts as unknown, then counts. Blocks that no
// run covers stay unknown with run -1, and the tooltips take that as "no details".
BlockMap blockMap(const RepairReport &r) {
  BlockMap m;
  if (!r.mapKnown()) return m;
  // At most 65,536 blocks are mapped, which bounds the memory and the loops whatever number the
  // report gives. Blocks past that appear in no count or mark.
  m.blocks = std::min<unsigned>(r.mapBlocks(), 0x10000);
  // One more than the blocks, so that a block's number, which starts at 1, is its index.
  m.state.assign(m.blocks + 1, (unsigned char)kUnknown);
  m.run.assign(m.blocks + 1, -1);
  const std::vector<RepairReport::MapRun> &runs = r.mapRuns();
  for (size_t i = 0; i < runs.size(); ++i) {
    const unsigned char s = (unsigned char)stateIndex(runs[i].state);
    // Both ends are clipped to the array: a run that starts at 0 begins with block 1, and one that
    // reaches past the map stops at its last block. Where two runs overlap, the later one wins for
    // the state and the run alike.
    for (unsigned b = std::max(1u, runs[i].first); b <= runs[i].last && b <= m.blocks; ++b) {
      m.state[b] = s;
      m.run[b] = (int)i;
    }
  }
  // Counted after the runs are laid, not while laying them, so a block covered twice counts once,
  // under its final state.
  for (unsigned b = 1; b <= m.blocks; ++b) ++m.counts[m.state[b]];
  return m;
}

// The marks: one a block for a map of at most kPerBlock blocks; else one a run of blocks of one
// state within a row; and when that would still make more than kMaxMarks, units of several
// blocks each, a unit of more than one state "mixed".
const unsigned kPerBlock = 4096;
// Bounds the number of rect elements, each with its own tooltip, and so the size of the page.
const size_t kMaxMarks = 12000;

// The defaults are the small map: 64 cells of 12 pixels make it 768 pixels wide. A large one has
// 256 cells of 4 pixels, 1,024 in all.
struct Layout {
  unsigned unit = 1;     // blocks a cell
  unsigned columns = 64;
  unsigned cell = 12;    // pixels
  bool perBlock = true;
};

// One mark, which may span several cells of the grid when neighbours of one state were joined.
// first is a block number, counted from 1.
struct Cell {
  unsigned first, count;  // blocks
  size_t state;
};

// Chooses among the three ways of drawing. It depends on the map alone, so tablePage, mapSvg and
// mapMarks can each call it and get the same layout.
Layout layoutOf(const BlockMap &m) {
  Layout l;
  if (m.blocks <= kPerBlock) return l;
  l.perBlock = false;
  l.columns = 256;
  l.cell = 4;
  // Row pieces of one state: at most the state changes plus one a row.
  size_t changes = 0;
  // Each change of state adds one to the count, the comparison being 0 or 1. It starts at block 2,
  // the first with a block before it.
  for (unsigned b = 2; b <= m.blocks; ++b) changes += m.state[b] != m.state[b - 1];
  const size_t rows = (m.blocks + l.columns - 1) / l.columns;
  // With 65,536 blocks there are 256 rows, so up to 11,744 changes of state still leave one block
  // a cell.
  if (changes + rows <= kMaxMarks) return l;
  // Rounded up, so that the cells number at most 4,000: 65,536 blocks give a unit of (65,536 +
  // 3,999) / 4,000 = 17 and so 3,856 cells.
  l.unit = (unsigned)((m.blocks + kMaxMarks / 3 - 1) / (kMaxMarks / 3));
  return l;
}

// The marks of the map in file order, a mark never crossing a row.
std::vector<Cell> cellsOf(const BlockMap &m, const Layout &l) {
  std::vector<Cell> cells;
  // Rounded up: the last unit may hold fewer blocks than the others, and the min below cuts it at
  // the end of the map.
  const unsigned units = (m.blocks + l.unit - 1) / l.unit;
  for (unsigned u = 0; u < units; ++u) {
    const unsigned first = u * l.unit + 1, last = std::min(m.blocks, first + l.unit - 1);
    // Starts as the state of the unit's first block and turns to mixed at the first block that
    // differs. With one block a unit the inner loop does not run.
    size_t s = m.state[first];
    for (unsigned b = first + 1; b <= last; ++b)
      if (m.state[b] != s) s = kMixed;
    const bool rowStart = u % l.columns == 0;
    // A unit joins the mark before it when both have one same state. A new row starts a new mark,
    // since a rectangle cannot wrap, and a mixed unit stays alone so that its tooltip counts its
    // own blocks. With a mark for each block nothing is joined.
    if (!l.perBlock && !rowStart && !cells.empty() && cells.back().state == s && s != kMixed) {
      cells.back().count += last - first + 1;
    } else {
      cells.push_back(Cell{first, last - first + 1, s});
    }
  }
  return cells;
}

// Shared by the tooltips of single blocks and of groups, for runs whose details the report lacks.
const char *kNotDetailed = "links and records not logged (past the log's first 1,000 lines of the map)";

// The tooltip of one block.
std::string blockTitle(const RepairReport &r, const BlockMap &m, unsigned b) {
  // Builds the lines from the most general to the most detailed and returns early where the report
  // knows no more: without a run after the state, without details after the note that says so.
  const size_t s = m.state[b];
  std::string t = "Block " + grouped(b);
  const int ri = m.run[b];
  const RepairReport::MapRun *run = ri >= 0 ? &r.mapRuns()[(size_t)ri] : nullptr;
  // A detailed run brings the offset of its first block; otherwise the offset follows from the
  // block's number. With a first offset of 2,048 and blocks of 4,096, block 3 lies at 2,048 + 2 *
  // 4,096 = 10,240. The product is made in 64 bits, as a large file would overflow 32.
  const unsigned long long offset = run && run->detailed ? run->offset + (unsigned long long)(b - run->first) * r.blockSize()
                                                         : r.firstOffset() + (unsigned long long)(b - 1) * r.blockSize();
  t += " at offset " + grouped(offset) + " (" + hex(offset) + ")\n" + kStates[s].name + ": " + kStates[s].meaning;
  if (!run) return t;
  if (!run->detailed) return t + "\n" + kNotDetailed;
  if (!run->reason.empty()) t += "\nreason: " + run->reason;
  // Each pair holds a block and the block it copies.
  for (const auto &c : r.copies())
    if (c.first == b) t += "\na copy of block " + grouped(c.second);
  // Told only when the block starts inside the file. For one that starts at or past the end
  // nothing of it is there, and the unsigned subtraction would wrap.
  if (s == stateIndex("cut") && offset < r.fileBytes())
    t += "\n" + grouped(r.fileBytes() - offset) + " of its " + grouped(r.blockSize()) + " bytes in the file";
  // A run keeps the links of its two ends; inside it each block links to its neighbours. For a run
  // 5-9 with prev 2 and next 14, block 5 shows next 6, prev 2, block 7 next 8, prev 6, and block 9
  // next 14, prev 8.
  const unsigned next = b == run->last ? run->next : b + 1, prev = b == run->first ? run->prev : b - 1;
  t += "\nnext " + num(next) + ", prev " + num(prev);
  // The run's counts are those of one block, the same for each block in it, so they are shown
  // without dividing.
  t += "\n" + plural(run->kept, "record", "records") + " written";
  if (run->setAside) t += ", " + grouped(run->setAside) + " set aside";
  return t;
}

// The tooltip of a mark of several blocks.
std::string groupTitle(const RepairReport &r, const BlockMap &m, const Cell &c) {
  // Walks the blocks of the mark through m.run, since a mark may cover several runs or just a part
  // of one.
  const unsigned last = c.first + c.count - 1;
  std::string t = "Blocks " + grouped(c.first) + "-" + grouped(last) + " (" + grouped(c.count) + " blocks) from offset " +
                  grouped(r.firstOffset() + (unsigned long long)(c.first - 1) * r.blockSize()) + "\n";
  if (c.state != kMixed) {
    t += std::string(kStates[c.state].name) + ": " + kStates[c.state].meaning;
  } else {
    // The single state is lost once a cell is mixed, so the blocks are counted again here, giving
    // for example "mixed: sound 15 skipped 2".
    unsigned long long n[kStateCount] = {0};
    for (unsigned b = c.first; b <= last; ++b) ++n[m.state[b]];
    t += "mixed:";
    for (size_t s = 0; s < kStateCount; ++s)
      if (n[s]) t += std::string(" ") + kStates[s].name + " " + grouped(n[s]);
  }
  unsigned long long kept = 0, aside = 0;
  bool detailed = true;
  std::vector<std::string> reasons;
  for (unsigned b = c.first; b <= last; ++b) {
    const int ri = m.run[b];
    // One block without details makes the sums incomplete, so no totals are shown for the mark.
    // The loop goes on, for the reasons of the other blocks.
    if (ri < 0 || !r.mapRuns()[(size_t)ri].detailed) {
      detailed = false;
      continue;
    }
    const RepairReport::MapRun &run = r.mapRuns()[(size_t)ri];
    // Added once for each block, not once for each run: three blocks of a run that kept 20 records
    // each add 60.
    kept += run.kept;
    aside += run.setAside;
    // The first three different reasons at most, to keep the tooltip short; the tooltip of a mark
    // does not say when there are more.
    if (!run.reason.empty() && reasons.size() < 3 &&
        std::find(reasons.begin(), reasons.end(), run.reason) == reasons.end())
      reasons.push_back(run.reason);
  }
  for (const std::string &why : reasons) t += "\nreason: " + why;
  if (detailed) {
    t += "\n" + plural(kept, "record", "records") + " written";
    if (aside) t += ", " + grouped(aside) + " set aside";
  } else {
    t += "\n" + std::string(kNotDetailed);
  }
  return t;
}

// Places the marks of cellsOf on a grid by their first block alone. It expects a map with at least
// one block, which tablePage has checked.
std::string mapSvg(const RepairReport &r, const BlockMap &m) {
  const Layout l = layoutOf(m);
  const std::vector<Cell> cells = cellsOf(m, l);
  const unsigned units = (m.blocks + l.unit - 1) / l.unit;
  // Counted in units, not in marks, because joined marks still take the room of their cells.
  const unsigned rows = (units + l.columns - 1) / l.columns;
  // A map shorter than one row is drawn as narrow as it is: 10 blocks of 12 pixels make 120.
  const unsigned width = std::min(units, l.columns) * l.cell, height = rows * l.cell;
  std::string out;
  // An estimate of the text of each mark with its tooltip, to save growing a string that may take
  // thousands of them.
  out.reserve(cells.size() * (l.perBlock ? 200 : 160) + 512);
  out += "<svg class=\"map\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" +
         num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\" role=\"img\" aria-label=\"map of " +
         num(m.blocks) + " blocks\" data-blocks=\"" + num(m.blocks) + "\" data-unit=\"" + num(l.unit) + "\">\n";
  const unsigned gap = 1;
  for (const Cell &c : cells) {
    // From a block number, which starts at 1, back to its unit: with a unit of 17, block 18 is in
    // unit 1, the second cell of the first row.
    const unsigned u = (c.first - 1) / l.unit;
    const unsigned x = (u % l.columns) * l.cell, y = (u / l.columns) * l.cell;
    // The cells the mark covers, rounded up for a short last unit: 34 blocks in units of 17 span 2
    // cells, drawn 2 * 4 - 1 = 7 pixels wide.
    const unsigned span = (c.count + l.unit - 1) / l.unit;
    out += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(span * l.cell - gap) + "\" height=\"" +
           num(l.cell - gap) + "\" class=\"" + kStates[c.state].name + "\" data-block=\"" + num(c.first) +
           "\" data-state=\"" + kStates[c.state].name + "\"";
    // Left out for a single block, so a reader of the page takes its absence as 1.
    if (c.count != 1) out += " data-count=\"" + num(c.count) + "\"";
    // Browsers show an SVG title as the tooltip of its element, which needs no script in the page.
    out += "><title>" + esc(c.count == 1 ? blockTitle(r, m, c.first) : groupTitle(r, m, c)) + "</title></rect>\n";
  }
  out += "</svg>\n";
  return out;
}

// Two rules a state from one colour: fill for the SVG marks and background for the legend's
// swatches, so map and legend cannot differ.
std::string styleOfStates() {
  std::string css;
  for (const State &s : kStates) {
    css += std::string(".") + s.name + "{fill:" + s.colour + "}";
    css += std::string(".swatch.") + s.name + "{background:" + s.colour + "}";
  }
  return css + "\n";
}

// The v- classes end in the words of verdictWord, which runPage also uses; a changed word needs
// its rule changed here. The colours of the states are not here but in styleOfStates.
const char kStyle[] =
    "body{font:15px/1.45 system-ui,-apple-system,'Segoe UI',Roboto,Helvetica,Arial,sans-serif;color:#1c2329;"
    "margin:0 auto;max-width:1080px;padding:18px 22px 40px;background:#fafbfc}\n"
    "h1{font-size:22px;margin:0 0 2px}h2{font-size:17px;margin:26px 0 8px;border-bottom:1px solid #d5dbe0;"
    "padding-bottom:3px}h3{font-size:15px;margin:14px 0 6px}\n"
    ".meta{color:#5b6670;margin:0 0 12px;font-size:13px;word-break:break-all}\n"
    ".verdict{font-size:17px;font-weight:600;padding:10px 14px;border-radius:6px;margin:10px 0 4px;border:1px solid}\n"
    ".v-whole{background:#e8f5e9;border-color:#81c784;color:#1b5e20}"
    ".v-partial{background:#fff8e1;border-color:#ffca28;color:#7a4f00}"
    ".v-failed{background:#ffebee;border-color:#e57373;color:#8e1b1b}\n"
    "table{border-collapse:collapse;margin:4px 0}td,th{padding:3px 10px 3px 0;text-align:left;vertical-align:top}"
    "th{font-weight:600;color:#3c4750}td.n{text-align:right;font-variant-numeric:tabular-nums}\n"
    "table.grid td,table.grid th{border-bottom:1px solid #e3e7ea;padding:3px 10px}\n"
    ".mapbox{overflow:auto;max-height:640px;border:1px solid #d5dbe0;background:#fff;padding:6px;display:inline-block;"
    "max-width:100%;box-sizing:border-box}\n"
    "svg.map rect{stroke:none}svg.map rect.unknown{stroke:#b0bec5;stroke-width:1}svg.map rect:hover{stroke:#000;"
    "stroke-width:1.5}\n"
    "ul.legend{list-style:none;padding:0;margin:8px 0;display:flex;flex-wrap:wrap;gap:4px 18px}\n"
    ".swatch{display:inline-block;width:12px;height:12px;border-radius:2px;margin-right:6px;vertical-align:-1px;"
    "border:1px solid #90a4ae}\n"
    "ol.items,ul.items{margin:4px 0;padding-left:22px}code,.path{font-family:ui-monospace,Consolas,monospace;"
    "font-size:13px;word-break:break-all}\n"
    ".used{color:#1b5e20;font-weight:600}.refused{color:#8e1b1b;font-weight:600}.muted{color:#6b7780}\n"
    "svg.strip rect{stroke:none}\n"
    "footer{margin-top:30px;color:#6b7780;font-size:12px}\n";

// Takes the title raw and escapes it itself. The style is inside the page, so the page needs no
// other file. The body is left open, and the caller's footer closes it.
std::string pageHead(const std::string &title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         esc(title) + "</title>\n<style>\n" + kStyle + styleOfStates() + "</style>\n</head>\n<body>\n";
}

// ---------------------------------------------------------------------------------------------
// What the facts say.

bool failed(const TableFacts &t) { return t.exitStatus != 0 && t.exitStatus != kExitRecordsMissing; }

// -1 when either count is unknown, which must not be mistaken for 0, "nothing missing".
long long missingOf(const TableFacts &t) {
  const RepairReport &r = t.reports.repair;
  return r.countsKnown() && r.announcedKnown() ? (long long)r.missing() : -1;
}

// companionsOf asks this to tell a table that loses values for want of a memo file from one that
// needs none.
bool isMemoType(unsigned type) { return type == 0x0C || type == 0x0D || type == 0x0E || type == 0x0F || type == 0x10; }

// How each field's type and name were found.
std::string evidenceOf(const StructureReport &s, size_t index) {
  // Reads the wording of the witnesses' details, so a change to those texts in the log has to be
  // followed here; a detail that matches nothing is passed over. With a header neither trusted nor
  // rebuilt the evidence is left empty.
  if (s.header() == StructureReport::Header::Trusted) return "the header";
  if (s.header() != StructureReport::Header::Rebuilt) return "";
  std::string types, names;
  // In order, with the first witness that fits winning: types and names are each set once, and
  // they may come from different witnesses.
  for (const StructureReport::Witness &w : s.witnesses()) {
    if (!w.used) continue;
    const std::string &d = w.detail;
    const size_t fields = d.find(" fields with their types");
    // Fits a detail that opens with a number, such as "12 fields with their types and names",
    // which gives both types and names. Without "and names" it gives the types alone.
    if (types.empty() && fields != std::string::npos && fields > 0 && d[0] >= '0' && d[0] <= '9') {
      types = w.source;
      if (d.find("with their types and names") != std::string::npos) names = w.source;
    }
    const char kFirst[] = "the types of the first ";
    if (types.empty() && startsWith(d, kFirst)) {
      // strtoul stops at the first character that is no digit. For "the types of the first 5 ..."
      // n is 5, which covers the indexes 0 to 4; a later field looks on to the next witness.
      // Without digits n is 0 and no field fits.
      const unsigned long n = strtoul(d.c_str() + strlen(kFirst), nullptr, 10);
      if (index < n) types = w.source;
    }
    if (names.empty() && (d.find(" field names") != std::string::npos || startsWith(d, "the field count ")))
      names = w.source;
  }
  // What no witness told falls back to the data for the type and to the field's place for the
  // name.
  return "type and length: " + (types.empty() ? std::string("the data") : "witness " + types) +
         "; name: " + (names.empty() ? std::string("by its place") : "witness " + names);
}

// One row of the companions table. The note says why a file is there or not; the path is empty for
// one not written.
struct Companion {
  const char *name;
  bool written;
  std::string path;
  std::string note;
};

// Shared by the page and the JSON, so both tell the same. Memo, validity checks and primary index
// have a row in any case; the view and the family file get one only when they have a path.
std::vector<Companion> companionsOf(const TableFacts &t) {
  const RepairReport &r = t.reports.repair;
  std::vector<Companion> out;
  // The memo file.
  bool memoFields = false;
  // Looks at the fields of the table written, which may be unknown; the branches below keep "no
  // such field" apart from "no fields told" for that reason.
  for (const StructureReport::Field &f : t.reports.structure.fields()) memoFields = memoFields || isMemoType(f.type);
  // Here and for the two below, a path in the report is what says that the file was written.
  Companion memo{"memo file (.MB)", !r.memo().empty(), r.memo(), ""};
  if (memo.written) {
    memo.note = "copied unchanged beside the table: its memo, blob and graphic values are kept as the source holds them";
  } else if (memoFields) {
    memo.note = "the table has memo, blob or graphic fields, but no memo file was found beside the source: "
                "their values are lost (the records keep their leaders)";
  } else if (!t.reports.structure.fields().empty()) {
    memo.note = "none: the table has no memo, blob or graphic field";
  } else {
    memo.note = "not told";
  }
  out.push_back(memo);
  // The validity checks.
  Companion val{"validity checks (.VAL)", !r.val().empty(), r.val(), ""};
  if (val.written) {
    val.note = "regenerated from the old file, which describes the repaired table";
  } else {
    val.note = r.valNotWritten().empty() ? std::string("not written") : "not written: " + r.valNotWritten();
  }
  out.push_back(val);
  // The primary index.
  Companion index{"primary index (.PX)", !r.index().empty(), r.index(), ""};
  std::string notes;
  // Joined into one line here, because the notes serve both outcomes: in parentheses after a
  // written index, or as the reason for one left out.
  for (const std::string &n : r.keyNotes()) notes += (notes.empty() ? "" : "; ") + n;
  if (index.written) {
    index.note = "written anew for the table's key" + (notes.empty() ? std::string() : " (" + notes + ")");
  } else if (t.keyless) {
    // Asked for comes before the notes: with --no-key the wish is given as the reason, whatever
    // notes there are.
    index.note = "not written: --no-key asked for the keyless form";
  } else if (!notes.empty()) {
    index.note = "not written: " + notes;
  } else {
    index.note = "none: the table is written without a key (it had none, or none is known)";
  }
  out.push_back(index);
  for (const std::string &path : r.secondaryIndexes())
    out.push_back(Companion{"secondary index", true, path, "written anew from the repaired table's records"});
  for (const std::string &line : r.secondaryIndexesNotWritten())
    out.push_back(Companion{"secondary index", false, "", "not written: " + line});
  if (!r.view().empty()) out.push_back(Companion{"view (.TV)", true, r.view(), "copied unchanged"});
  if (!r.family().empty()) out.push_back(Companion{"family file (.FAM)", true, r.family(), "copied unchanged"});
  for (const std::string &line : r.companionsNotWritten()) out.push_back(Companion{"companion file", false, "", line});
  return out;
}

// For a check it gives the bare name without a link, as the file went with the temporary folder
// and a link would lead nowhere.
std::string linkOrPath(const std::string &path, const std::string &pageFolder, bool check) {
  if (path.empty()) return "<span class=\"muted\">none</span>";
  if (check) return "<span class=\"path\">" + esc(PdxFileNameOf(path)) + "</span> <span class=\"muted\">(not kept)</span>";
  return "<a class=\"path\" href=\"" + esc(linkTo(path, pageFolder)) + "\">" + esc(PdxFileNameOf(path)) + "</a>";
}

}  // namespace

// ---------------------------------------------------------------------------------------------

const char *verdictWord(const TableFacts &t) {
  // One of three words that are also the end of a CSS class and the verdict value in the JSON.
  // Partial is the one non-zero status kept apart from failure, kExitRecordsMissing.
  if (failed(t)) return "failed";
  return t.exitStatus == 0 ? "whole" : "partial";
}

// The sentence for the page and the JSON. It takes a failure first, then a whole repair, then the
// counts of a partial one, and ends with the exit status in each case.
std::string verdictLine(const TableFacts &t) {
  const RepairReport &r = t.reports.repair;
  const std::string status = " (exit status " + std::to_string(t.exitStatus) + ")";
  if (failed(t)) {
    // A table refused for its lock files is told so, not as one that failed to read.
    std::string why = t.result == kResultInUse ? outcomeOf(t.result).meaning : meaningOfExitStatus(t.exitStatus);
    if (!t.error.empty()) why += ": " + t.error;
    return (t.check ? "Check: the table would not be repaired: " : "Not repaired: ") + why + status;
  }
  // The report's counts come first, with those in the facts as the fallback. A negative number
  // means unknown and is left out of the text below.
  const long written = r.countsKnown() ? (long)r.written() : t.written;
  const long aside = r.countsKnown() ? (long)r.setAside() : t.setAside;
  if (t.exitStatus == 0) {
    const std::string n = written >= 0 ? plural((unsigned long long)written, "record", "records") : "the records";
    return (t.check ? "Check: a repair would keep every record: " : "Repaired whole: ") + n +
           (t.check ? " would be in the recovered table" : " in the recovered table") + status;
  }
  std::string counts;
  // Each part puts a comma before itself only if one came earlier, so any of them may be absent:
  // "1,200 written, 3 missing".
  if (written >= 0) counts += grouped((unsigned long long)written) + " written";
  if (aside > 0) counts += (counts.empty() ? "" : ", ") + grouped((unsigned long long)aside) + " set aside";
  const long long missing = missingOf(t);
  if (missing > 0) counts += (counts.empty() ? "" : ", ") + grouped((unsigned long long)missing) + " missing";
  if (r.surplus() > 0) counts += (counts.empty() ? "" : ", ") + grouped(r.surplus()) + " beyond the header's count";
  // Without an announced count nothing can be called missing, so the skipped blocks that may have
  // held records are told in its place.
  if (r.countsKnown() && !r.announcedKnown() && r.blocksSkippedWithData() > 0)
    counts += (counts.empty() ? "" : ", ") + plural(r.blocksSkippedWithData(), "block", "blocks") + " that may have held records skipped";
  return (t.check ? "Check: a repair would set records aside or miss some: " : "Repaired, with records set aside or missing: ") +
         counts + status;
}

// One letter a part, the worst state found in it, for the small strip of the run page. Empty when
// there is no map.
std::string mapStrip(const RepairReport &r, size_t parts) {
  const BlockMap m = blockMap(r);
  if (m.blocks == 0 || parts == 0) return "";
  // No more parts than blocks, so each part holds at least one.
  const size_t n = std::min<size_t>(parts, m.blocks);
  std::string out;
  for (size_t p = 0; p < n; ++p) {
    // Shares the blocks out evenly without a gap or an overlap: 10 blocks in 4 parts give 1-2,
    // 3-5, 6-7 and 8-10. runPage works out its tooltips by the same formula, so the two must
    // change together.
    const unsigned first = (unsigned)(p * m.blocks / n) + 1, last = (unsigned)((p + 1) * m.blocks / n);
    size_t worst = m.state[first];
    for (unsigned b = first; b <= last; ++b) {
      const size_t s = m.state[b];
      // Unknown lies above skipped in the table without being worse, so it is left out of the
      // comparison: any known state replaces it, and it stays only when the whole part is unknown.
      if (s != kUnknown && (worst == kUnknown || s > worst)) worst = s;
    }
    out.push_back(kStates[worst].letter);
  }
  return out;
}

// The same marks as the page's map, for a caller that draws them itself, since both use layoutOf
// and cellsOf.
std::vector<Mark> mapMarks(const RepairReport &r) {
  const BlockMap m = blockMap(r);
  std::vector<Mark> out;
  if (m.blocks == 0) return out;
  for (const Cell &c : cellsOf(m, layoutOf(m))) out.push_back(Mark{c.first, c.count, kStates[c.state].name});
  return out;
}

namespace {

// The parts of an absolute path, "." and ".." resolved; the first part is the root ("" for "/",
// "C:" for a drive).
std::vector<std::string> partsOf(const std::string &path) {
  std::vector<std::string> parts;
  std::string part;
  // Runs one step past the end, where the last part is taken as if a separator followed.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (part == "..") {
        // ".." at the root stays at the root, so the first part is never removed.
        if (parts.size() > 1) parts.pop_back();
      } else if (part != "." && (!part.empty() || parts.empty())) {
        parts.push_back(part);
      }
      part.clear();
    } else {
      part.push_back(path[i]);
    }
  }
  return parts;
}

// Compared exactly where the separator is "/", and folded elsewhere, so that "C:" and "c:" or two
// spellings of a folder still share a path.
bool samePart(const std::string &a, const std::string &b) {
  return PdxDirSep() == '/' ? a == b : pdxexport::foldedName(a) == pdxexport::foldedName(b);
}

// A path part in a URL.
std::string urlPart(const std::string &part) {
  // Works on bytes, so a space becomes %20 and each byte of a longer character gets its own
  // escape. "%", "#" and "?" are escaped because a browser would read them as part of the URL's
  // syntax. The colon stays, for "C:".
  std::string out;
  for (unsigned char c : part) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("-._~!$&'()*+,;=:@", c)) {
      out.push_back((char)c);
    } else {
      char e[4];
      snprintf(e, sizeof e, "%%%02X", (unsigned)c);
      out += e;
    }
  }
  return out;
}

}  // namespace

// The from path is the folder that holds the page, not the page itself. Both are made absolute
// first, as parts can be compared only from a common root.
std::string linkTo(const std::string &target, const std::string &from) {
  const std::vector<std::string> t = partsOf(host::AbsolutePath(target)), f = partsOf(host::AbsolutePath(from));
  if (t.empty() || f.empty() || !samePart(t[0], f[0])) {
    std::string url = "file://";
    if (!t.empty() && !t[0].empty()) url += "/" + urlPart(t[0]);
    for (size_t i = 1; i < t.size(); ++i) url += "/" + urlPart(t[i]);
    return url;
  }
  // Starts after the root, which is already known to match. From /out/pages to /out/r1/t.db two
  // parts are common, one "../" climbs out of pages, and the link is ../r1/t.db. Relative links go
  // on working when the folders are moved together.
  size_t common = 1;
  while (common < t.size() && common < f.size() && samePart(t[common], f[common])) ++common;
  std::string url;
  for (size_t i = common; i < f.size(); ++i) url += "../";
  for (size_t i = common; i < t.size(); ++i) url += urlPart(t[i]) + (i + 1 < t.size() ? "/" : "");
  // Target and folder are the same: an empty href would mean the page itself, so "." names the
  // folder.
  return url.empty() ? "." : url;
}

// ---------------------------------------------------------------------------------------------

std::string tablePage(const TableFacts &t, const std::string &pageFolder) {
  // Appends the sections in reading order: verdict, map, records, structure, companions, files. A
  // section keeps its heading and id when its facts are unknown and says so in words, so a reader
  // can still find it.
  const RepairReport &r = t.reports.repair;
  const StructureReport &s = t.reports.structure;
  const std::string name = PdxFileNameOf(t.source);
  std::string out = pageHead((t.check ? "Check report: " : "Repair report: ") + name);
  out += "<header>\n<h1>" + std::string(t.check ? "Check report: " : "Repair report: ") + esc(name) + "</h1>\n";
  // The path, unlike the name in the heading, is shown in full, and the time only if it is known.
  out += "<p class=\"meta\">" + esc(t.source) + (t.when.empty() ? "" : " &middot; " + esc(t.when)) +
         " &middot; pdxrecover " PDX_VERSION "</p>\n</header>\n";
  out += "<p class=\"verdict v-" + std::string(verdictWord(t)) + "\" id=\"verdict\" data-verdict=\"" + verdictWord(t) +
         "\" data-exit-status=\"" + std::to_string(t.exitStatus) + "\">" + esc(verdictLine(t)) + "</p>\n";
  if (t.check) out += "<p class=\"muted\">A check: the repair ran in a temporary folder, which is gone; nothing was written.</p>\n";

  // The block map.
  out += "<section id=\"map\">\n<h2>Block map of the source</h2>\n";
  const BlockMap m = blockMap(r);
  if (m.blocks == 0) {
    out += "<p class=\"muted\">No block map: " +
           std::string(failed(t) ? "the repair ended before the blocks were read."
                                  : "the log does not tell it (a log level above INFO, or an older library).") +
           "</p>\n";
  } else {
    out += "<p>" + plural(m.blocks, "block", "blocks") + " of " + grouped(r.blockSize()) + " bytes from offset " +
           grouped(r.firstOffset()) + ", in file order, left to right and top to bottom; the file holds " +
           grouped(r.fileBytes()) + " bytes. Hover over a mark for its block.";
    // Needed here just for the sentence that explains the marks; mapSvg works out the same layout
    // again.
    const Layout l = layoutOf(m);
    if (!l.perBlock)
      out += l.unit == 1 ? " Runs of blocks of one state are drawn as one mark."
                         : " Each cell stands for " + grouped(l.unit) + " blocks; runs of one state are one mark.";
    out += "</p>\n<div class=\"mapbox\">\n" + mapSvg(r, m) + "</div>\n<ul class=\"legend\">\n";
    // Only states that occur get a line. The counts are of blocks, not marks, so they add up to
    // the number of blocks even where cells are drawn as mixed.
    for (size_t i = 0; i < kStateCount; ++i) {
      if (!m.counts[i]) continue;
      out += "<li data-state=\"" + std::string(kStates[i].name) + "\" data-count=\"" + num(m.counts[i]) +
             "\"><span class=\"swatch " + kStates[i].name + "\"></span><b>" + kStates[i].name + "</b> " +
             grouped(m.counts[i]) + " &mdash; " + esc(kStates[i].meaning) + "</li>\n";
    }
    out += "</ul>\n";
  }
  out += "</section>\n";

  // The records.
  out += "<section id=\"records\">\n<h2>Records</h2>\n";
  if (!r.countsKnown()) {
    // The fallback sentence is put together from the counts in the facts, each used when it is
    // known, and closed with the full stop below.
    out += "<p class=\"muted\">The log does not tell what became of the records";
    if (t.written >= 0) out += "; the recovered table holds " + plural((unsigned long long)t.written, "record", "records");
    if (t.setAside > 0) out += ", its lost-and-found table " + plural((unsigned long long)t.setAside, "record", "records");
    out += ".</p>\n";
  } else {
    out += "<table class=\"counts\">\n";
    // Label and value go in as HTML, because some labels carry &nbsp; or a span. Text from the log
    // must be escaped before it is passed here.
    auto row = [&](const char *id, const std::string &label, const std::string &value) {
      out += "<tr id=\"" + std::string(id) + "\"><th>" + label + "</th><td class=\"n\">" + value + "</td></tr>\n";
    };
    // An unknown count is told in words; a 0 would read as a header that announced no records.
    row("announced", "Announced by the header", r.announcedKnown() ? grouped(r.announced()) : "not known (the header was rebuilt)");
    row("written", t.check ? "Would be written" : "Written to the recovered table", grouped(r.written()));
    row("set-aside", t.check ? "Would be set aside in lost/" : "Set aside in lost/", grouped(r.setAside()));
    // A part of the row above, not to be added to it; left out when it is zero.
    if (r.notRecords())
      row("stale", "&nbsp;&nbsp;of them stale slots or copies (no records of the source)", grouped(r.notRecords()));
    row("missing", "Missing (announced, neither written nor set aside)", r.announcedKnown() ? grouped(r.missing()) : "not known");
    if (r.surplus()) row("surplus", "Written beyond the header's count", grouped(r.surplus()));
    row("unusual", "Unusual values kept (dates before 1500 or after 2500)", grouped(r.unusual()));
    row("skipped", "Blocks skipped", grouped(r.blocksSkipped()));
    if (r.memoKnown()) {
      row("memo-whole", "Memo, blob and graphic values kept whole", grouped(r.memoWhole()));
      row("memo-cut", "&nbsp;&nbsp;cut to the part the record holds", grouped(r.memoCut()));
      row("memo-lost", "&nbsp;&nbsp;lost", grouped(r.memoLost()));
    }
    row("deleted",
        std::string(t.check ? "Deleted records that would be brought back" : "Deleted records brought back") +
            " in deleted/ <span class=\"muted\">(from free blocks and past a block's last record; never written to "
            "the table)</span>",
        grouped(r.deletedCount()));
    out += "</table>\n";
    if (!r.setAsideByTest().empty()) {
      out += "<h3>Set aside, by reason</h3>\n<table class=\"grid\" id=\"reasons\">\n";
      for (const auto &test : r.setAsideByTest())
        out += "<tr data-reason=\"" + esc(test.first) + "\" data-count=\"" + num(test.second) + "\"><td>" +
               esc(test.first) + "</td><td class=\"n\">" + grouped(test.second) + "</td></tr>\n";
      out += "</table>\n";
    }
    // Shows the samples the report kept and how many more there were: 20 shown of 250 end with
    // "and 230 more". The title goes in as HTML, for the link to the lost table.
    auto list = [&](const char *id, const std::string &title, const std::vector<std::string> &items,
                    unsigned long long total) {
      if (items.empty()) return;
      out += "<h3 id=\"" + std::string(id) + "\">" + title + "</h3>\n<ol class=\"items\">\n";
      for (const std::string &i : items) out += "<li>" + esc(i) + "</li>\n";
      out += "</ol>\n";
      // The test also keeps the unsigned subtraction from wrapping should the total be less than
      // the samples.
      if (total > items.size()) out += "<p class=\"muted\">&hellip; and " + grouped(total - items.size()) + " more</p>\n";
    };
    // Links only to a file that was kept: for a check, or with no lost table, the title stays
    // plain.
    std::string lostLink = !t.lost.empty() && !t.check ? " (in <a href=\"" + esc(linkTo(t.lost, pageFolder)) + "\">lost/" +
                                                              esc(PdxFileNameOf(t.lost)) + "</a>)"
                                                        : std::string();
    list("first-set-aside", "The first records set aside" + lostLink, r.setAsideShown(), r.setAside());
    list("first-unusual", "The first unusual values kept", r.unusualShown(), r.unusual());
    list("first-skipped", "The first blocks skipped", r.skippedShown(), r.blocksSkipped());
  }
  out += "</section>\n";

  // The structure.
  out += "<section id=\"structure\">\n<h2>Structure</h2>\n";
  if (s.empty()) {
    out += "<p class=\"muted\">The log does not tell how the structure was found.</p>\n";
  } else {
    // The data attribute has one fixed word for programs, while the text beside it is free to say
    // more.
    out += "<p id=\"header\" data-header=\"" +
           std::string(s.header() == StructureReport::Header::Trusted ? "trusted"
                       : s.header() == StructureReport::Header::Rebuilt ? "rebuilt" : "unknown") + "\">Header: <b>" +
           (s.header() == StructureReport::Header::Trusted   ? "trusted"
            : s.header() == StructureReport::Header::Rebuilt ? "rebuilt from the data"
                                                             : "not told") +
           "</b></p>\n";
    if (!s.witnesses().empty()) {
      out += "<h3>Witnesses</h3>\n<table class=\"grid\" id=\"witnesses\">\n";
      for (const StructureReport::Witness &w : s.witnesses())
        out += "<tr data-used=\"" + std::string(w.used ? "1" : "0") + "\"><td>" + esc(w.source) + "</td><td class=\"" +
               (w.used ? "used\">used" : "refused\">refused") + "</td><td>" + esc(w.detail) + "</td></tr>\n";
      out += "</table>\n";
    }
    if (!s.fields().empty()) {
      out += "<h3>Fields of the table written (" + grouped(s.fields().size()) +
             ")</h3>\n<table class=\"grid\" id=\"fields\">\n<tr><th>#</th><th>Name</th><th>Type</th><th>Code</th>"
             "<th>Length</th><th>Evidence</th></tr>\n";
      for (size_t i = 0; i < s.fields().size(); ++i) {
        const StructureReport::Field &f = s.fields()[i];
        char code[16];
        snprintf(code, sizeof code, "0x%02x", f.type);
        // Shown from 1, as people count fields, while evidenceOf takes the index from 0.
        out += "<tr><td class=\"n\">" + num(i + 1) + "</td><td>" + esc(f.name) + "</td><td>" +
               esc(StructureReport::typeName(f.type)) + "</td><td><code>" + code + "</code></td><td class=\"n\">" +
               num(f.length) + "</td><td>" + esc(evidenceOf(s, i)) + "</td></tr>\n";
      }
      out += "</table>\n";
    }
  }
  out += "</section>\n";

  // The companions.
  out += "<section id=\"companions\">\n<h2>Companions</h2>\n<table class=\"grid\">\n";
  for (const Companion &c : companionsOf(t)) {
    out += "<tr data-written=\"" + std::string(c.written ? "1" : "0") + "\"><th>" + esc(c.name) + "</th><td>" +
           (c.written ? linkOrPath(c.path, pageFolder, t.check) + " &mdash; " : std::string()) + esc(c.note) +
           "</td></tr>\n";
  }
  out += "</table>\n</section>\n";

  // Where everything went.
  out += "<section id=\"files\">\n<h2>Where everything went</h2>\n";
  if (t.check) {
    out += "<p>Nothing was written: this was a check (<code>--check</code>). A repair would write the files "
           "below into a new dated folder of the output folder.</p>\n";
  }
  out += "<table class=\"grid\">\n";
  // A file that was not made gets no row; the companions section above gives the reason.
  auto fileRow = [&](const char *label, const std::string &path) {
    if (path.empty()) return;
    out += "<tr><th>" + std::string(label) + "</th><td>" + linkOrPath(path, pageFolder, t.check) + "</td></tr>\n";
  };
  // The folder is taken from the recovered table's path, so it is not known without one. The slash
  // after the link marks a folder, and turns the "." of linkTo into "./".
  if (!t.recovered.empty() && !t.check)
    out += "<tr><th>Dated folder</th><td><a class=\"path\" href=\"" + esc(linkTo(PdxFolderPathOf(t.recovered), pageFolder)) +
           "/\">" + esc(PdxFileNameOf(PdxFolderPathOf(t.recovered))) + "</a></td></tr>\n";
  fileRow("Recovered table", t.recovered);
  if (!t.lost.empty())
    out += "<tr><th>Lost and found</th><td>" +
           (t.check ? esc("lost/" + PdxFileNameOf(t.lost))
                    : "<a class=\"path\" href=\"" + esc(linkTo(t.lost, pageFolder)) + "\">lost/" + esc(PdxFileNameOf(t.lost)) + "</a>") +
           "</td></tr>\n";
  fileRow("Validity checks", r.val());
  fileRow("Memo file", r.memo());
  fileRow("Primary index", r.index());
  if (!t.page.empty() && !t.check) fileRow("This report", t.page);
  // Linked even for a check, since the source is there whether or not anything was written.
  out += "<tr><th>Source table</th><td><a class=\"path\" href=\"" + esc(linkTo(t.source, pageFolder)) + "\">" +
         esc(t.source) + "</a> <span class=\"muted\">(only ever read)</span></td></tr>\n";
  out += "</table>\n</section>\n";
  out += "<footer>Written by pdxrecover " PDX_VERSION " from the repair's log records.</footer>\n</body>\n</html>\n";
  return out;
}

// Gives one object without a newline, as runJson puts them one a line. What is unknown is null,
// not 0 or an empty text, and the keys are there in either case.
std::string tableJson(const TableFacts &t) {
  const RepairReport &r = t.reports.repair;
  const StructureReport &s = t.reports.structure;
  std::string o = "{\"schema_version\":" + std::to_string(kSchemaVersion) + ",\"table\":" + js(t.source) +
                  ",\"check\":" + (t.check ? "true" : "false") + ",\"exit_status\":" + std::to_string(t.exitStatus) +
                  ",\"result\":" + std::to_string(t.result) + ",\"verdict\":" + js(verdictWord(t)) +
                  ",\"verdict_text\":" + js(verdictLine(t)) + ",\"error\":" + jsOrNull(t.error) +
                  ",\"when\":" + jsOrNull(t.when);
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%.3f", t.seconds);
  o += std::string(",\"seconds\":") + seconds;
  // Holds its own quotes, so that null can stand bare; it is used again in the structure object
  // below.
  const char *header = s.header() == StructureReport::Header::Trusted   ? "\"trusted\""
                       : s.header() == StructureReport::Header::Rebuilt ? "\"rebuilt\""
                                                                       : "null";
  o += std::string(",\"header\":") + header;
  // The records.
  auto strings = [](const std::vector<std::string> &items) {
    std::string a = "[";
    for (size_t i = 0; i < items.size(); ++i) a += (i ? "," : "") + js(items[i]);
    return a + "]";
  };
  if (r.countsKnown()) {
    // Announced and missing are null together, as nothing can be missing from a count that is not
    // known.
    o += ",\"records\":{\"announced\":" + (r.announcedKnown() ? num(r.announced()) : std::string("null")) +
         ",\"written\":" + num(r.written()) + ",\"set_aside\":" + num(r.setAside()) +
         ",\"stale_or_copied\":" + num(r.notRecords()) +
         ",\"missing\":" + (r.announcedKnown() ? num(r.missing()) : std::string("null")) +
         ",\"surplus\":" + num(r.surplus()) + ",\"unusual\":" + num(r.unusual()) +
         ",\"blocks_skipped\":" + num(r.blocksSkipped()) + ",\"deleted_brought_back\":" + num(r.deletedCount()) +
         ",\"set_aside_by_reason\":{";
    for (size_t i = 0; i < r.setAsideByTest().size(); ++i)
      o += (i ? "," : "") + js(r.setAsideByTest()[i].first) + ":" + num(r.setAsideByTest()[i].second);
    o += "},\"set_aside_first\":" + strings(r.setAsideShown()) + ",\"unusual_first\":" + strings(r.unusualShown()) +
         ",\"blocks_skipped_first\":" + strings(r.skippedShown()) + "}";
  } else {
    o += ",\"records\":null";
  }
  o += r.memoKnown() ? ",\"memo\":{\"whole\":" + num(r.memoWhole()) + ",\"cut\":" + num(r.memoCut()) +
                           ",\"lost\":" + num(r.memoLost()) + ",\"not_whole_first\":" + strings(r.memoShown()) + "}"
                     : std::string(",\"memo\":null");
  // The blocks.
  const BlockMap m = blockMap(r);
  // The count and the states come from the capped map, while the runs below are given as the
  // report holds them.
  if (m.blocks) {
    o += ",\"blocks\":{\"count\":" + num(m.blocks) + ",\"block_size\":" + num(r.blockSize()) +
         ",\"first_offset\":" + num(r.firstOffset()) + ",\"file_bytes\":" + num(r.fileBytes()) + ",\"by_state\":{";
    // The index cannot decide the comma here, because states without blocks are passed over and
    // the first one printed may be any of them.
    bool first = true;
    for (size_t i = 0; i < kStateCount; ++i) {
      if (!m.counts[i]) continue;
      o += (first ? "" : ",") + js(kStates[i].name) + ":" + num(m.counts[i]);
      first = false;
    }
    o += "},\"runs\":[";
    for (size_t i = 0; i < r.mapRuns().size(); ++i) {
      const RepairReport::MapRun &run = r.mapRuns()[i];
      o += (i ? "," : "") + std::string("{\"first\":") + num(run.first) + ",\"last\":" + num(run.last) +
           ",\"state\":" + js(run.state);
      // The keys of the details are absent for a run without them, so a reader has to test for
      // them.
      if (run.detailed) {
        o += ",\"offset\":" + num(run.offset) + ",\"next\":" + num(run.next) + ",\"prev\":" + num(run.prev) +
             ",\"records_each\":" + num(run.kept) + ",\"set_aside_each\":" + num(run.setAside) +
             ",\"reason\":" + jsOrNull(run.reason);
      }
      o += "}";
    }
    o += "]}";
  } else {
    o += ",\"blocks\":null";
  }
  // The structure.
  o += ",\"structure\":{\"header\":" + std::string(header) + ",\"fields\":[";
  for (size_t i = 0; i < s.fields().size(); ++i) {
    const StructureReport::Field &f = s.fields()[i];
    o += (i ? "," : "") + std::string("{\"index\":") + num(i + 1) + ",\"name\":" + js(f.name) +
         ",\"type\":" + num(f.type) + ",\"type_name\":" + js(StructureReport::typeName(f.type)) +
         ",\"length\":" + num(f.length) + ",\"evidence\":" + js(evidenceOf(s, i)) + "}";
  }
  o += "],\"witnesses\":[";
  for (size_t i = 0; i < s.witnesses().size(); ++i) {
    const StructureReport::Witness &w = s.witnesses()[i];
    o += (i ? "," : "") + std::string("{\"source\":") + js(w.source) + ",\"used\":" + (w.used ? "true" : "false") +
         ",\"detail\":" + js(w.detail) + "}";
  }
  o += "]}";
  // The companions.
  o += ",\"companions\":[";
  const std::vector<Companion> companions = companionsOf(t);
  for (size_t i = 0; i < companions.size(); ++i) {
    const Companion &c = companions[i];
    // For a check the file is gone with its folder, so it counts as not written and its path is
    // null; the note still tells what a repair would do.
    o += (i ? "," : "") + std::string("{\"name\":") + js(c.name) + ",\"written\":" + (c.written && !t.check ? "true" : "false") +
         ",\"path\":" + (t.check ? std::string("null") : jsOrNull(c.path)) + ",\"note\":" + js(c.note) + "}";
  }
  o += "]";
  // Where everything went (nothing, for a check).
  auto path = [&](const std::string &p) { return t.check ? std::string("null") : jsOrNull(p); };
  // The folder is asked for only when there is a table; an empty path goes on as empty and becomes
  // null.
  o += ",\"outputs\":{\"folder\":" + path(t.recovered.empty() ? std::string() : PdxFolderPathOf(t.recovered)) +
       ",\"table\":" + path(t.recovered) + ",\"lost\":" + path(t.lost) + ",\"deleted\":" + path(r.deleted()) +
       ",\"val\":" + path(r.val()) +
       ",\"memo\":" + path(r.memo()) + ",\"index\":" + path(r.index()) + ",\"report\":" + path(t.page) + "}";
  return o + "}";
}

// Takes finished objects, as tableJson returns them, and puts them in unchanged; a text that is
// not valid JSON would spoil the whole array. No tables give an empty array.
std::string runJson(const std::vector<std::string> &tableObjects, int exitStatus, bool check) {
  std::string o = "{\"schema_version\":" + std::to_string(kSchemaVersion) + ",\"program\":\"pdxrecover " PDX_VERSION
                  "\",\"mode\":" + std::string(check ? "\"check\"" : "\"repair\"") +
                  ",\"exit_status\":" + std::to_string(exitStatus) + ",\"tables\":[\n";
  for (size_t i = 0; i < tableObjects.size(); ++i) o += tableObjects[i] + (i + 1 < tableObjects.size() ? ",\n" : "\n");
  return o + "]}\n";
}

// A row a table, from figures worked out earlier, with links to the tables' own pages. The exit
// status of the run is the caller's and is only shown; the verdict's colour comes from the rows.
std::string runPage(const std::vector<RunRow> &rows, int exitStatus, bool check, const std::string &pageFolder) {
  std::string out = pageHead(check ? "Check of several tables" : "Repair of several tables");
  out += "<header>\n<h1>" + std::string(check ? "Check of " : "Repair of ") + plural(rows.size(), "table", "tables") +
         "</h1>\n<p class=\"meta\">pdxrecover " PDX_VERSION "</p>\n</header>\n";
  size_t whole = 0, partial = 0, bad = 0;
  for (const RunRow &r : rows) {
    if (r.exitStatus == 0) {
      ++whole;
    } else if (r.exitStatus == kExitRecordsMissing) {
      ++partial;
    } else {
      ++bad;
    }
  }
  // The worst table decides: one failure among many whole ones makes the run failed.
  const char *word = bad ? "failed" : partial ? "partial" : "whole";
  out += "<p class=\"verdict v-" + std::string(word) + "\" id=\"verdict\" data-exit-status=\"" +
         std::to_string(exitStatus) + "\">" + grouped(whole) + (check ? " would be repaired whole, " : " repaired whole, ") +
         grouped(partial) + " with records set aside or missing, " + grouped(bad) + " not repaired (exit status " +
         std::to_string(exitStatus) + ")</p>\n";
  out += "<table class=\"grid\" id=\"tables\">\n<tr><th>Table</th><th>Verdict</th><th>Written</th><th>Set aside</th>"
         "<th>Missing</th><th>Blocks</th><th>Seconds</th><th>Block map</th></tr>\n";
  for (const RunRow &r : rows) {
    // The same split as verdictWord, made here from the status because a row has no TableFacts.
    const char *v = r.exitStatus == 0 ? "whole" : r.exitStatus == kExitRecordsMissing ? "partial" : "failed";
    out += "<tr data-table=\"" + esc(r.source) + "\" data-exit-status=\"" + std::to_string(r.exitStatus) +
           "\" data-verdict=\"" + v + "\"><td>";
    if (!r.page.empty()) {
      out += "<a class=\"path\" href=\"" + esc(linkTo(r.page, pageFolder)) + "\">" + esc(r.source) + "</a>";
    } else {
      out += "<span class=\"path\">" + esc(r.source) + "</span>";
    }
    out += "</td><td class=\"v-" + std::string(v) + "\">" + esc(r.meaning) + (r.header == 1 ? ", header rebuilt" : "") +
           " (" + std::to_string(r.exitStatus) + ")";
    if (!r.error.empty()) out += "<br><span class=\"muted\">" + esc(r.error) + "</span>";
    // A negative count means unknown and is shown as a dash, to set it apart from a true 0.
    auto count = [](long n) { return n < 0 ? std::string("-") : grouped((unsigned long long)n); };
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.2f", r.seconds);
    out += "</td><td class=\"n\">" + count(r.written) + "</td><td class=\"n\">" + count(r.setAside) +
           "</td><td class=\"n\">" + count(r.missing) + "</td><td class=\"n\">" + count(r.blocks) + "</td><td class=\"n\">" +
           seconds + "</td><td>";
    if (!r.strip.empty() && r.blocks > 0) {
      const size_t n = r.strip.size();
      // Aims at 240 pixels for the strip, with at least 2 a part: 60 parts get 4 pixels each,
      // while 240 parts get 2 and make it 480 wide. The strip is not empty here, so the division
      // holds.
      const unsigned w = (unsigned)std::max<size_t>(2, 240 / n);
      out += "<svg class=\"strip\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(w * n) +
             "\" height=\"14\" data-blocks=\"" + num((unsigned long long)r.blocks) + "\">";
      for (size_t p = 0; p < n; ++p) {
        const size_t s = stateOfLetter(r.strip[p]);
        // The bounds mapStrip used, so that the tooltip names the blocks its letter stands for.
        // The cast widens the product, as a long may have just 32 bits.
        const unsigned long long first = p * (unsigned long long)r.blocks / n + 1, last = (p + 1) * (unsigned long long)r.blocks / n;
        // The gap of one pixel is left out for parts of 3 pixels or less, where it would take much
        // of the colour.
        out += "<rect x=\"" + num(p * w) + "\" y=\"0\" width=\"" + num(w > 3 ? w - 1 : w) +
               "\" height=\"14\" class=\"" + kStates[s].name + "\" data-state=\"" + kStates[s].name + "\"><title>" +
               (first == last ? "block " + grouped(first) : "blocks " + grouped(first) + "-" + grouped(last)) + ": " +
               (first == last ? kStates[s].name : std::string("worst ") + kStates[s].name) + "</title></rect>";
      }
      out += "</svg>";
    }
    out += "</td></tr>\n";
  }
  out += "</table>\n<ul class=\"legend\">\n";
  // Mixed is left out because a part of a strip shows its worst state. The others are listed
  // whether they occur or not, since one legend serves all the rows.
  for (size_t i = 0; i < kStateCount; ++i)
    if (i != kMixed)
      out += "<li><span class=\"swatch " + std::string(kStates[i].name) + "\"></span><b>" + kStates[i].name + "</b> &mdash; " +
             esc(kStates[i].meaning) + "</li>\n";
  out += "</ul>\n";
  if (check) out += "<p class=\"muted\">A check: nothing was written for any table.</p>\n";
  out += "<footer>Written by pdxrecover " PDX_VERSION ". Each table's name links to its own report.</footer>\n</body>\n</html>\n";
  return out;
}

}  // namespace report
