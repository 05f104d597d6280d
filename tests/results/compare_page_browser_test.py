#!/usr/bin/env python3
"""The comparison's page in a real browser.

The real sat-host runs two batches over files named like markup (the second
under another name and a fuel budget that stops some runs), replays the
first, and compares them under labels that are markup too.  Headless
chromium loads the page: its DOM must hold one run row per row of the CSV,
the hostile names only as text, the provenance with the fuel budget
highlighted, and the solved-by filter that the page's script shows and
applies from a link.  The screenshot must not be blank and the page must
fetch nothing.  The replay compared with its batch pairs every run exactly
and flags none.

Usage: compare_page_browser_test.py SAT_HOST
"""

import csv
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from html_report_browser_test import HOSTILE, chromium, fail, parse, png_colours, run  # noqa: E402

RENAMED = "<svg onload=alert(2)>.cnf"
LABELS = ["<b>first</b>", "it's & <i>second</i>"]


def main():
    sat_host = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="compare-page-browser-")
    try:
        track = "num_variables=30,clauses_to_variables_permille=4000"
        for subfolder, name, seed in [("set", HOSTILE, "01"), ("set", "plain.cnf", "02")]:
            os.makedirs(os.path.join(folder, subfolder), exist_ok=True)
            run([sat_host, "generate", "--seed", seed.rjust(64, "0"), "--track", track, "-o",
                 os.path.join(subfolder, name)], folder)
        # The same clauses under other names: the runs meet on their rows.
        os.makedirs(os.path.join(folder, "renamed"))
        shutil.copy(os.path.join(folder, "set", HOSTILE), os.path.join(folder, "renamed", RENAMED))
        shutil.copy(os.path.join(folder, "set", "plain.cnf"), os.path.join(folder, "renamed", "plain.cnf"))
        run([sat_host, "bench", "--cnf-dir", "set", "--seeds", "4", "--progress", "none", "--out", "a.jsonl"], folder)
        first = [line for line in open(os.path.join(folder, "a.jsonl")) if line.strip()]
        # A budget of the first batch's median fuel stops about half the
        # second batch's runs, whatever a flip costs in this build.
        fuel = sorted(json.loads(line)["fuel_used"] for line in first)
        run([sat_host, "bench", "--cnf-dir", "renamed", "--seeds", "4", "--fuel", str(fuel[len(fuel) // 2]),
             "--progress", "none", "--out", "b.jsonl"], folder)

        replay = ["replay", "a.jsonl", "--out", "replayed.jsonl", "--progress", "none"]
        run([sat_host, *replay], folder)
        against_replay = run([sat_host, "compare", "a.jsonl", "replayed.jsonl", "--same-build"], folder)
        if re.match(r"\d+ flags?:", against_replay) or " differs " in against_replay:
            fail(f"a batch and its replay differ:\n{against_replay}")
        if against_replay.count(" same ") != len(first):
            fail(f"not every run of the replay is an exact pair:\n{against_replay}")

        run([sat_host, "compare", "a.jsonl", "b.jsonl", "--label", LABELS[0], "--label", LABELS[1],
             "--html", "page.html", "--csv", "runs.csv"], folder)
        with open(os.path.join(folder, "runs.csv"), newline="") as table:
            rows = list(csv.reader(table))[1:]
        if len(rows) != len(first):
            fail(f"{len(rows)} rows for {len(first)} runs of the same instances")
        page = open(os.path.join(folder, "page.html"), encoding="utf-8").read()
        for tag, attributes in parse(page).elements:
            for name, value in attributes.items():
                if name.split(":")[-1] in ("src", "href") and re.match(r"\s*(https?:)?//", value or "", re.I):
                    fail(f"<{tag} {name}={value!r}> would be fetched")

        url = "file://" + os.path.join(folder, "page.html")
        dom = parse(chromium(["--dump-dom", url], folder))
        run_rows = dom.rows.get(("runs", "tbody"), [])
        if len(run_rows) != len(rows):
            fail(f"{len(run_rows)} run rows in the DOM for {len(rows)} rows of the CSV")
        if any(tag in ("img", "b", "i") or "onerror" in attributes or "onload" in attributes
               for tag, attributes in dom.elements):
            fail("a hostile name made an element")
        if not any(row[0] == "set/" + HOSTILE for row in run_rows):
            fail(f"the hostile file name is not shown as text: {run_rows}")
        headers = dom.rows.get(("provenance", "thead"), [[]])[0]
        if headers[1:] != LABELS:
            fail(f"the labels are not shown as text: {headers}")
        budget = [attributes for tag, attributes in dom.elements if tag == "td" and attributes.get("class") == "differs"]
        if len(budget) < 2:
            fail("the fuel budgets, which differ, are not highlighted")
        if any(tag == "fieldset" and "hidden" in attributes for tag, attributes in dom.elements):
            fail("the solved-by filter is still hidden: the page's script did not run")

        # A link picks the runs the first batch alone solved.
        only = LABELS[0] + " only"
        expected = sum(1 for row in run_rows if row[4 + 1] == "yes" and row[9 + 1] != "yes")
        if expected == 0:
            fail("no run was solved by the first batch alone: the budget stops none of the second's")
        filtered = parse(chromium(["--dump-dom", url + "#solved=" + quote(only)], folder))
        shown = [attributes for tag, attributes in filtered.elements
                 if tag == "tr" and "data-solved" in attributes and "hidden" not in attributes]
        if len(shown) != expected or any(attributes["data-solved"] != only for attributes in shown):
            fail(f"the link shows {len(shown)} runs, {expected} were solved by {only}")

        chromium(["--window-size=1280,1600", "--screenshot=" + os.path.join(folder, "page.png"), url], folder)
        if len(png_colours(os.path.join(folder, "page.png"))) < 2:
            fail("the screenshot is blank")
        print(f"comparison of {len(rows)} runs: {len(page)} bytes, {expected} solved by the first batch only")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
