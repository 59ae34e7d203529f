"""Storage of results: freed blocks are reused, zero-valued results never see an earlier
result's values, and memory a user frees comes back."""
import os
import subprocess
import sys

import pytest

import kel_core as kc

# Results of 5 MiB, big enough to come from the cache of freed blocks.
SHAPE = (655360,)
N = SHAPE[0]


def dirty_cache(value):
    """Leaves freed blocks of SHAPE's class (and of its half and double) that held `value`."""
    for n in (N, N // 2, 2 * N):
        a = kc.full((n,), value)
        del a


def count_bits(a, sign):
    """Elements of a that are zero with the given sign bit (-1 when any element is not zero)."""
    if kc.count_nonzero(a) != 0:
        return -1
    negative = kc.count_nonzero(kc.signbit(a))
    return negative if sign else a.size - negative


@pytest.mark.parametrize("make", [
    lambda: kc.zeros(SHAPE),
    lambda: kc.empty(SHAPE),
    lambda: kc.zeros_like(kc.ones(SHAPE)),
    lambda: kc.empty_like(kc.ones(SHAPE)),
    lambda: kc.full(SHAPE, 0.0),
    lambda: kc.full_like(kc.ones(SHAPE), 0),
    lambda: kc.eye(1024, 640, 2000),
], ids=["zeros", "empty", "zeros_like", "empty_like", "full 0.0", "full_like 0", "eye off the matrix"])
def test_zero_valued_results_hold_plus_zero_after_reuse(make):
    dirty_cache(float("nan"))
    r = make()
    assert r.size == N
    assert count_bits(r, sign=False) == N


def test_full_with_minus_zero_writes_every_sign_bit():
    dirty_cache(0.0)
    assert count_bits(kc.full(SHAPE, -0.0), sign=True) == N


def test_eye_diagonal_on_fresh_zeros():
    dirty_cache(5.0)
    e = kc.eye(1024, 640, -3)
    assert kc.count_nonzero(e) == 640
    assert kc.sum(e, None, False).item() == 640.0
    assert (e.item(3, 0), e.item(642, 639), e.item(2, 0), e.item(3, 1)) == (1.0, 1.0, 0.0, 0.0)


# Zero-start results that are then written here and there reuse a cached block, cleared first:
# (result, its nonzero elements, their sum). 809^2 and 654401 elements share SHAPE's class.
WRITTEN_ACROSS = [
    (lambda: kc.eye(809), 809, 809.0),
    (lambda: kc.eye(809, 809, -5), 804, 804.0),
    (lambda: kc.diag(kc.arange(1.0, 810.0, 1.0), 0), 809, 809 * 810 / 2),
    (lambda: kc.bincount(kc.array([1600.0 * k for k in range(410)]), 0), 410, 410.0),
    (lambda: kc.histogram(kc.array([(k + 0.5) / 400 for k in range(400)]), 654481, None)[0], 400, 400.0),
]


@pytest.mark.parametrize("make, nonzero, total", WRITTEN_ACROSS,
                         ids=["eye", "eye below", "diag", "bincount", "histogram"])
def test_zero_start_results_written_across_hold_plus_zero_elsewhere(make, nonzero, total):
    dirty_cache(float("nan"))
    r = make()
    assert 4 << 20 < 8 * r.size <= 6 << 20
    assert kc.count_nonzero(r) == nonzero
    assert kc.count_nonzero(kc.signbit(r)) == 0
    assert kc.sum(r, None, False).item() == total


@pytest.mark.parametrize("draw", [
    lambda: kc.random.rand(N),
    lambda: kc.random.normal(0.0, 1.0, SHAPE),
    lambda: kc.random.Generator(7).standard_normal(SHAPE),
    lambda: kc.random.RandomState(7).random(N),
], ids=["rand", "normal", "Generator.standard_normal", "RandomState.random"])
def test_random_fills_do_not_depend_on_what_the_storage_held(draw):
    kc.random.seed(11)
    first = draw()
    dirty_cache(float("inf"))
    kc.random.seed(11)
    again = draw()
    assert kc.array_equal(first, again)
    assert kc.count_nonzero(kc.isinf(again)) == 0


RESIDENT = r"""
import os, re, sys
import kel_core as kc

def status(key):
    return int(re.search(key + r':\s+(\d+) kB', open('/proc/self/status').read()).group(1)) << 10

bound = min(os.sysconf('SC_PHYS_PAGES') * os.sysconf('SC_PAGE_SIZE') // 8, 4 << 30)
live = [kc.full((4 << 20,), 2.0) for _ in range(4)]  # 128 MiB kept alive throughout
kc.random.rand(10**6)  # both pools started: their threads' stacks count from here
kc.add(live[0], live[1])
base_rss, base_size = status('VmRSS'), status('VmSize')
made = 0
worst_rss = worst_size = 0

def made_and_dropped(r):
    global made, worst_rss, worst_size
    made += 8 * r.size
    del r
    worst_rss = max(worst_rss, status('VmRSS'))
    worst_size = max(worst_size, status('VmSize'))

# Zero results of 48 sizes from 160 KiB to 570 MB, spread over the classes, twice: more blocks
# than the bound holds below 28 GiB of memory. Their pages are never touched, so the address
# space shows what the cache holds.
sizes = [int(20000 * 1.19 ** k) for k in range(48)]
for n in sizes + sizes:
    made_and_dropped(kc.zeros((n,)))
# Written results of a few sizes, reusing their blocks, up to 10 GB in all.
k = 0
while made < int(sys.argv[1]):
    n = (10**6, 3 * 10**6, 10**7)[k % 3]
    made_and_dropped(kc.random.rand(n) if k % 4 == 0 else kc.full((n,), 1.5))
    k += 1
print(bound, base_rss, base_size, worst_rss, worst_size, status('VmRSS'), status('VmSize'), made)
"""


@pytest.mark.resident_size
def test_memory_after_10_gb_of_results_stays_within_the_bound_of_the_cache():
    out = subprocess.run([sys.executable, "-c", RESIDENT, str(10 * 10**9)], capture_output=True, text=True,
                         timeout=600)
    assert out.returncode == 0, out.stderr
    bound, base_rss, base_size, worst_rss, worst_size, end_rss, end_size, made = map(int, out.stdout.split())
    assert made >= 10 * 10**9
    slack = 64 << 20  # the interpreter's own growth and the page tables
    reserved = 256 << 20  # address space the C heap may reserve for a thread meanwhile
    # After each result is dropped: the live arrays (counted in the base) plus the cache. Zero
    # results never take a cached block, so without the bound the cache would hold 7 GB.
    assert worst_size - base_size <= bound + reserved, (worst_size - base_size, bound)
    assert end_size - base_size <= bound + reserved, (end_size - base_size, bound)
    # Written results reuse a block per size: resident growth is those blocks, not 10 GB.
    assert worst_rss - base_rss <= (8 * (10**6 + 3 * 10**6 + 10**7) * 5) // 4 + slack, worst_rss - base_rss
    assert end_rss - base_rss <= bound + slack



IDLE = r"""
import re, sys, time
import kel_core as kc

def rss():
    return int(re.search(r'VmRSS:\s+(\d+) kB', open('/proc/self/status').read()).group(1)) << 10

kc.random.rand(10**6)  # both pools started: their threads' stacks count from here
base = rss()
# Written results of 20 sizes from 160 KiB to 355 MB, each dropped at once, 10 GB in all.
sizes = [int(20000 * 1.5 ** k) for k in range(20)]
made = k = 0
while made < int(sys.argv[1]):
    n = sizes[k % len(sizes)]
    r = kc.full((n,), 1.5)
    made += 8 * n
    del r
    k += 1
end = rss()
time.sleep(3)  # no call at all
print(base, end, rss())
"""


@pytest.mark.resident_size
def test_process_of_varied_sizes_holds_little_when_idle():
    out = subprocess.run([sys.executable, "-c", IDLE, str(10 * 10**9)], capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr
    base, end, idle = map(int, out.stdout.split())
    # Sizes that each come once a round are no loop: their blocks went back as they were
    # released, beyond a little the cache keeps, and none is left for an idle while to return.
    assert end - base <= 64 << 20, (end - base, idle - base)
    assert idle - base <= 64 << 20, (end - base, idle - base)
