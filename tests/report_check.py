#!/usr/bin/env python3
"""Checks a repair report page of pdxrecover against its JSON summary.

    report_check.py table PAGE JSON INDEX [--blocks N] [--state NAME=COUNT]... [--exit N]
                                          [--header trusted|rebuilt]
    report_check.py run PAGE JSON [--rows N]

A table page is parsed as HTML (html.parser): it must need nothing from outside (no script, no
link, no src, no url() in its style), its block map must hold marks that cover every block once
in file order, each with a known data-state, their counts by state must be those of the legend
and of the JSON object INDEX of the tables, and the verdict, the exit status and the record
counts must be those of the JSON. A run page must hold a row per table of the JSON, with the
same exit statuses, each row's link leading to a page that exists. Prints what it found; exits
1 on the first disagreement.
"""
import html.parser
import json
import os
import sys
import urllib.parse

STATES = {"sound", "rescued", "free", "stale", "salvaged", "duplicate", "cut", "skipped", "unknown", "mixed"}


def fail(text):
    print("report_check: " + text)
    sys.exit(1)


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.marks = []
        self.legend = {}
        self.stack = []
        self.ids = {}
        self.current_id = None
        self.text_of = {}
        self.verdict = None
        self.rows = []
        self.outside = []
        self.style = ""
        self.in_style = False
        self.map_blocks = None
        self.in_map = False
        self.titles = 0
        self.in_mark = False
        self.reasons = {}
        self.in_value = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag in ("script", "link", "iframe", "object", "embed", "img"):
            self.outside.append(tag)
        for name, value in attrs:
            if name == "src" or name.startswith("on"):
                self.outside.append(name)
            if name == "href" and value and urllib.parse.urlparse(value).scheme in ("http", "https"):
                self.outside.append(value)
        if tag == "style":
            self.in_style = True
        if tag == "svg" and "map" in (a.get("class") or "").split():
            self.in_map = True
            self.map_blocks = int(a["data-blocks"])
        if tag == "rect" and self.in_map and "data-block" in a:
            self.marks.append((int(a["data-block"]), int(a.get("data-count", "1")), a.get("data-state")))
            self.in_mark = True
        if tag == "title" and self.in_mark:
            self.titles += 1
        if tag == "li" and "data-state" in a and "data-count" in a:
            self.legend[a["data-state"]] = int(a["data-count"])
        if tag == "p" and a.get("id") == "verdict":
            self.verdict = a
        if tag == "tr" and a.get("id"):
            self.current_id = a["id"]
            self.text_of[self.current_id] = ""
        if tag == "td" and self.current_id and "n" in (a.get("class") or "").split():
            self.in_value = True
        if tag == "tr" and "data-reason" in a:
            self.reasons[a["data-reason"]] = int(a["data-count"])
        if tag == "tr" and "data-table" in a:
            self.rows.append(dict(a))
        if tag == "a" and self.rows and self.stack and "tr" in self.stack:
            self.rows[-1].setdefault("href", a.get("href"))
        self.stack.append(tag)

    def handle_endtag(self, tag):
        if tag == "style":
            self.in_style = False
        if tag == "svg":
            self.in_map = False
        if tag == "rect":
            self.in_mark = False
        if tag == "td":
            self.in_value = False
        if tag == "tr":
            self.current_id = None
        while self.stack:
            if self.stack.pop() == tag:
                break

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        self.handle_endtag(tag)

    def handle_data(self, data):
        if self.in_style:
            self.style += data
        if self.current_id and self.in_value:
            self.text_of[self.current_id] += data


def parse(path):
    page = Page()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    page.feed(text)
    if page.outside:
        fail(path + ": refers outside itself: " + ", ".join(page.outside))
    if "url(" in page.style or "@import" in page.style:
        fail(path + ": its style fetches something")
    return page, len(text.encode("utf-8"))


def number_in(text):
    digits = "".join(c for c in text if c.isdigit())
    return int(digits) if digits else None


def check_table(args):
    page_path, json_path, index = args[0], args[1], int(args[2])
    options = args[3:]
    page, size = parse(page_path)
    with open(json_path, encoding="utf-8") as f:
        doc = json.load(f)
    if doc.get("schema_version") != 1:
        fail("schema_version is not 1")
    table = doc["tables"][index]
    if table.get("schema_version") != 1:
        fail("the table's schema_version is not 1")
    # The verdict and its exit status.
    if page.verdict is None:
        fail("no verdict")
    if int(page.verdict["data-exit-status"]) != table["exit_status"]:
        fail("the page's exit status %s is not the JSON's %s" % (page.verdict["data-exit-status"], table["exit_status"]))
    if page.verdict.get("data-verdict") != table["verdict"]:
        fail("the page's verdict %s is not the JSON's %s" % (page.verdict.get("data-verdict"), table["verdict"]))
    # The marks: every block once, in file order.
    blocks = table["blocks"]
    if blocks is None:
        if page.marks:
            fail("marks without a map in the JSON")
    else:
        if page.map_blocks != blocks["count"]:
            fail("the map has %s blocks, the JSON %s" % (page.map_blocks, blocks["count"]))
        expected = 1
        by_state = {}
        for first, count, state in page.marks:
            if first != expected:
                fail("a mark starts at block %d where block %d was due" % (first, expected))
            if state not in STATES:
                fail("mark %d has the state %r" % (first, state))
            expected += count
            by_state[state] = by_state.get(state, 0) + count
        if expected - 1 != blocks["count"]:
            fail("the marks cover %d blocks of %d" % (expected - 1, blocks["count"]))
        if page.titles != len(page.marks):
            fail("%d marks, %d tooltips" % (len(page.marks), page.titles))
        if "mixed" not in by_state and by_state != blocks["by_state"]:
            fail("the marks' states %s are not the JSON's %s" % (by_state, blocks["by_state"]))
        if page.legend != blocks["by_state"]:
            fail("the legend %s is not the JSON's %s" % (page.legend, blocks["by_state"]))
        # The runs of the JSON give each block once too.
        expected = 1
        for run in blocks["runs"]:
            if run["first"] != expected or run["last"] < run["first"]:
                fail("the JSON's runs skip or repeat blocks at %d" % run["first"])
            expected = run["last"] + 1
        if expected - 1 != blocks["count"]:
            fail("the JSON's runs cover %d blocks of %d" % (expected - 1, blocks["count"]))
    # The record counts.
    records = table["records"]
    if records is not None:
        for row, key in (("written", "written"), ("set-aside", "set_aside"), ("announced", "announced"),
                         ("missing", "missing"), ("unusual", "unusual"), ("skipped", "blocks_skipped")):
            shown = number_in(page.text_of.get(row, ""))
            if records[key] is not None and shown != records[key]:
                fail("the page's %s is %s, the JSON's %s" % (row, shown, records[key]))
        if page.reasons != records["set_aside_by_reason"]:
            fail("the page's reasons %s are not the JSON's %s" % (page.reasons, records["set_aside_by_reason"]))
        if sum(records["set_aside_by_reason"].values()) != records["set_aside"]:
            fail("the reasons do not add up to the records set aside")
    # What the test expects.
    i = 0
    while i < len(options):
        o, v = options[i], options[i + 1]
        i += 2
        if o == "--blocks" and (blocks is None or blocks["count"] != int(v)):
            fail("expected %s blocks, found %s" % (v, blocks and blocks["count"]))
        if o == "--state":
            name, count = v.split("=")
            found = (blocks or {}).get("by_state", {}).get(name, 0)
            if found != int(count):
                fail("expected %s blocks %s, found %d" % (count, name, found))
        if o == "--exit" and table["exit_status"] != int(v):
            fail("expected exit status %s, found %s" % (v, table["exit_status"]))
        if o == "--header" and table["header"] != v:
            fail("expected the header %s, found %s" % (v, table["header"]))
        if o == "--max-bytes" and size > int(v):
            fail("the page has %d bytes, more than %s" % (size, v))
    print("report_check: %s: %d marks, %s, exit status %d, %d bytes" %
          (os.path.basename(page_path), len(page.marks), (blocks or {}).get("by_state"), table["exit_status"], size))


def check_run(args):
    page_path, json_path = args[0], args[1]
    options = args[2:]
    page, _ = parse(page_path)
    with open(json_path, encoding="utf-8") as f:
        doc = json.load(f)
    tables = doc["tables"]
    if len(page.rows) != len(tables):
        fail("%d rows for %d tables" % (len(page.rows), len(tables)))
    if int(page.verdict["data-exit-status"]) != doc["exit_status"]:
        fail("the run's exit status differs")
    folder = os.path.dirname(os.path.abspath(page_path))
    for row, table in zip(page.rows, tables):
        if row["data-table"] != table["table"]:
            fail("row %s for table %s" % (row["data-table"], table["table"]))
        if int(row["data-exit-status"]) != table["exit_status"]:
            fail("row %s: exit status %s, the JSON's %s" % (row["data-table"], row["data-exit-status"], table["exit_status"]))
        href = row.get("href")
        if table["outputs"]["report"]:
            if not href:
                fail("row %s links to no page" % row["data-table"])
            target = os.path.join(folder, urllib.parse.unquote(href))
            if not os.path.isfile(target):
                fail("row %s links to %s, which does not exist" % (row["data-table"], target))
    i = 0
    while i < len(options):
        if options[i] == "--rows" and len(page.rows) != int(options[i + 1]):
            fail("expected %s rows" % options[i + 1])
        i += 2
    print("report_check: %s: %d rows" % (os.path.basename(page_path), len(page.rows)))


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in ("table", "run"):
        print(__doc__)
        sys.exit(2)
    (check_table if sys.argv[1] == "table" else check_run)(sys.argv[2:])
