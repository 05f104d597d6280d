#!/usr/bin/env python3
"""The batch's page in a real browser.

The real sat-host runs a small batch over a file set that holds a file named
like markup, and writes the batch's page; headless chromium loads it.  The
DOM it builds must hold one summary row per group of the text summary and
one run row per result line, the hostile name only as text (no element made
from it), and the filter that the page's script shows (so the script ran
under the page's content security policy).  The screenshot must not be
blank, the page must fetch nothing, and the command the page gives for the
runs must run as they stand and repeat the runs.

Usage: html_report_browser_test.py SAT_HOST
chromium is found through $BRENMAR_CHROMIUM, else on PATH.
"""

import html.parser
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import zlib

HOSTILE = "<img src=x onerror=alert(1)>.cnf"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def run(command, cwd, env=None):
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        fail(f"{command} exited {done.returncode}:\n{done.stdout}\n{done.stderr}")
    return done.stdout


def chromium_path():
    path = os.environ.get("BRENMAR_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not path:
        fail("chromium is not installed (scripts/install-deps.sh installs Debian's chromium), "
             "or set BRENMAR_CHROMIUM to it")
    return path


def chromium(arguments, cwd):
    """Runs headless chromium with a fresh profile under `timeout`, in a
    process group of its own that is ended afterwards; its standard output."""
    profile = tempfile.mkdtemp(prefix="chromium-profile-")
    command = ["timeout", "--kill-after=10", "120", chromium_path(), "--headless", "--disable-gpu",
               "--no-first-run", "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # chromium refuses to run as root with its sandbox
    process = subprocess.Popen(command + arguments, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        out, err = process.communicate(timeout=150)
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
        shutil.rmtree(profile, ignore_errors=True)
    if process.returncode != 0:
        fail(f"chromium exited {process.returncode}: {err.decode(errors='replace')[-2000:]}")
    return out.decode()


class Dom(html.parser.HTMLParser):
    """The elements of a page: tag, attributes, text, and the table section
    (id of the table, thead/tbody) each row is in."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements = []
        self.open = []
        self.table = None
        self.section = None
        self.rows = {}  # (table id, section) -> [row texts, each a list of cell texts]

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        self.elements.append((tag, attributes))
        if tag == "table":
            self.table = attributes.get("id")
        elif tag in ("thead", "tbody"):
            self.section = tag
        elif tag == "tr":
            self.rows.setdefault((self.table, self.section), []).append([])
        elif tag in ("td", "th"):
            row = self.rows.get((self.table, self.section))
            if row:
                row[-1].append("")
        self.open.append(tag)

    def handle_endtag(self, tag):
        if tag == "table":
            self.table = None
        while self.open and self.open.pop() != tag:
            pass

    def handle_data(self, data):
        if "td" in self.open or "th" in self.open:
            row = self.rows.get((self.table, self.section))
            if row and row[-1]:
                row[-1][-1] += data


def parse(text):
    dom = Dom()
    dom.feed(text)
    dom.close()
    return dom


def png_colours(path, limit=2):
    """The distinct pixel values of an 8-bit RGB or RGBA PNG, up to `limit`."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    if depth != 8 or colour_type not in (2, 6) or interlace != 0:
        fail(f"unexpected PNG form {header}")
    pixel = 3 if colour_type == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * pixel
    previous = bytearray(stride)
    colours = set()
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - pixel] if x >= pixel else 0
            b = previous[x]
            c = previous[x - pixel] if x >= pixel else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        for x in range(0, stride, pixel):
            colours.add(bytes(line[x:x + pixel]))
        if len(colours) >= limit:
            break
        previous = line
    return colours


def main():
    sat_host = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="html-report-browser-")
    try:
        # Two folders, so two rows of the summary (one per folder).
        tracks = ["num_variables=20,clauses_to_variables_permille=4000",
                  "num_variables=30,clauses_to_variables_permille=4200"]
        for subfolder, name, seed, track in [("set", HOSTILE, "01", tracks[0]),
                                             ("more files", "it's $(touch pwned).cnf", "02", tracks[1])]:
            os.makedirs(os.path.join(folder, subfolder), exist_ok=True)
            run([sat_host, "generate", "--seed", seed.rjust(64, "0"), "--track", track, "-o",
                 os.path.join(subfolder, name)], folder)
        batch = ["--cnf-dir", "set", "--cnf-dir", "more files", "--seeds", "2", "--progress", "none"]
        run([sat_host, "bench", *batch, "--out", "results.jsonl"], folder)
        lines = [json.loads(text) for text in open(os.path.join(folder, "results.jsonl")) if text.strip()]
        # The replay's verdict on two runs: the first agreed; the second is
        # made to disagree, as a changed module would.
        run([sat_host, "replay", "results.jsonl", "--out", "replayed.jsonl", "--progress", "none"], folder)
        replayed = {line["index"]: line for line in
                    (json.loads(text) for text in open(os.path.join(folder, "replayed.jsonl")) if text.strip())}
        if sorted(replayed) != sorted(line["index"] for line in lines):
            fail("the replay did not replay every run")
        replayed[lines[1]["index"]].update(agrees=False, mismatches=[
            {"field": "fuel_used", "certificate": "<i>1</i>", "this_run": "2"}])
        with open(os.path.join(folder, "agreement.jsonl"), "w") as agreement:
            for index in (lines[0]["index"], lines[1]["index"]):
                agreement.write(json.dumps(replayed[index]) + "\n")
        summary = run([sat_host, "report", "results.jsonl", "--html", "page.html", "--replay", "agreement.jsonl"],
                      folder)
        refused = subprocess.run([sat_host, "report", "results.jsonl", "--html", "results.jsonl"], cwd=folder,
                                 capture_output=True, text=True)
        if refused.returncode != 2 or [json.loads(t) for t in open(os.path.join(folder, "results.jsonl"))] != lines:
            fail(f"a page named like the results was not refused before anything: {refused.stderr}")
        header = summary.splitlines().index(next(t for t in summary.splitlines() if t.split()[1:2] == ["runs"]))
        groups = [t for t in summary.splitlines()[header + 1:] if t and not t.startswith("total:")]

        # bench makes the same page from the lines it keeps when it writes no file.
        run([sat_host, "bench", *batch, "--html", "bench.html"], folder)
        bench_rows = parse(open(os.path.join(folder, "bench.html"), encoding="utf-8").read()).rows
        if len(bench_rows.get(("runs", "tbody"), [])) != len(lines):
            fail("bench --html without --out does not show every run")

        # Nothing is fetched: no src or href names another place (XML
        # namespace names are not fetched).
        page = open(os.path.join(folder, "page.html"), encoding="utf-8").read()
        for tag, attributes in parse(page).elements:
            for name, value in attributes.items():
                if name.split(":")[-1] in ("src", "href") and re.match(r"\s*(https?:)?//", value or "", re.I):
                    fail(f"<{tag} {name}={value!r}> would be fetched")

        url = "file://" + os.path.join(folder, "page.html")
        dom = parse(chromium(["--dump-dom", url], folder))
        summary_rows = dom.rows.get(("summary", "tbody"), [])
        run_rows = dom.rows.get(("runs", "tbody"), [])
        if len(summary_rows) != len(groups):
            fail(f"{len(summary_rows)} summary rows in the DOM, {len(groups)} groups in the summary:\n{summary}")
        if len(run_rows) != len(lines):
            fail(f"{len(run_rows)} run rows in the DOM for {len(lines)} result lines")
        if any(tag in ("img", "i") or "onerror" in attributes for tag, attributes in dom.elements):
            fail("the hostile file name made an element")
        hostile_rows = [row for row in run_rows if "set/" + HOSTILE in row]
        if len(hostile_rows) != 2:
            fail(f"the hostile file name is not shown as text in its 2 runs: {run_rows}")
        if any(tag == "fieldset" and "hidden" in attributes for tag, attributes in dom.elements):
            fail("the outcome filter is still hidden: the page's script did not run")

        # The filter and the sort, from a link: no run of these is out of
        # fuel, and the summary's rows come last group first.
        filtered = parse(chromium(["--dump-dom", url + "#outcome=out_of_fuel&sort=-folder"], folder))
        if [row[0] for row in filtered.rows[("summary", "tbody")]] != [row[0] for row in summary_rows][::-1]:
            fail(f"sorting by a link did not reverse the summary: {filtered.rows[('summary', 'tbody')]}")
        hidden = [attributes for tag, attributes in filtered.elements
                  if tag == "tr" and "data-outcome" in attributes and "hidden" in attributes]
        if len(hidden) != len(lines) or not any(tag == "details" and "open" in attributes
                                                for tag, attributes in filtered.elements):
            fail(f"filtering by a link hid {len(hidden)} of {len(lines)} runs or left them collapsed")

        verdicts = {row[0]: row[-2] for row in run_rows}
        if (verdicts[str(lines[0]["index"])] != "agrees"
                or not verdicts[str(lines[1]["index"])].startswith("disagreesfuel_used: certificate <i>1</i>")
                or list(verdicts.values()).count("not replayed") != len(lines) - 2):
            fail(f"the replay's verdicts are not shown per run: {verdicts}")

        # Every run's command runs as it stands and repeats its run.
        env = dict(os.environ, PATH=os.path.dirname(sat_host) + os.pathsep + os.environ.get("PATH", ""))
        for row in run_rows:
            line = [line for line in lines if str(line["index"]) == row[0]][0]
            command = row[-1]
            repeated = subprocess.run(["sh", "-c", command], cwd=folder, env=env, capture_output=True, text=True,
                                      timeout=120)
            if repeated.returncode != 0 or f"used {line['fuel_used']} of" not in repeated.stdout:
                fail(f"the command {command!r} did not repeat the run:\n{repeated.stdout}\n{repeated.stderr}")
        if os.path.exists(os.path.join(folder, "pwned")):
            fail("a file name was run as a command")

        chromium(["--window-size=1280,1600", "--screenshot=" + os.path.join(folder, "page.png"), url],
                 folder)
        if len(png_colours(os.path.join(folder, "page.png"))) < 2:
            fail("the screenshot is blank")
        print(f"page of {len(lines)} runs in {len(groups)} groups: {len(page)} bytes, shown by chromium")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
