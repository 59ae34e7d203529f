"""Every row of bench/compare_table.py timed in two builds of the module, taking turns in one run.

    python3 bench/compare.py --base <build dir> --head <build dir> [--only PATTERN] [--rounds K] [--list]

Each build runs in a child interpreter of its own (PYTHONPATH set to the build) that stays alive
for the whole run and takes commands as JSON lines on stdin; only one child works at a time.
Rows go in chunks: per round and chunk one child, then the other (the order flips every round).
A row's figure in a round is the best of a few batches after a warm-up call, each batch repeating
the call for a few milliseconds (the count calibrated once per row, the same for both builds);
its figure in the run is the median over the rounds. Every row slower than base by more than 10%
is timed again in new children, more rounds, both builds in turns, and reported only if that
agrees. Each child hashes each row's result once on its ordinary input and once, untimed, on its
special input (NaN payloads, signalling NaNs, both zeros, infinities, subnormals: see
compare_table); rows whose bytes differ on either are reported. A row that takes a child over
ROW_LIMIT seconds is cut off and reported. --bits-only takes the hashes and times nothing.
Progress goes to stderr."""
import argparse
import hashlib
import json
import math
import os
import re
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT = 1.10  # slower or faster by more than 10%
TARGET = 0.004  # seconds per batch
BATCHES = 3
CHUNK = 12
ROW_LIMIT = 60  # seconds for one row in one child (setup, digest, calibration, batches)


# ---- child ---------------------------------------------------------------------------------


def digest(obj):
    h = hashlib.sha256()
    feed(h, obj)
    return h.hexdigest()[:16]


def feed(h, obj):
    import kel_core as kc

    if isinstance(obj, kc.ndarray):
        h.update(b"A" + repr((obj.shape, obj.is_complex)).encode())
        parts = (obj.real, obj.imag) if obj.is_complex else (obj,)
        for part in parts:
            h.update(float_bytes(part))
    elif isinstance(obj, (tuple, list)):
        h.update(b"T" if isinstance(obj, tuple) else b"L")
        h.update(str(len(obj)).encode())
        for x in obj:
            feed(h, x)
    elif isinstance(obj, dict):
        h.update(b"D")
        for k in sorted(obj, key=repr):
            feed(h, k)
            feed(h, obj[k])
    elif isinstance(obj, float):
        h.update(b"f" + struct.pack("<d", obj))
    elif isinstance(obj, (str, bytes, int, complex, bool)) or obj is None:
        h.update(b"r" + repr(obj).encode())
    else:  # flags, iterators, generators: their text unless it shows an address
        text = repr(obj)
        h.update(b"o" + (type(obj).__name__ if " at 0x" in text else text).encode())


def float_bytes(a):
    """The float64 values of a in row-major order, whichever way the build exports them."""
    try:
        m = memoryview(a)
        if m.format == "d":
            return m.tobytes()
    except (TypeError, ValueError, BufferError):
        pass
    flat = a.tolist()
    out = []

    def walk(x):
        if isinstance(x, list):
            for y in x:
                walk(y)
        else:
            out.append(float(x))

    walk(flat)
    return struct.pack(f"<{len(out)}d", *out)


def run_batch(call, ctx, reps):
    clock = time.perf_counter
    t0 = clock()
    for _ in range(reps):
        call(ctx)
    return (clock() - t0) / reps


def calibrate(call, ctx):
    t = run_batch(call, ctx, 1)
    reps = 1
    while t * reps < TARGET and reps < 1 << 20:
        reps = max(reps * 2, min(1 << 20, int(TARGET / max(t, 1e-9)) + 1))
        t = run_batch(call, ctx, reps)
    return reps


def special_digest(row):
    """The digest of the row's result on its special input; a failure is hashed as its type and
    text, so a row that refuses the input alike in both builds is equal."""
    import compare_table as table

    table.special_mode(True)
    try:
        ctx = row.setup()
        return digest(row.call(ctx))
    except Exception as e:  # noqa: BLE001
        return digest(("error", type(e).__name__, str(e)))
    finally:
        ctx = None
        table.special_mode(False)
        table.clear_cache()


def one_row(row, reps, want_digest, timing=True):
    import compare_table as table

    out = {"label": row.label}
    try:
        ctx = row.setup()
    except Exception as e:  # noqa: BLE001  (a name missing in this build, a refused input)
        missing = isinstance(e, AttributeError) and "has no attribute" in str(e)
        out.update(error=f"{type(e).__name__}: {e}", missing=missing)
        if want_digest:
            out["digest"] = digest(("error", type(e).__name__, str(e)))
        return out
    try:
        if want_digest:
            out["digest"] = digest(row.call(ctx))
        if not timing:
            return out
        once = run_batch(row.call, ctx, 1)  # warm-up
        if not reps:
            reps = calibrate(row.call, ctx)
        out["reps"] = reps
        batches = BATCHES if once * reps < 0.05 else 2  # the costly rows: two batches
        out["t"] = min(run_batch(row.call, ctx, reps) for _ in range(batches))
    except Exception as e:  # noqa: BLE001
        out.update(error=f"{type(e).__name__}: {e}", missing=False)
        if want_digest:
            out["digest"] = digest(("error", type(e).__name__, str(e)))
    finally:
        del ctx
        table.clear_cache()
        if want_digest and row.special is None and "error" not in out:
            out["special"] = special_digest(row)
    return out


def child():
    proto = os.fdopen(os.dup(1), "w", buffering=1)
    os.dup2(2, 1)  # what the rows print goes to stderr
    sys.path.insert(0, HERE)
    scratch = tempfile.mkdtemp(prefix="kel-compare-")  # the file rows' files
    os.environ["KEL_COMPARE_TMP"] = scratch
    try:
        serve(proto)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def serve(proto):
    import compare_table as table

    for line in sys.stdin:
        cmd = json.loads(line)
        if cmd["cmd"] == "quit":
            break
        for label in cmd["labels"]:
            proto.write(json.dumps({"start": label}) + "\n")
            r = one_row(table.BY_LABEL[label], cmd["reps"].get(label), cmd["digest"], cmd.get("timing", True))
            proto.write(json.dumps(r) + "\n")
        proto.write(json.dumps({"done": True}) + "\n")


# ---- parent --------------------------------------------------------------------------------


class Child:
    def __init__(self, name, build):
        self.name, self.build = name, os.path.abspath(build)
        self.proc = None
        self.lost = {}  # rows that killed or stalled this child: not run again

    def start(self):
        env = dict(os.environ, PYTHONPATH=self.build, PYTHONDONTWRITEBYTECODE="1")
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child"], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.buf = b""

    def line(self, timeout):
        """The next protocol line; "" at the end of the stream, None after timeout seconds."""
        fd = self.proc.stdout.fileno()
        end = time.monotonic() + timeout
        while b"\n" not in self.buf:
            left = end - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return None
            data = os.read(fd, 1 << 16)
            if not data:
                return ""
            self.buf += data
        text, self.buf = self.buf.split(b"\n", 1)
        return text.decode()

    def run(self, labels, reps, want_digest, timing=True):
        """{label: result}; a row that kills the child or takes over ROW_LIMIT seconds is reported
        as such and skipped from then on, the child restarted."""
        results = {lab: self.lost[lab] for lab in labels if lab in self.lost}
        todo = [lab for lab in labels if lab not in self.lost]
        while todo:
            if self.proc is None or self.proc.poll() is not None:
                self.start()
            self.proc.stdin.write(json.dumps({"cmd": "run", "labels": todo, "reps": reps,
                                              "digest": want_digest, "timing": timing}) + "\n")
            self.proc.stdin.flush()
            current = None
            while True:
                line = self.line(ROW_LIMIT)
                if not line:
                    if line is None:
                        self.proc.kill()
                        why = f"took over {ROW_LIMIT} s"
                    else:
                        why = "child died"
                    code = self.proc.wait()
                    self.proc = None
                    if line == "":
                        why += f" (exit {code})"
                    self.lost[current] = results[current] = {"label": current, "error": why, "missing": False,
                                                             "digest": why}
                    todo = todo[todo.index(current) + 1:]
                    break
                msg = json.loads(line)
                if "start" in msg:
                    current = msg["start"]
                elif "done" in msg:
                    todo = []
                    break
                else:
                    results[msg["label"]] = msg
        return results

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.stdin.write(json.dumps({"cmd": "quit"}) + "\n")
            self.proc.stdin.close()
            self.proc.wait()
        self.proc = None


def chunks(labels, size):
    return [labels[i:i + size] for i in range(0, len(labels), size)]


def timed_rounds(children, labels, rounds, reps, results, first, phase, size=CHUNK):
    """{build: {label: [figure per round]}} over `rounds` rounds, the builds taking turns every
    `size` rows; the first pass of a row also takes its digest and reps."""
    times = {c.name: {lab: [] for lab in labels} for c in children}
    parts = chunks(labels, size)
    start = time.monotonic()
    for r in range(rounds):
        order = children if r % 2 == 0 else children[::-1]
        for k, part in enumerate(parts):
            for c in order:
                want = first and r == 0
                got = c.run(part, reps, want)
                for lab, res in got.items():
                    if want:
                        results[c.name][lab] = res
                    if "t" in res:
                        times[c.name][lab].append(res["t"])
                        reps.setdefault(lab, res["reps"])
                    elif not want and "error" in res:
                        results[c.name].setdefault(lab, res)
            done = r * len(parts) + k + 1
            left = (time.monotonic() - start) / done * (rounds * len(parts) - done)
            text = f"{phase}: round {r + 1}/{rounds}, chunk {k + 1}/{len(parts)}, about {left / 60:.1f} min left"
            if sys.stderr.isatty():
                print(f"\r{text} ", end="", file=sys.stderr, flush=True)
            elif k + 1 == len(parts) or k % 10 == 9:
                print(text, file=sys.stderr, flush=True)
    if sys.stderr.isatty():
        print(file=sys.stderr)
    return times


def medians(times):
    return {name: {lab: statistics.median(v) for lab, v in t.items() if v} for name, t in times.items()}


def fmt(t):
    if t >= 1:
        return f"{t:.2f} s"
    if t >= 1e-3:
        return f"{t * 1e3:.2f} ms"
    return f"{t * 1e6:.1f} us"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--base", help="build folder of the older commit")
    ap.add_argument("--head", help="build folder of the checkout")
    ap.add_argument("--only", help="substring or regular expression over the row labels")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--list", action="store_true", help="print the rows and the names left out")
    ap.add_argument("--all", action="store_true", help="also print every row's figures of the first pass")
    ap.add_argument("--bits-only", action="store_true", help="take the hashes only: one pass, nothing timed")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        return child()

    sys.path.insert(0, HERE)
    import compare_table as table

    labels = [r.label for r in table.ROWS]
    if args.only:
        try:
            pat = re.compile(args.only)
            labels = [lab for lab in labels if args.only in lab or pat.search(lab)]
        except re.error:
            labels = [lab for lab in labels if args.only in lab]
    if args.list:
        for lab in labels:
            row = table.BY_LABEL[lab]
            print(f"{lab}{'  [large]' if row.large else ''}{'  (' + row.how + ')' if row.how else ''}"
                  f"{'  [no special input: ' + row.special + ']' if row.special else ''}")
        print("\nleft out:")
        for name, why in table.LEFT_OUT.items():
            print(f"  {name}: {why}")
        return 0
    if not args.base or not args.head:
        ap.error("--base and --head are needed (or --list)")
    if not labels:
        ap.error(f"no row matches {args.only!r}")

    base, head = Child("base", args.base), Child("head", args.head)
    children = [base, head]
    results = {"base": {}, "head": {}}
    reps = {}
    print(f"{len(labels)} rows, {args.rounds} rounds; base {base.build}, head {head.build}", file=sys.stderr)
    t0 = time.monotonic()
    med, ratio, confirmed = {}, {}, {}
    try:
        if args.bits_only:
            hashed_once(children, labels, results)
        else:
            med, ratio, confirmed = timed_and_confirmed(children, labels, args.rounds, reps, results)
    finally:
        for c in children:
            c.stop()
    report(args, labels, results, med, ratio, confirmed)
    print(f"\n({(time.monotonic() - t0) / 60:.1f} min)", file=sys.stderr)
    return 0


def hashed_once(children, labels, results):
    parts = chunks(labels, CHUNK)
    for k, part in enumerate(parts):
        for c in children:
            results[c.name].update(c.run(part, {}, True, timing=False))
        print(f"hashing: chunk {k + 1}/{len(parts)}", file=sys.stderr, flush=True)


def timed_and_confirmed(children, labels, rounds, reps, results):
    med = medians(timed_rounds(children, labels, rounds, reps, results, True, "timing"))
    ratio = {lab: med["head"][lab] / med["base"][lab] for lab in labels
             if lab in med["base"] and lab in med["head"] and med["base"][lab] > 0}
    suspects = [lab for lab, q in ratio.items() if q > LIMIT]
    confirmed = {}
    if suspects:
        for c in children:  # fresh processes: a layout one child happened to get cannot confirm itself
            c.stop()
        # Turns every row, and the ratio within each round: a burst of load elsewhere on the
        # machine then hits both builds of a pair.
        raw = timed_rounds(children, suspects, max(5, 2 * rounds), reps, results, False,
                           f"rerun of {len(suspects)} slower rows", size=1)
        again = medians(raw)
        for lab in suspects:
            tb, th = raw["base"][lab], raw["head"][lab]
            if tb and th:
                pairs = [h / b for b, h in zip(tb, th) if b > 0] if len(tb) == len(th) else []
                q = statistics.median(pairs) if pairs else again["head"][lab] / again["base"][lab]
                if q > LIMIT:
                    confirmed[lab] = (again["base"][lab], again["head"][lab], q)
    return med, ratio, confirmed


def changed_bits(b, h):
    """Which of a row's two hashes differ: "", "ordinary", "special" or "both"."""
    plain = b.get("digest") != h.get("digest")
    special = b.get("special") != h.get("special")
    return "both" if plain and special else "ordinary" if plain else "special" if special else ""


def report(args, labels, results, med, ratio, confirmed):
    faster = [lab for lab, q in ratio.items() if q < 1 / LIMIT]
    new, failing, changed = [], [], []
    for lab in labels:
        b, h = results["base"].get(lab, {}), results["head"].get(lab, {})
        be, he = "error" in b, "error" in h
        if be and b.get("missing") and not he:
            new.append(lab)
        elif be and he:
            same = b["error"] == h["error"]
            failing.append((lab, "both", h["error"] if same else f"base: {b['error']} / head: {h['error']}"))
        elif be or he:
            failing.append((lab, "base only" if be else "head only", (b if be else h)["error"]))
        elif which := changed_bits(b, h):
            changed.append((lab, which))

    w = max([len(lab) for lab in labels] + [10])
    if args.bits_only:
        print("\nbits only: nothing timed")
    else:
        if args.all:
            print("\nevery row (medians of the first pass):")
            for lab in labels:
                if lab in ratio:
                    print(f"  {lab:<{w}}  base {fmt(med['base'][lab]):>10}  head {fmt(med['head'][lab]):>10}  "
                          f"x{ratio[lab]:.2f}")
        print(f"\nslower than base by more than {round((LIMIT - 1) * 100)}% (confirmed by a rerun):")
        for lab, (tb, th, q) in sorted(confirmed.items(), key=lambda kv: -kv[1][2]):
            print(f"  {lab:<{w}}  base {fmt(tb):>10}  head {fmt(th):>10}  x{q:.2f}")
        if not confirmed:
            print("  none")
    if changed:
        print("\nbits changed (the result's bytes differ; on which input: ordinary, special or both):")
        for lab, which in changed:
            print(f"  {lab:<{w}}  {which}")
    if new:
        print("\nnew (no such name in base):")
        for lab in new:
            print(f"  {lab}")
    if failing:
        print("\nfailing:")
        for lab, where, err in failing:
            print(f"  {lab:<{w}}  in {where}: {err}")
    print(f"rows {len(labels)}, slower {len(confirmed)}, faster {len(faster)}, bits changed {len(changed)}")


if __name__ == "__main__":
    sys.exit(main())
