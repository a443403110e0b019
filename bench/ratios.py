#!/usr/bin/env python3
"""Reads Google Benchmark JSON on stdin and prints each benchmark's throughput as a ratio to
the reference benchmark measured in the same run (default: BM_Memcpy)."""
import json, sys

ref_name = sys.argv[1] if len(sys.argv) > 1 else "BM_Memcpy"
data = json.load(sys.stdin)
rows = [b for b in data["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
ref = next(b for b in rows if b["name"].startswith(ref_name))
for b in rows:
    bps = b.get("bytes_per_second", 0)
    print(f'{b["name"]:<28} {bps / 1e9:7.2f} GB/s   ratio {bps / ref["bytes_per_second"]:.2f}')
