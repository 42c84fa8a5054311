#!/usr/bin/env python3
"""Reads an exported table back with Python's own csv and sqlite3 modules.

    export_readback.py CSV DATABASE TABLE

The database must pass PRAGMA integrity_check, and the CSV must give, row for row, the header
of the database table's column names and the values of its rows in their CSV forms: NULL as an
empty field, integers in decimal, reals that read back as the same double, texts as they are,
blobs in hexadecimal. Prints what differs and exits 1, else exits 0.
"""
import csv
import sqlite3
import sys


def same(cell, value):
    if value is None:
        return cell == ""
    if isinstance(value, int):
        return cell == str(value)
    if isinstance(value, float):
        return cell != "" and float(cell) == value
    if isinstance(value, bytes):
        return cell == value.hex()
    return cell == value


def main():
    csv_path, db_path, table = sys.argv[1:4]
    db = sqlite3.connect(db_path)
    check = db.execute("PRAGMA integrity_check").fetchall()
    if check != [("ok",)]:
        print("integrity_check:", check)
        return 1
    quoted = '"' + table.replace('"', '""') + '"'
    cursor = db.execute("SELECT * FROM " + quoted + " ORDER BY rowid")
    names = [d[0] for d in cursor.description]
    rows = cursor.fetchall()
    csv.field_size_limit(1 << 30)  # a blob's hexadecimal is one long field
    with open(csv_path, newline="", encoding="utf-8") as f:
        read = list(csv.reader(f, strict=True))
    if not read or read[0] != names:
        print("header:", read[:1], "against", names)
        return 1
    if len(read) - 1 != len(rows):
        print("rows:", len(read) - 1, "against", len(rows))
        return 1
    for i, (cells, values) in enumerate(zip(read[1:], rows)):
        if len(cells) != len(values) or not all(same(c, v) for c, v in zip(cells, values)):
            print("row", i, ":", cells, "against", values)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
