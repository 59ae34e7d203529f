"""Run by `make test-sanitize` under LeakSanitizer: every target's calls, successful and
failing, a few thousand in all; a block of ours still unreachable at exit is reported.
Sizes past the memory are left out (the sanitizer ends the process on them)."""
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile  # noqa: E402

CALLS = int(os.environ.get("KEL_LEAK_CALLS", "25"))


def holdable(table):
    return [(label, make) for label, make in table if "2**" not in label and "10**" not in label]


hostile.PLAUSIBLE = holdable(hostile.PLAUSIBLE)
hostile.EVERYTHING = holdable(hostile.EVERYTHING)
hostile.SUBSCRIPT_KEYS = holdable(hostile.SUBSCRIPT_KEYS)
hostile.KIND_OF = {name: holdable(table) for name, table in hostile.KIND_OF.items()}

# The calls write files (junk.npy and others) into the working folder: keep them out of the tree.
scratch = tempfile.TemporaryDirectory()
os.chdir(scratch.name)

total = 0
for target in hostile.targets():
    for i in range(CALLS):
        rng = random.Random(f"leaks:{target}:{i}")
        try:
            desc, thunk = hostile.make_call(target, rng, hostile.Ctx())
            thunk()
        except BaseException as e:  # noqa: BLE001 - failure paths are wanted too
            if hostile.is_fault(e):
                sys.exit(f"{target}: {type(e).__name__}: {e}")
        total += 1
print(f"leak run: {total} calls")
