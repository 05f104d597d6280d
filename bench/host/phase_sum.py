#!/usr/bin/env python3
"""Wall time of `sat-host solve --json` against the phases it reports.

Runs each tool RUNS times, alternately (run i of every tool before run i+1
of any), and prints per tool the medians of: the wall time (spawn to reap,
as the caller sees it), the sum of phase_seconds, the call phase, the wall
time outside the call, and outside the fork, call and wait together.  In
the same alternation it spawns /bin/true the same way: the cost of any
process's exec and end as this caller sees it, which no phase can time
from inside.  Pin it to one core (taskset -c) on a loaded machine.

  bench/host/phase_sum.py RUNS MODULE CNF TOOL [TOOL...]
"""
import json
import statistics
import subprocess
import sys
import time


def one_run(tool, module, cnf):
    start = time.perf_counter()
    done = subprocess.run([tool, "solve", "--module", module, "--cnf", cnf, "--json"], stdout=subprocess.PIPE,
                          check=True)
    wall = time.perf_counter() - start
    return wall, json.loads(done.stdout)["phase_seconds"]


def spawn_floor():
    start = time.perf_counter()
    subprocess.run(["/bin/true"], stdout=subprocess.PIPE, check=True)
    return time.perf_counter() - start


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    runs, module, cnf, tools = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
    samples = {tool: [] for tool in tools}
    floors = []
    for _ in range(runs):
        floors.append(spawn_floor())
        for tool in tools:
            samples[tool].append(one_run(tool, module, cnf))
    print(f"{cnf}: medians of {runs} alternating runs, milliseconds")
    print(f"/bin/true, spawned alike: {1000 * statistics.median(floors):.3f}")
    for tool in tools:
        walls = [wall for wall, _ in samples[tool]]
        sums = [sum(phases.values()) for _, phases in samples[tool]]
        calls = [phases["call"] for _, phases in samples[tool]]
        around = [phases.get("fork", 0) + phases["call"] + phases.get("wait", 0) for _, phases in samples[tool]]
        median = lambda values: 1000 * statistics.median(values)
        print(f"{tool}\n  wall {median(walls):.3f}  phases {median(sums):.3f}"
              f" (sum / wall {statistics.median(s / w for s, w in zip(sums, walls)):.3f})"
              f"  call {median(calls):.3f}  wall - call {median(w - c for w, c in zip(walls, calls)):.3f}"
              f"  wall - (fork + call + wait) {median(w - a for w, a in zip(walls, around)):.3f}")
        keys = samples[tool][0][1].keys()
        print("  " + "  ".join(f"{key} {median([phases[key] for _, phases in samples[tool]]):.3f}" for key in keys))


if __name__ == "__main__":
    main()
