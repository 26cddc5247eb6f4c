#!/usr/bin/env python3
"""Where the building time of one kit run goes, step by step.

Reads a building run kept by AIRBOND_BENCH_KEEP=1 (build/bench/bench_kit_build): the world record
run.json (its wall_clock_at_start lines it up with the node logs' time stamps) and logs/NODE.log.
Prints, per camera, its searches, the search that found a parent, its associations and when its
level reached its beacon, then the median (min..max) of each step against bench/FLOOR.md.

Usage: bench/kit_formation.py /var/tmp/airbond-bench-XXXXXX
"""

import json
import os
import re
import statistics
import sys
from datetime import datetime

STAMP = re.compile(r"^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\]")
# Log texts of the library and of busybox udhcpc that mark the steps.
STARTED, ETH_PROBE, SEARCH, FOUND = "libairbond version", "ETH0 OFFLINE", "ON GO", "CONNECT ssid"
SET_IP, ATTACHED, DISCOVER = "SetIP br0", "Connecting,LinkStatus", "broadcasting discover"
FLOOR = {"library started": 1.0, "first parent search": 5.1, "search to first association": 0.2,
         "search to last association": 2.25, "first association to level in beacon": 4.2,
         "SetIP br0 to attached": 2.0, "DHCP discovers per attach": 1, "loop pass": 1.0}


def timed_lines(path, t0):
    """(seconds since the world started, line); a line without a stamp gets its predecessor's."""
    out, last = [], None
    with open(path, errors="replace") as f:
        for line in f:
            m = STAMP.match(line)
            if m:
                last = datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp() - t0
            out.append((last, line.rstrip("\n")))
    return out


def first(lines, text):
    return next((t for t, line in lines if t is not None and text in line), None)


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return "%.2f (%.2f..%.2f, n=%d)" % (statistics.median(values), min(values), max(values), len(values))


def main():
    run = sys.argv[1]
    record = json.load(open(os.path.join(run, "run.json")))
    t0 = record["wall_clock_at_start"]
    nodes = {n["name"]: n for n in record["nodes"]}
    changes = record["changes"]
    log = lambda name: timed_lines(os.path.join(run, "logs", name + ".log"), t0)
    level_at = {name: next((c["t"] for c in changes if c["node"] == name and c["level"] is not None
                            and c["level"] < 127), None) for name in nodes}
    for name, n in nodes.items():
        if n["role"] == "recorder":
            print("%s: library started %.2f s, level 1 in its beacon %.2f s (floor 7.1 s)"
                  % (name, first(log(name), STARTED), level_at[name]))
    steps = {k: [] for k in FLOOR}
    steps["parent's level in beacon to the search that found it"] = []
    for name in sorted(n for n in nodes if nodes[n]["role"] == "camera"):
        lines = log(name)
        mine = [c for c in changes if c["node"] == name]
        associations = [c["t"] for i, c in enumerate(mine) if c["parent"] and (i == 0 or not mine[i - 1]["parent"])]
        searches = [t for t, line in lines if t is not None and SEARCH in line]
        found = first(lines, FOUND)
        print("%-6s level %-3s parent %-6s searches %s found %s associated %s level in beacon %s" % (
            name, nodes[name]["level"], nodes[name]["parent"], ["%.1f" % s for s in searches[:6]],
            found and "%.2f" % found, ["%.2f" % a for a in associations], level_at[name] and "%.2f" % level_at[name]))
        steps["library started"].append(first(lines, STARTED))
        steps["first parent search"].append(searches[0] if searches else None)
        if found and associations:
            first_assoc = next((a for a in associations if a >= found), None)
            steps["search to first association"].append(first_assoc and first_assoc - found)
            steps["search to last association"].append(associations[-1] - found)
            if first_assoc and level_at[name]:
                steps["first association to level in beacon"].append(level_at[name] - first_assoc)
            parent_level = level_at.get(nodes[name]["parent"])
            if parent_level and nodes[nodes[name]["parent"]]["role"] == "camera":
                steps["parent's level in beacon to the search that found it"].append(found - parent_level)
        set_ip, attached = first(lines, SET_IP), first(lines, ATTACHED)
        if set_ip and attached:
            steps["SetIP br0 to attached"].append(attached - set_ip)
            steps["DHCP discovers per attach"].append(
                sum(1 for t, line in lines if t is not None and set_ip <= t <= attached and DISCOVER in line))
        checks = record["beats"][name]["link_checks"]
        steps["loop pass"] += [b - a for a, b in zip(checks, checks[1:])]
    print("\n%-54s %-8s %s" % ("step", "floor", "median (min..max, n)"))
    for step, values in steps.items():
        print("%-54s %-8s %s" % (step, FLOOR.get(step, "-"), spread(values)))


if __name__ == "__main__":
    main()
