#!/usr/bin/env python3
"""Reads a spreadsheet file (.xlsx) from standard input with Python's own zipfile and XML
readers, and prints its sheets as JSON: each sheet's name and its cells by reference, with
the value (a number or a text) and whether the cell's font is bold. Fails when the archive is
damaged (a wrong CRC), an entry is compressed, or a part the workbook names is missing."""
import io
import json
import sys
import zipfile
import xml.etree.ElementTree as ET

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PKG = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def main() -> None:
    archive = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))
    bad = archive.testzip()
    if bad is not None:
        sys.exit(f"bad CRC in {bad}")
    for info in archive.infolist():
        if info.compress_type != zipfile.ZIP_STORED:
            sys.exit(f"{info.filename} is compressed")

    def xml(name):
        return ET.fromstring(archive.read(name))

    types = xml("[Content_Types].xml")
    root_rels = xml("_rels/.rels")
    workbook_path = next(r.get("Target") for r in root_rels if r.get("Type").endswith("/officeDocument"))
    workbook = xml(workbook_path)
    rels = {r.get("Id"): r.get("Target") for r in xml("xl/_rels/workbook.xml.rels").iter(PKG + "Relationship")}

    styles = xml("xl/styles.xml")
    fonts = [f.find(MAIN + "b") is not None for f in styles.find(MAIN + "fonts")]
    bold_of = [fonts[int(x.get("fontId", "0"))] for x in styles.find(MAIN + "cellXfs")]

    sheets = []
    for sheet in workbook.find(MAIN + "sheets"):
        target = "xl/" + rels[sheet.get(REL + "id")]
        overrides = {o.get("PartName") for o in types}
        if "/" + target not in overrides:
            sys.exit(f"{target} has no content type")
        cells = {}
        for c in xml(target).iter(MAIN + "c"):
            if c.get("t") == "inlineStr":
                value = "".join(t.text or "" for t in c.iter(MAIN + "t"))
            else:
                text = c.find(MAIN + "v").text
                value = float(text)
                if value.is_integer():
                    value = int(value)
            cells[c.get("r")] = {"v": value, "bold": bold_of[int(c.get("s", "0"))]}
        sheets.append({"name": sheet.get("name"), "cells": cells})
    json.dump({"sheets": sheets}, sys.stdout, ensure_ascii=False)


main()
