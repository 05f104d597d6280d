#!/usr/bin/env python3
"""--runs-csv as a data frame: bench and report through the real tool, read
back with the README's own pandas call, every cell compared with its result
line, type and value.

usage: runs_csv_pandas_test.py SAT_HOST MODULE SATLIB_DIR README
"""
import json
import math
import os
import re
import subprocess
import sys
import tempfile


def readme_call(readme):
    text = open(readme, encoding="utf-8").read()
    found = re.search(r"<!-- runs-csv-read:[^>]*-->\s*```python\n(.*?)```", text, re.S)
    if not found:
        sys.exit(f"{readme}: no pandas block after the runs-csv-read marker")
    return found.group(1)


def run(arguments):
    done = subprocess.run(arguments, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(arguments)}: exit {done.returncode}\n{done.stdout}\n{done.stderr}")
    return done


def check(condition, message):
    if not condition:
        sys.exit(message)


def main():
    try:
        import pandas  # noqa: F401
    except ImportError:
        sys.exit(f"{sys.executable}: no pandas; scripts/install-deps.sh installs Debian's python3-pandas")
    sat_host, module, satlib, readme = sys.argv[1:5]
    with tempfile.TemporaryDirectory(prefix="runs_csv_pandas_test-") as folder:
        results = os.path.join(folder, "r.jsonl")
        bench_csv = os.path.join(folder, "bench.csv")
        report_csv = os.path.join(folder, "report.csv")
        files = [os.path.join(satlib, "uf20-91", "uf20-01.cnf"), os.path.join(satlib, "uuf50-218", "uuf50-01.cnf")]
        common = [sat_host, "bench", "--module", module, "--progress", "none", "--seeds", "8", *files]
        # A budget of the runs' median fuel, whatever the build's figures: about
        # half the runs end out of fuel during the search, where their paths
        # and so their 16 signatures differ (some above 2^63 - 1).
        probe = os.path.join(folder, "probe.jsonl")
        run([*common, "--out", probe])
        fuel = sorted(json.loads(text)["fuel_used"] for text in open(probe, encoding="utf-8"))
        run([*common, "--fuel", str(fuel[len(fuel) // 2]), "--out", results, "--runs-csv", bench_csv])
        run([sat_host, "report", results, "--runs-csv", report_csv])
        check(open(bench_csv, "rb").read() == open(report_csv, "rb").read(),
              "bench and report write different per-run tables of the same lines")

        lines = [json.loads(text) for text in open(results, encoding="utf-8")]
        scope = {}
        exec(readme_call(readme).replace('"runs.csv"', repr(bench_csv)), scope)
        runs = scope["runs"]
        dtype = scope["dtype"]

        scalar = [key for key, value in lines[0].items() if not isinstance(value, (list, dict))]
        check(list(runs.columns) == scalar, f"columns {list(runs.columns)}, expected {scalar}")
        check(len(runs) == len(lines), f"{len(runs)} rows for {len(lines)} lines")
        check(any(line["outcome"] == "out_of_fuel" for line in lines), "no run ran out of fuel")
        check(any(line["runtime_signature"] >= 2**63 for line in lines), "no signature above 2^63 - 1")
        for column in runs.columns:
            check(str(runs[column].dtype) == dtype[column],
                  f"column {column} reads as {runs[column].dtype}, expected {dtype[column]}")
        for row, line in enumerate(lines):
            for column in scalar:
                cell = runs.at[row, column]
                value = line[column]
                where = f"row {row}, column {column}: {cell!r} for {value!r}"
                if value is None and column in scope["numbers"]:
                    check(math.isnan(cell), where)
                elif value is None or value == "":
                    check(cell is scope["pd"].NA, where)
                elif column == "runtime_signature":
                    check(cell == f"{value:016x}", where)
                elif isinstance(value, float):
                    check(float(cell) == value and not math.isnan(float(cell)), where)
                else:
                    check(cell == value, where)
    print(f"{len(lines)} runs, {len(scalar)} columns: every cell keeps its type and value")


if __name__ == "__main__":
    main()
