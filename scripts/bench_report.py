#!/usr/bin/python3
"""Turns the JSON of scripts/bench.sh into build/bench/report.md and a ratio chart.

Each row pairs one of our benchmarks with its reference from the same run and reports the
median time of each over the repetitions and their ratio (ours / reference; below 1 means we
are faster). With --baseline DIR, the ratios of an earlier run (the JSON files in DIR) stand
beside them.
"""
import argparse
import json
import os
import re
import sys

# (path, our benchmark, the reference, target ratio or None). Names are run names without
# Google Benchmark's option suffixes (/iterations:N, /min_time:X, /manual_time). Bus rows
# ("Bus ...", "Host ...") compare real (wall-clock) times; the rest CPU times of the calling thread.
MIB, KIB = 1 << 20, 1024
PAIRS = []
for mode, label in (("EcbEncrypt", "ECB encrypt"), ("EcbDecrypt", "ECB decrypt"),
                    ("CbcEncrypt", "CBC encrypt"), ("CbcDecrypt", "CBC decrypt")):
    for size, size_label, target in ((MIB, "1 MiB", 1.2), (KIB, "1 KiB", None), (64, "64 B", 1.1)):
        PAIRS.append((f"CRijndael AES-256 {label}, {size_label}", f"BM_Ours_{mode}/{size}",
                      f"BM_OpenSSL_{mode}/{size}", target))
PAIRS += [
    ("DecryptCbcText, 64-byte vault value", "BM_Ours_DecryptCbcText", "BM_OpenSSL_DecryptCbcText", None),
    ("zl_decryptcbc export, 64-byte vault value", "BM_Ours_ZlDecryptcbc", "BM_OpenSSL_ZlDecryptcbc", 1.0),
    ("sha256Hex, 1 KiB", "BM_Sha256Hex_Ours/1024", "BM_Sha256_OpenSSL/1024", 1.2),
    ("sha256Hex, 1 MiB", f"BM_Sha256Hex_Ours/{MIB}", f"BM_Sha256_OpenSSL/{MIB}", 1.2),
    ("ShaDigest SHA-256, 1 KiB", "BM_ShaDigest_Ours/1024", "BM_Sha256_OpenSSL/1024", 1.2),
    ("ShaDigest SHA-256, 1 MiB", f"BM_ShaDigest_Ours/{MIB}", f"BM_Sha256_OpenSSL/{MIB}", 1.2),
    ("zl_pbkdf2, 600,000 iterations", "BM_Pbkdf2_Ours", "BM_Pbkdf2_OpenSSL", 1.0),
    ("RSA-2048 key generation", "BM_RsaKeygen_Ours", "BM_RsaKeygen_OpenSSL", None),
    ("RSA-2048 OAEP decrypt", "BM_OaepDecrypt_Ours", "BM_OaepDecrypt_OpenSSL", None),
    ("RSA-2048 PKCS #1 v1.5 sign", "BM_Sign_Ours", "BM_Sign_OpenSSL", None),
    ("Bus one-way message (vs socket)", "BM_BusRoundTrip", "BM_SocketRoundTrip", None),
    ("Bus one-way message, median (vs socket)", "BM_BusRoundTrip", "BM_SocketRoundTrip", 3.0),
    ("Bus one-way message, p99 (vs socket)", "BM_BusRoundTrip", "BM_SocketRoundTrip", 3.0),
]
for n in (1, 10, 100, 499):
    PAIRS.append((f"Bus broadcast to {n} (vs sockets)", f"BM_BusBroadcast/{n}", f"BM_SocketBroadcast/{n}",
                  3.0 if n == 499 else None))

# The native-messaging host: wall-clock times, since the work happens in the host's process.
PAIRS += [
    ("Host round trip, encrypt 64 B (vs echo host)", "BM_HostRoundTrip", "BM_EchoRoundTrip", 3.0),
    ("Host batch, decrypt 10,000 values (vs in-process)", "BM_HostBatchDecrypt10k", "BM_InProcessDecrypt10k", 1.5),
]

SUFFIX = re.compile(r"/(iterations:\d+|min_time:[0-9.]+|manual_time|real_time|repeats:\d+)")
UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load_medians(directory):
    """Median real and CPU time in ns per run name ({name: {"real": t, "cpu": t}}); a manual-time
    benchmark's CPU time is its real time (what it measured itself)."""
    medians = {}
    if not directory or not os.path.isdir(directory):
        return medians, {}
    context = {}
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".json"):
            continue
        try:
            with open(os.path.join(directory, name)) as f:
                data = json.load(f)
        except ValueError:
            print(f"skipping {name}: not complete JSON (the run did not finish?)", file=sys.stderr)
            continue
        context = data.get("context", context)
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            if b.get("error_occurred"):
                continue
            full = b.get("run_name", b["name"])
            run = SUFFIX.sub("", full)
            scale = UNITS.get(b.get("time_unit", "ns"), 1.0)
            real = b["real_time"] * scale
            cpu = real if "manual_time" in full else b["cpu_time"] * scale
            # An aggregate median wins over a single run of the same name.
            if b.get("run_type") == "aggregate" or run not in medians:
                medians[run] = {"real": real, "cpu": cpu}
                # The bus's one-way percentiles (counters in µs), as times in ns.
                for counter in ("p50_us", "p99_us"):
                    if counter in b:
                        medians[run][counter] = b[counter] * 1e3
    return medians, context


def metric(label):
    if label.startswith("Bus one-way message, median"):
        return "p50_us"
    if label.startswith("Bus one-way message, p99"):
        return "p99_us"
    return "real" if label.startswith(("Bus ", "Host ")) else "cpu"


def fmt_time(ns):
    if ns is None:
        return "—"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def ratio_of(medians, ours, ref, kind):
    if ours in medians and ref in medians and kind in medians[ours] and medians[ref].get(kind, 0) > 0:
        return medians[ours][kind] / medians[ref][kind]
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("--baseline")
    args = parser.parse_args()

    now, context = load_medians(args.directory)
    before, _ = load_medians(args.baseline)
    if not now:
        sys.exit(f"no benchmark JSON in {args.directory}")

    rows = []
    for label, ours, ref, target in PAIRS:
        kind = metric(label)
        r = ratio_of(now, ours, ref, kind)
        if r is None:
            continue
        rows.append((label, now[ours][kind], now[ref][kind], r, ratio_of(before, ours, ref, kind), target))

    flags_path = os.path.join(args.directory, "cpu-flags.txt")
    flags = open(flags_path).read().strip() if os.path.exists(flags_path) else ""
    lines = [
        "# Benchmarks: ours beside the reference, same run",
        "",
        f"Machine: {context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz; "
        f"CPU flags: {flags or 'unknown'}; run {context.get('date', '')}.",
        "Times are medians over the repetitions: CPU time of the calling thread (the machine may be "
        "shared), wall-clock time for the bus rows (one-way median and p99: the percentiles of each "
        "repetition's 300 messages). Ratio = ours ÷ reference: below 1 we are faster.",
        "",
    ]
    header = "| Path | Ours | Reference | " + ("Before | " if before else "") + "Ratio | Target |"
    lines += [header, "|" + "---|" * (header.count("|") - 1)]
    for label, o, r_ns, r, b, target in rows:
        mark = "" if target is None else (" ✓" if r <= target else " ✗")
        cells = [label, fmt_time(o), fmt_time(r_ns)]
        if before:
            cells.append("—" if b is None else f"{b:.2f}x")
        cells += [f"{r:.2f}x{mark}", "—" if target is None else f"≤ {target:.1f}x"]
        lines.append("| " + " | ".join(cells) + " |")
    lines += ["", "Chart: ratios.svg (ratios.png)", ""]
    with open(os.path.join(args.directory, "report.md"), "w") as f:
        f.write("\n".join(lines))
    print("\n".join(lines))
    chart(rows, bool(before), args.directory)


def chart(rows, with_before, directory):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    plt.rcParams["svg.fonttype"] = "none"  # text as text: a small SVG
    labels = [r[0] for r in rows]
    height = 0.38 if with_before else 0.7
    fig, ax = plt.subplots(figsize=(10, 0.34 * len(rows) + 1.6))
    ys = list(range(len(rows)))
    now_y = [y + (height / 2 if with_before else 0) for y in ys]
    colors = ["#2a7ab0" if (t is None or r <= t) else "#c0392b" for _, _, _, r, _, t in rows]
    ax.barh(now_y, [r[3] for r in rows], height=height, color=colors, label="ours ÷ reference (now)")
    if with_before:
        ax.barh([y - height / 2 for y in ys], [r[4] or 0 for r in rows], height=height, color="#bbbbbb",
                label="before")
    for y, (_, _, _, r, _, t) in zip(ys, rows):
        if t is not None:
            ax.plot([t, t], [y - 0.45, y + 0.45], color="black", linewidth=1.2)
        ax.text(r, y + (height / 2 if with_before else 0), f" {r:.2f}x", va="center", fontsize=7)
    ax.axvline(1.0, color="#444444", linestyle="--", linewidth=0.8, label="reference = 1")
    ax.set_xscale("log")
    ax.set_yticks(ys)
    ax.set_yticklabels(labels, fontsize=8)
    ax.invert_yaxis()
    ax.set_xlabel("time ratio, ours ÷ reference (log scale; black ticks: targets)", fontsize=9)
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.07), ncol=3, fontsize=8, frameon=False)
    ax.set_title("ZLXPCOM benchmarks beside OpenSSL / bare sockets (medians, same run)", fontsize=10)
    fig.tight_layout()
    fig.savefig(os.path.join(directory, "ratios.svg"))
    fig.savefig(os.path.join(directory, "ratios.png"), dpi=110)


if __name__ == "__main__":
    main()
