"""The benchmark runner.

    python3 bench/run.py [-k PATTERN ...] [--list] [--before BUILD] [--rounds K] [--quick]
                         [--cpp BIN | --no-cpp] [--cpp-before BIN]

The build under test is the first folder of PYTHONPATH (or --build). Every unit of the suite
(a benchmark and one of its parameters) runs in a child interpreter of its own; with --before,
each unit also runs on BUILD, the builds taking turns round by round, and both columns are
printed. Each figure and each limit is the median (or the least, as the benchmark declares) of
its rounds, and every ratio is to the limit timed in the same child. -k selects by substring of
`area/benchmark[param]/case label` (of `case/label` for the C++ cases); several -k add up.

The C++ cases come from kel_bench: --cpp BIN, or BUILD/kel_bench or BUILD-bench/kel_bench when
it exists (unless --no-cpp); with --before, the before build's kel_bench beside it, or
--cpp-before BIN.

Each row is checked against its goal in bench/goals.py (ok / MISS) and the misses are listed
at the end; a miss does not fail the run. The exit status is 1 when a benchmark raised, a child
failed or a C++ case failed, after all the rest has run.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import goals as goal_list  # noqa: E402


# ---- the child: one unit on the build of its PYTHONPATH --------------------------------------

def child(args):
    from suite import _decl

    _decl.QUICK = args.quick
    benches = _decl.load_all()
    if args.child_list:
        out = []
        for b in benches.values():
            for unit, param in b.units():
                labels = [c.label for c in b.cases_of(param) if isinstance(c, _decl.Case)]
                out.append({"unit": unit, "cases": labels, "env": b.env, "rounds": b.rounds, "pick": b.pick})
        ids = [u["unit"] for u in out]
        if len(ids) != len(set(ids)):
            raise ValueError(f"unit ids declared twice: {sorted({i for i in ids if ids.count(i) > 1})}")
        print(json.dumps(out))
        return
    name = args.child.split("[")[0]
    b = benches[name]
    unit, param = next(u for u in b.units() if u[0] == args.child)
    import kel_core as kc

    rows = _decl.run_unit(b, param, unit, args.k or [])
    print(json.dumps({"workers": kc.get_num_cpus(), "rows": rows}))


def run_child(build, argv, extra=None):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([build, HERE]))
    for k, v in (extra or {}).items():
        env.setdefault(k, v)
    r = subprocess.run([sys.executable, os.path.abspath(__file__), *argv], env=env, capture_output=True, text=True)
    if r.returncode:
        return None, r.stderr.strip() or f"exit status {r.returncode}"
    try:
        return json.loads(r.stdout.strip().splitlines()[-1]), None
    except (ValueError, IndexError):
        return None, f"no result in the child's output:\n{r.stdout[-2000:]}\n{r.stderr[-2000:]}"


# ---- the C++ cases -----------------------------------------------------------------------------

def cpp_list(binary):
    r = subprocess.run([binary, "--list"], capture_output=True, text=True)
    if r.returncode:
        raise RuntimeError(f"{binary} --list: exit status {r.returncode}\n{r.stderr}")
    return [line.strip() for line in r.stdout.splitlines() if line.strip()]


def cpp_run(binary, case):
    """The rows of one C++ case, (result, error) like run_child; free text goes to 'text'."""
    r = subprocess.run([binary, case], capture_output=True, text=True)
    rows, text = [], []
    for line in r.stdout.splitlines():
        f = line.split("\t")
        if f[0] == "row" and len(f) == 5:
            label = f[1][len(case) + 1:] if f[1].startswith(case + "/") else f[1]
            rows.append(["row", label, float(f[2]), float(f[3]), f[4] or None])
        elif f[0] == "note" and len(f) == 2:
            rows.append(["note", f[1]])
        else:
            rows.append(["text", line])
    if r.returncode:
        return None, "\n".join([r.stdout.rstrip(), r.stderr.rstrip(), f"{case}: exit status {r.returncode}"]).strip()
    return {"workers": os.cpu_count() or 1, "rows": rows}, None


# ---- the parent ------------------------------------------------------------------------------

def fmt(t):
    """Seconds in a unit that keeps four figures, 10 characters wide."""
    if t != t or t == float("inf"):
        return f"{t:>10}"
    for unit, scale in (("ns", 1e-9), ("us", 1e-6), ("ms", 1e-3)):
        if abs(t) < 999.5 * scale:
            return f"{t / scale:7.2f} {unit}"
    return f"{t:7.3f} s "


class Report:
    def __init__(self, names):
        self.names = names  # column names after the first: "before"
        self.misses, self.unknown, self.failures = [], [], []

    def line(self, unit, label, figures, goal, workers):
        t, limit = figures[0]
        ratio = t / limit if limit else float("inf")
        text = f"  {label:52} {fmt(t)}  limit {fmt(limit)}  ratio {ratio:7.3f}x"
        for name, (tb, lb) in zip(self.names, figures[1:]):
            rb = tb / lb if lb else float("inf")
            text += f"  | {name} {fmt(tb)}  ratio {rb:7.3f}x  after/{name} {ratio / rb:5.3f}"
        if goal:
            passed, why = goal_list.check(goal, t, limit, workers)
            if passed is None:
                text += f"  (unknown {why})"
                self.unknown.append(f"{unit}/{label}: {goal}")
            elif passed:
                text += f"  ok [{goal}]"
            else:
                text += f"  MISS [{goal}: {why}]"
                self.misses.append(f"{unit}/{label}  [{goal}: {why}]")
        print(text, flush=True)


def combine(results, pick):
    """One table of rows from the rounds of one build: each figure and limit picked over them."""
    f = min if pick == "min" else statistics.median
    first = results[0]["rows"]
    out = []
    for k, r in enumerate(first):
        if r[0] != "row":
            out.append(r)
            continue
        same = [g["rows"][k] for g in results if k < len(g["rows"]) and g["rows"][k][:2] == r[:2]]
        out.append(["row", r[1], f([s[2] for s in same]), f([s[3] for s in same]), r[4]])
    return out


def run_unit(report, unit, runners, rounds, pick):
    """runners: one function per build, () -> (result, error), the build under test first; the
    builds take turns round by round. Prints the unit's rows; a build whose child fails is
    reported and left out of the later rounds."""
    got = [[] for _ in runners]
    failed = [False] * len(runners)
    names = ["after"] + report.names
    for _ in range(rounds):
        for i, fn in enumerate(runners):
            if failed[i]:
                continue
            res, err = fn()
            if err:
                which = "" if i == 0 else f" ({names[i]})"
                print(f"  FAILED {unit}{which}:\n" + "\n".join("    " + s for s in err.splitlines()[-30:]), flush=True)
                report.failures.append(unit + which)
                failed[i] = True
                continue
            got[i].append(res)
    if failed[0] or not got[0][0]["rows"]:
        return
    print(f"{unit}", flush=True)
    tables = [combine(g, pick) if g else [] for g in got]
    workers = got[0][0]["workers"]
    nan = float("nan")
    for k, r in enumerate(tables[0]):
        if r[0] in ("note", "text"):
            print(f"  {r[1]}")
            continue
        figures = [(r[2], r[3])]
        for t in tables[1:]:
            m = t[k] if k < len(t) and t[k][:2] == r[:2] else None
            figures.append((m[2], m[3]) if m else (nan, nan))
        report.line(unit, r[1], figures, r[4], workers)


def find_cpp(build):
    for p in (os.path.join(build, "kel_bench"), build.rstrip("/") + "-bench/kel_bench"):
        if os.path.isfile(p) and os.access(p, os.X_OK):
            return p
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("-k", action="append", nargs="+", metavar="PATTERN", help="select by substring (any matches)")
    ap.add_argument("--list", action="store_true", help="list the units and their cases, and the C++ cases")
    ap.add_argument("--build", help="the build under test (default: the first folder of PYTHONPATH)")
    ap.add_argument("--before", metavar="BUILD", help="a second build, timed beside the first in turns")
    ap.add_argument("--rounds", type=int, help="rounds per unit (default: as each benchmark declares)")
    ap.add_argument("--quick", action="store_true", help="one round, one repetition, few calls: proves it runs")
    ap.add_argument("--cpp", metavar="BIN", help="kel_bench of the build under test")
    ap.add_argument("--cpp-before", metavar="BIN", help="kel_bench of the build before")
    ap.add_argument("--no-cpp", action="store_true", help="no C++ cases")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    ap.add_argument("--child-list", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    args.k = [p for group in args.k for p in group] if args.k else []
    if args.child or args.child_list:
        try:
            child(args)
        except Exception:
            traceback.print_exc()
            sys.exit(1)
        return

    after = os.path.abspath(args.build or (os.environ.get("PYTHONPATH") or "build").split(os.pathsep)[0])
    before = os.path.abspath(args.before) if args.before else None
    cpp = cpp_before = None
    if not args.no_cpp:
        cpp = args.cpp or find_cpp(after)
        if before:
            cpp_before = args.cpp_before or find_cpp(before)
    quick = ["--quick"] if args.quick else []
    kargs = [a for p in args.k for a in ("-k", p)]

    listing, err = run_child(after, ["--child-list"] + quick)
    if err:
        sys.exit(f"{after}: the suite does not load:\n{err}")
    def chosen(name):
        return not args.k or any(p in name for p in args.k)

    # by area, in declaration order within one (an area may import another's helpers)
    listing.sort(key=lambda u: u["unit"].split("/")[0])
    units = [u for u in listing if any(chosen(f"{u['unit']}/{c}") for c in u["cases"])]
    cpp_cases, cpp_failed = [], None
    if cpp:
        try:
            cpp_cases = [c for c in cpp_list(cpp) if chosen(c)]
        except (OSError, RuntimeError) as e:
            cpp_failed = f"{cpp}: {e}"

    if not units and not cpp_cases and not cpp_failed:
        sys.exit(f"no benchmark matches {' '.join(args.k)}")
    if args.list:
        for u in units:
            print(u["unit"])
            for c in u["cases"]:
                if chosen(f"{u['unit']}/{c}"):
                    print(f"    {c}")
        for c in cpp_cases:
            print(f"{c}  (C++)")
        return

    report = Report(["before"] if before else [])
    if cpp_failed:
        print(f"FAILED the C++ cases: {cpp_failed}")
        report.failures.append("kel_bench --list")
    print(f"after: {after}" + (f"   before: {before}" if before else ""))
    if cpp:
        print(f"C++ cases: {cpp}" + (f"   before: {cpp_before}" if cpp_before else
                                     "   (no kel_bench of the build before: one column)" if before else ""))
    if args.rounds or before:
        print(f"rounds: {args.rounds or 'as each benchmark declares, at least 3'}; each figure and limit the median "
              "(or the least, where the benchmark says so) of its rounds")
    for u in units:
        argv = ["--child", u["unit"]] + kargs + quick
        runners = [lambda b=b: run_child(b, argv, u["env"]) for b in [after] + ([before] if before else [])]
        # two builds take at least three turns each, so that one disturbed turn does not decide
        rounds = 1 if args.quick else (args.rounds or max(u["rounds"], 3 if before else 1))
        run_unit(report, u["unit"], runners, rounds, u["pick"])
    for c in cpp_cases:
        runners = [lambda b=b: cpp_run(b, c) for b in [cpp] + ([cpp_before] if cpp_before else [])]
        rounds = 1 if args.quick else (args.rounds or (5 if cpp_before else 1))
        run_unit(report, c, runners, rounds, "median")

    print()
    print(f"goals missed: {len(report.misses)}")
    for m in report.misses:
        print(f"  MISS {m}")
    if report.unknown:
        print(f"goal ids not in bench/goals.py: {len(report.unknown)}")
        for m in report.unknown:
            print(f"  {m}")
    if report.failures:
        print(f"FAILED: {len(report.failures)}")
        for f in report.failures:
            print(f"  {f}")
        sys.exit(1)


if __name__ == "__main__":
    main()
