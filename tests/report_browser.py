#!/usr/bin/env python3
"""Renders pdxrecover's report pages in a real browser (Debian's headless Chromium).

    report_browser.py PDXRECOVER SAMPLE.DB WORK CHROMIUM

Repairs the sample table and a folder of two copies of it (--report for the run), then for each
page: takes a screenshot with Chromium, with its network log on, and checks that it drew (the
block map's colours are on the screenshot, a mark for each block in the DOM Chromium built), that
nothing was fetched but the page itself (the network log names no http, https or other file),
and that no script error was reported. The browser resolves no name and connects nowhere (every
name maps to nothing, the proxy is a closed port on this machine). Exits 1 on the first failure.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import zlib


def fail(text):
    print("report_browser: " + text)
    sys.exit(1)


def png_pixels(path):
    """The width, height and RGB(A) rows of a PNG of 8-bit colour, as Chromium writes them."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(path + " is not a PNG")
    at, idat, width, height, channels = 8, b"", 0, 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                fail("unexpected PNG format")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    return width, height, channels, rows


def colour_count(path, rgb):
    width, height, channels, rows = png_pixels(path)
    n = 0
    for line in rows:
        for x in range(0, width * channels, channels):
            if abs(line[x] - rgb[0]) <= 3 and abs(line[x + 1] - rgb[1]) <= 3 and abs(line[x + 2] - rgb[2]) <= 3:
                n += 1
    return n


def chromium(browser, work, name, page, extra):
    profile = os.path.join(work, "profile-" + name)
    shutil.rmtree(profile, ignore_errors=True)
    args = [browser, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
            "--enable-logging=stderr", "--v=0", "--no-pings", "--disable-extensions", "--disable-default-apps",
            # No name resolves, and no connection leaves this machine: the browser's own requests
            # (update checks, the network clock) fail at once, as would any of the page's.
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost", "--proxy-server=127.0.0.1:9"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    args += extra + ["file://" + os.path.abspath(page)]
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def check_page(browser, work, name, page, marks, colours):
    shot = os.path.join(work, name + ".png")
    netlog = os.path.join(work, name + "-netlog.json")
    _, err = chromium(browser, work, name, page,
                      ["--window-size=1100,900", "--screenshot=" + shot, "--log-net-log=" + netlog])
    if not os.path.isfile(shot):
        fail(name + ": no screenshot\n" + err)
    for line in err.splitlines():
        if "CONSOLE" in line or "Uncaught" in line:
            fail(name + ": the page reported an error: " + line)
    # Nothing fetched but the page: no URL of the network log is other than the page's own.
    with open(netlog, encoding="utf-8", errors="replace") as f:
        text = f.read()
    try:
        log = json.loads(text)
    except ValueError:
        log = json.loads(text.rstrip().rstrip(",") + "]}")  # a log cut short at the browser's exit
    # A request the page made has the page as its initiator (a file page's origin is opaque:
    # "null"); the browser's own have none ("not an origin").
    urls = set()
    for event in log.get("events", []):
        params = event.get("params") or {}
        if isinstance(params.get("url"), str) and "initiator" in params and params["initiator"] != "not an origin":
            urls.add(params["url"])
    own = "file://" + os.path.abspath(page)
    foreign = [u for u in urls if not u.startswith(own) and not u.startswith("data:")]
    if foreign:
        fail(name + ": fetched " + ", ".join(sorted(foreign)))
    # The DOM as Chromium built it holds the marks.
    dom, _ = chromium(browser, work, name + "-dom", page, ["--dump-dom"])
    found = dom.count("data-block=\"") if marks is not None else dom.count("<rect")
    if marks is not None and found != marks:
        fail("%s: %d marks in the DOM, expected %d" % (name, found, marks))
    # The map's colours are on the screenshot.
    for rgb, least in colours:
        n = colour_count(shot, rgb)
        if n < least:
            fail("%s: %d pixels of colour %s on the screenshot, expected at least %d" % (name, n, rgb, least))
    print("report_browser: %s drew: %d marks, screenshot %s" % (name, found, shot))


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        sys.exit(2)
    program, sample, work, browser = sys.argv[1:]
    if not browser or not os.path.isfile(browser):
        fail("no Chromium (Debian package chromium; scripts/setup-debian.sh installs it): " + repr(browser))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "db"))
    table = os.path.join(work, "SAMPLE.DB")
    shutil.copy(sample, table)
    shutil.copy(sample, os.path.join(work, "db", "ONE.DB"))
    shutil.copy(sample, os.path.join(work, "db", "TWO.DB"))
    done = subprocess.run([program, "--quiet", "--json", os.path.join(work, "one.json"), table, os.path.join(work, "out")],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 11:
        fail("the sample's repair ended with %d: %s" % (done.returncode, done.stderr.decode()))
    with open(os.path.join(work, "one.json"), encoding="utf-8") as f:
        one = json.load(f)["tables"][0]
    sound = (0x2e, 0x7d, 0x32)
    check_page(browser, work, "table", one["outputs"]["report"], one["blocks"]["count"], [(sound, 4 * 100)])
    run = os.path.join(work, "run.html")
    done = subprocess.run([program, "--quiet", "--report", run, "--out", os.path.join(work, "many"),
                           os.path.join(work, "db")], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 11:
        fail("the folder's repair ended with %d" % done.returncode)
    check_page(browser, work, "run", run, None, [(sound, 2 * 4 * 10)])


if __name__ == "__main__":
    main()
