"""The one pattern of the single loops: outside the per-target families and the vector sort, code
compiled for a wider target sits in a file that puts its versions in a `targets::Single` table,
no call site tests the level itself, and the page of the levels names every table."""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
SRC = ROOT / "src"

TARGETED = re.compile(r"__attribute__\(\(target\(|KEL_TARGET_BEGIN\(")
TABLE = re.compile(r"constexpr\s+targets::Single<\w+>\s+(k\w+)\s*=")
LEVEL_TEST = re.compile(r"level\(\)\s*(>=|<=|==|!=|>|<)")


def sources():
    return {p.relative_to(SRC).as_posix(): p.read_text(encoding="utf-8")
            for p in SRC.rglob("*") if p.suffix in {".hpp", ".cpp", ".inc"}}


def outside_families(files):
    """The files that are neither a family (its .inc, or the .cpp that compiles one) nor the
    vector sort nor the level machinery itself."""
    family_incs = {m for text in files.values() for m in re.findall(r'#define KEL_TARGET_FILE "([^"]+)"', text)}
    out = {}
    for rel, text in files.items():
        if rel in family_incs or "KEL_TARGET_FILE" in text or rel.startswith("sorting/vsort"):
            continue
        if rel in {"lib/core/targets.hpp", "lib/core/for_each_target.hpp"}:
            continue
        out[rel] = text
    return out


def test_every_targeted_source_file_outside_the_families_has_its_table():
    files = outside_families(sources())
    targeted = sorted(rel for rel, text in files.items() if rel.endswith(".cpp") and TARGETED.search(text))
    assert targeted, "no single loop found: the scan reads the wrong files"
    assert [rel for rel in targeted if not TABLE.search(files[rel])] == []


def test_a_header_holds_only_inline_helpers_for_a_wider_target():
    files = outside_families(sources())
    for rel, text in files.items():
        if not rel.endswith(".hpp"):
            continue
        for line in text.splitlines():
            if TARGETED.search(line):
                assert "always_inline" in line and "inline" in line, f"{rel}: {line.strip()}"


def test_no_call_site_tests_the_level():
    files = outside_families(sources())
    assert sorted(rel for rel, text in files.items() if LEVEL_TEST.search(text)) == []


def test_the_levels_page_names_every_table():
    page = (ROOT / "docs" / "levels.md").read_text(encoding="utf-8")
    tables = sorted({name for text in sources().values() for name in TABLE.findall(text)})
    assert len(tables) >= 8
    assert [name for name in tables if f"`{name}`" not in page and f"::{name}`" not in page] == []
