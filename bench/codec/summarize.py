#!/usr/bin/env python3
"""Markdown tables from one JSON output of TavroCodecBench (--benchmark_out=FILE
--benchmark_out_format=json, run with repetitions): medians per set, and the
ratios between codecs taken from that same run."""
import json
import sys

SETS = {"0": "request (2 entries)", "1": "keyed status (53 entries)", "2": "flat (10,000 entries)"}
KINDS = ["TavroSerialize", "TavroDeserialize", "Memcpy", "MsgpackPack", "MsgpackPackC", "MsgpackUnpack",
         "MsgpackUnpackZonePerRead"]
# Each ratio against msgpack-c's fast forms (C++ packer, reused zone); the C API
# forms follow for comparison with earlier runs.
RATIOS = [("TavroDeserialize", "MsgpackUnpack", "Deserialize / msgpack unpack (reused zone)"),
          ("TavroSerialize", "MsgpackPack", "Serialize / msgpack C++ pack"),
          ("TavroDeserialize", "MsgpackUnpackZonePerRead", "Deserialize / unpack, zone per read"),
          ("TavroSerialize", "MsgpackPackC", "Serialize / C API pack"),
          ("TavroDeserialize", "Memcpy", "Deserialize / memcpy"),
          ("TavroSerialize", "Memcpy", "Serialize / memcpy")]


def medians(path):
    with open(path) as f:
        report = json.load(f)
    found = {}
    for row in report["benchmarks"]:
        if row.get("aggregate_name") != "median":
            continue
        kind, argument = row["run_name"].split("/")
        found[(kind.removeprefix("BM_"), argument.split(":")[1])] = row
    return report["context"], found


def nanoseconds(row):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[row["time_unit"]]
    return row["real_time"] * scale


def main(path):
    context, rows = medians(path)
    print(f"Run: {context['date']}, {context['num_cpus']} CPUs at {context['mhz_per_cpu']} MHz, "
          f"load average {', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}, "
          f"build: {context.get('codec_build', '?')}\n")
    print("| set | benchmark | encoded bytes | ns per set (median) | GB/s (10^9 B) | allocs per set "
          "| allocs per entry |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for set_id, set_name in SETS.items():
        for kind in KINDS:
            row = rows.get((kind, set_id))
            if row is None:
                continue
            per_set = f"{row['allocs_per_set']:g}" if "allocs_per_set" in row else "n/a"
            per_entry = f"{row['allocs_per_entry']:.4g}" if "allocs_per_entry" in row else "n/a"
            print(f"| {set_name} | {kind} | {row.get('bytes_per_set', float('nan')):,.0f} | {nanoseconds(row):,.1f} | {row['bytes_per_second'] / 1e9:.2f} "
                  f"| {per_set} | {per_entry} |")
    print()
    print("| set | " + " | ".join(title for _, _, title in RATIOS) + " |")
    print("|---|" + "---:|" * len(RATIOS))
    for set_id, set_name in SETS.items():
        def ratio(a, b):
            if (a, set_id) not in rows or (b, set_id) not in rows:
                return "n/a"
            return f"{nanoseconds(rows[(a, set_id)]) / nanoseconds(rows[(b, set_id)]):.2f}x"
        print(f"| {set_name} | " + " | ".join(ratio(a, b) for a, b, _ in RATIOS) + " |")

if __name__ == "__main__":
    main(sys.argv[1])
