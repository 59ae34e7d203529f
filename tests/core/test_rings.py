"""The dependency rule of the source tree: a file includes only files of its own ring or of
rings inside it. Inner to outer: core (src/lib/core with the inner services, the pool's kernel
and the nested array writer), py, ndarray, arith, then the subsystems."""
import pathlib
import re

import pytest

SRC = pathlib.Path(__file__).resolve().parents[2] / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

RINGS = ["core", "py", "ndarray", "arith", "subsystems"]
# Files outside src/lib that belong to the core ring: built always, used by lib/core and lib/ndarray.
INNER_SERVICES = {"threadpool/pool.hpp", "threadpool/pool.cpp", "threadpool/global_pool.cpp",
                  "formatting/format_nested.hpp", "formatting/format_nested.cpp"}


def ring_of(rel):
    if rel.startswith("lib/core/") or rel in INNER_SERVICES:
        return 0
    for level, name in enumerate(("py", "ndarray", "arith"), start=1):
        if rel.startswith(f"lib/{name}/"):
            return level
    return 4


def violations(files):
    """files: {root-relative path: text}; the includes that reach an outer ring."""
    out = []
    for rel, text in sorted(files.items()):
        for inc in INCLUDE.findall(text):
            if ring_of(inc) > ring_of(rel):
                out.append(f"{rel} ({RINGS[ring_of(rel)]}) includes {inc} ({RINGS[ring_of(inc)]})")
    return out


def source_files():
    return {p.relative_to(SRC).as_posix(): p.read_text(encoding="utf-8")
            for p in SRC.rglob("*") if p.suffix in {".hpp", ".cpp", ".inc"}}


def test_no_file_includes_an_outer_ring():
    files = source_files()
    assert len(files) > 100
    assert violations(files) == []


def test_every_include_names_a_file_of_the_tree():
    files = source_files()
    missing = [f"{rel}: {inc}" for rel, text in files.items() for inc in INCLUDE.findall(text)
               if inc not in files and not (SRC / rel).parent.joinpath(inc).exists()]
    assert missing == []


@pytest.mark.parametrize("rel, inc, bad", [
    ("lib/core/simd_avx2.cpp", "lib/arith/arith.hpp", True),
    ("lib/core/elementwise.hpp", "mathematics/element.hpp", True),
    ("threadpool/pool.hpp", "lib/py/py.hpp", True),
    ("lib/py/module.cpp", "lib/ndarray/ndarray.hpp", True),
    ("lib/ndarray/ndarray_core.cpp", "lib/arith/arith.hpp", True),
    ("lib/core/elementwise.hpp", "threadpool/pool.hpp", False),
    ("lib/ndarray/ndarray_core.cpp", "formatting/format_nested.hpp", False),
    ("lib/arith/arith.cpp", "lib/py/py.hpp", False),
    ("sorting/sort.cpp", "lib/core/array.hpp", False),
    ("mathematics/element.hpp", "lib/core/rules.hpp", False),
])
def test_the_rule_itself(rel, inc, bad):
    assert bool(violations({rel: f'#include "{inc}"\n'})) == bad
