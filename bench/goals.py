"""The goals of the benchmarks: goal id -> (kind, bound, description).

A row names its goal id; the runner checks the row's figure (the build under test) against it
and prints ok or MISS. A miss is reported, not a failure: the machine is shared and noisy.

Kinds, each with its direction:
  MAX_RATIO     time / limit <= bound
  MIN_FRACTION  limit / time >= bound (a bandwidth as a fraction of the limit's)
  MAX_EXCESS    time - limit <= bound seconds (a call within so much of an empty one)
  MAX_SECONDS   time <= bound seconds (the limit is shown, not used)
  MIN_SPEEDUP   limit / time >= bound x workers (limit: the same call on one worker)
"""
MAX_RATIO = "max_ratio"
MIN_FRACTION = "min_fraction"
MAX_EXCESS = "max_excess"
MAX_SECONDS = "max_seconds"
MIN_SPEEDUP = "min_speedup"

US = 1e-6

GOALS = {
    # calls: the cost of a small call over an empty module call
    "binmath.call": (MAX_EXCESS, 1 * US, "two-operand math of 10^3 within 1 us of an empty module call"),
    "bitwise.call": (MAX_EXCESS, 1 * US, "bitwise_and / left_shift of 10^3 within 1 us of an empty module call"),
    "engine.call": (MAX_EXCESS, 1 * US, "add / multiply of 10^3 within 1 us of an empty module call"),
    "logic.call": (MAX_EXCESS, 1 * US, "logic, isclose, maximum of 10^3 within 1 us of an empty module call"),
    "operators.call": (MAX_EXCESS, 0.3 * US, "an operator of 10^3 at most 0.3 us slower than its module function"),
    "manipulation.call": (MAX_EXCESS, 1 * US, "shape manipulation of 10^3 within 1 us of an empty module call"),
    "manipulation.writers_call": (MAX_EXCESS, 1 * US,
                                  "in-place writers and selections of 10^3 within 1 us of an empty module call"),
    "indexing.getitem_multi": (MAX_EXCESS, 2 * US, "getitem_multi with an integer key within 2 us of an empty call"),
    "statistics.call": (MAX_EXCESS, 1 * US, "sum, mean, min, max of 10^3 within 1 us of an empty module call"),
    "statistics.analysis_call": (MAX_EXCESS, 3 * US,
                                 "histogram, bincount, digitize, median, percentile, cov of 10^3 within a few "
                                 "(3) us of an empty module call"),
    "linalg.call": (MAX_EXCESS, 1 * US, "matmul, dot, det, inv of 2x2 and 3x3 within 1 us of an empty module call"),
    "random.call": (MAX_EXCESS, 1 * US, "rand(), rand(10), randn(), uniform(size=10) within 1 us of an empty call"),

    # bandwidth as a fraction of a plain copy of the same traffic
    "binmath.bandwidth": (MIN_FRACTION, 0.70,
                          "fmax, copysign, ldexp at 10^7 and 10^8: at least 0.70 of a plain copy into fresh memory"),
    "bitwise.bandwidth": (MIN_FRACTION, 0.70,
                          "bitwise_and, left_shift from 10^7: at least 0.70 of a plain copy into fresh memory"),
    "manipulation.block": (MIN_FRACTION, 0.70,
                           "block paths (axis-0 join, reshape, dense transpose, flip, roll) from 10^6: at least "
                           "70% of a memcpy into touched memory"),
    "manipulation.gather": (MIN_FRACTION, 0.30,
                            "gathers (last-axis join, transposed flatten, rot90) from 10^6: at least 30% of a "
                            "memcpy into touched memory"),

    # ratios to a limit timed in the same run
    # The items are objects of the interpreter's allocator, five times a float's size: a burst of
    # them pays its fresh pages as the same objects made one at a time do.
    "calls.iteration": (MAX_RATIO, 1.0, "list(a) of 10^6 (0-d items) no slower than one k.array(x) per item"),
    "operators.large": (MAX_RATIO, 1.05, "an operator from 10^6 within 5% of its module function"),
    "round.plain": (MAX_RATIO, 1.2, "round of 10^7 without ndigits within 1.2x of the reused copy"),
    "storage.concatenate_16mb": (MAX_RATIO, 1.3, "concatenate to 16 MB within 1.3x of the reused copy"),
    "storage.one_pass": (MAX_RATIO, 1.2, "copy, astype, clip and round of 10^7 within 1.2x of the reused copy"),
    "storage.first_call": (MAX_RATIO, 2.0, "the first call in a fresh process within 2x of the hundredth"),
    "storage.complex": (MAX_RATIO, 1.5, "complex add and multiply of 10^6 within 1.5x of the real add of 2x10^6"),
    "storage.searchsorted": (MAX_RATIO, 2.0, "searchsorted of one number in 10^7 within 2x of the same in 10^3"),
    "storage.zero_start": (MAX_RATIO, 1.0, "eye, diag and zeros written one row in fifty within a copy of their bytes"),
    "buffer.export": (MAX_RATIO, 2.0, "buffer export of 10^7 within 2x of memoryview of bytes (constant time)"),
    "buffer.f8": (MAX_RATIO, 1.3, "bytes_to_floats, from_buffer_typed and array_interface of <f8 within 1.3x of a "
                                  "plain copy"),
    "buffer.kinds": (MAX_RATIO, 2.0, "from_buffer_typed and array_interface of other kinds within 2x of a plain "
                                     "copy of the output's size"),
    "io.npy_large": (MAX_RATIO, 1.3, "save_npy / load_npy of 10^7 values within 1.3x of plain file IO"),
    "io.npy_small": (MAX_RATIO, 2.0, "save_npy / load_npy of 10^3 values within 2x of plain file IO"),
    "io.npz": (MAX_RATIO, 1.3, "savez_npz / load_npz of 10^7 values within 1.3x of plain file IO and one crc32"),
    "io.npy_transposed": (MAX_RATIO, 1.05, "save_npy of a transposed 1000x1000 within 1.05x of a plain write"),

    # absolute times
    "convert.first_complex": (MAX_SECONDS, 0.119, "the first array of 10^6 complex in a fresh process in 119 ms"),
    "statistics.cov": (MAX_SECONDS, 2.5e-3, "cov of 100 x 10^4 in 2.5 ms or less (a gain of 4.5x over the "
                                            "build before it was written against)"),
    "formatting.str": (MAX_SECONDS, 100e-9, "str() of a 1000x1000 array under 100 ns per element"),

    # pool speed-ups against one worker
    "elementwise.speedup": (MIN_SPEEDUP, 0.7, "expensive unary functions on all workers: speed-up >= 0.7 x workers"),
    "statistics.speedup": (MIN_SPEEDUP, 0.6, "var, std, prod along either axis: speed-up >= 0.6 x workers"),
    "linalg.stacked_inv": (MIN_SPEEDUP, 0.6, "stacked inverse of 10^6 2x2: speed-up >= 0.6 x workers"),
    "sorting.speedup": (MIN_SPEEDUP, 0.6, "sort / argsort of 1000x10000 along the last axis: speed-up >= 0.6 x "
                                          "workers"),

    # ---- the C++ cases (kel_bench) --------------------------------------------------------
    # The goal ids that kel_bench prints in its rows, with their bounds and descriptions.
    # Every one is a time against a limit in seconds, the figure's ratio to it at most the bound.
    "math.binary_single": (MAX_RATIO, 1.10, 'hypot/arctan2/ldexp/gcd on the calling thread within 10% of '
                           'a plain loop of the library function'),
    "math.binary_pooled": (MAX_RATIO, 1.43, "the same on all workers vs the plain loop's time / workers "
                           '(speed >= 0.7 x workers x loop)'),
    "bitwise.plain": (MAX_RATIO, 1.20, 'bitwise_not/count, packbits, unpackbits 1e7 within 20% of a plain loop'),
    "elementwise.widest_copy": (MAX_RATIO, 1.10, 'sqrt/abs/floor/add 1e7, one worker, widest table, within '
                                '10% of a copy of the same bytes'),
    "indexing.advanced_single": (MAX_RATIO, 1.50, 'index-array gather on one worker vs out[i] = src[idx[i]]'),
    "indexing.advanced_pooled": (MAX_RATIO, 1.67, 'gather of 1e7 positions on all workers vs one worker / '
                                 'workers (>= 0.6 x workers faster)'),
    "indexing.basic_memcpy": (MAX_RATIO, 1.67, 'basic two-slice key on 4000x4000 at >= 60% of memcpy speed'),
    "indexing.mask_subscript": (MAX_RATIO, 1.50, "a[mask] within 1.5x of getitem_multi with the same mask plus "
                                "a copy of a; a first-axis mask within 1.5x of a gather and a copy of its length"),
    "io.text": (MAX_RATIO, 1.50, 'save_text/load_text 1e6 values within 1.5x of plain to_chars/from_chars loops'),
    "linalg.dgemm": (MAX_RATIO, 1.05, 'matmul/inner within 5% of cblas_dgemm into a kept buffer'),
    "manipulation.copyto_memcpy": (MAX_RATIO, 1.43, 'copyto same shape at 1e7 at >= 70% of memcpy speed'),
    "manipulation.plain": (MAX_RATIO, 1.50, 'copyto broadcast row, putmask, take_along_axis, compress at '
                           '1e7 within 1.5x of plain loops'),
    "random.generator_plain": (MAX_RATIO, 1.30, 'Generator integers/picks/permutation 1e7 within 1.3x of '
                               'plain loops'),
    "searching.where_single": (MAX_RATIO, 1.20, 'where on one worker within 1.2x of a plain select loop'),
    "searching.where_pooled_copy": (MAX_RATIO, 1.43, 'where 1e7 on all workers at >= 70% of a pooled copy of the '
                                    'same bytes'),
    "searching.masked_select_ms": (MAX_RATIO, 1.00, 'masked_select 1e6 (blocks 1, 64) below 1 ms (fixed limit)'),
    "searching.masked_select_memcpy": (MAX_RATIO, 2.00, 'masked_select block 64 at >= 50% of a memcpy of the '
                                       'selected bytes'),
    "searching.plain": (MAX_RATIO, 1.50, 'count_nonzero/flatnonzero/take/put 1e6 within 1.5x of plain loops'),
    "pool.back_to_back": (MAX_RATIO, 1.00, 'an empty parallel loop over 32 items, back to back, median at most '
                          '2 us (fixed limit)'),
    "sorting.sort_std": (MAX_RATIO, 0.12, '1-D sort, one worker, from 1e5: <= 0.12x std::sort'),
    "sorting.argsort_sort": (MAX_RATIO, 2.00, 'argsort, one worker, from 1e5: <= 2x our sort'),
    "sorting.unique_sort": (MAX_RATIO, 1.30, 'unique, one worker, from 1e5: <= 1.3x our sort'),
    "sorting.one_list_sort": (MAX_RATIO, 1.25, 'sort of 1e7 on all workers no slower than on one: one list stays on the calling thread'),
    "sorting.stable": (MAX_RATIO, 1.20, 'sort routines, unique and isin within 1.2x of std::stable_sort'),
    "statistics.whole_read": (MAX_RATIO, 1.18, 'whole-array sum/mean/min/max (and .T) from 1e7 at >= 0.85 '
                              'of one plain read pass'),
    "statistics.pooled_speedup": (MAX_RATIO, 1.67, 'nansum/digitize on all workers vs one worker / workers (>= '
                                  '0.6 x workers)'),
    "statistics.digitize": (MAX_RATIO, 1.20, 'single-thread digitize within 1.2x of a std::upper_bound loop'),
    "statistics.order_sort": (MAX_RATIO, 1.10, 'median/percentile within 1.1x of copy + sort_f64_ascending'),
    "statistics.plain": (MAX_RATIO, 1.20, 'histogram, bincount, cov within 1.2x of plain loops of the same formulas'),
    # ---- end of the C++ cases ------------------------------------------------------------
}


# ---- the sorting family on input shapes (bench/suite/sorting_shapes.py) ----------------------
# Each cell is a function's time on one input shape against the same function on uniform random
# input of the same length, timed in turns in the same run. A cell with a target of its own has
# the id shapes.<function>.<shape>; every other cell is held to shapes.any (3x; argpartition's to
# shapes.argpartition, 15x), and a NaN shape to shapes.nan: its input is the random one with
# NaNs written over it, so its ratio is also the one to the same input without NaN.
SHAPE_TARGETS = {  # function: {shape: time / random at most}
    "sort": {"all equal": 0.10, "two values": 0.18, "one NaN": 1.2, "1% NaN": 1.2},
    "ndarray.sort": {"all equal": 0.10, "two values": 0.18, "one NaN": 1.2, "1% NaN": 1.2},
    "sort rows": {"one NaN": 1.5, "1% NaN": 1.5},
    "argsort": {"sorted": 0.45, "two values": 0.24, "one NaN": 1.5, "1% NaN": 1.5},
    "unique": {"all equal": 0.17, "16 distinct": 0.42},
    "unique counts": {**{s: 0.5 for s in ("reversed", "rising-falling", "runs of 1000", "nearly sorted",
                                           "10% zeros +-", "few infs", "one NaN", "1% NaN")},
                      "all equal": 0.07, "two values": 0.10, "16 distinct": 0.16},
    "sort_complex": {"one NaN": 1.5, "1% NaN": 1.5},
    "lexsort": {"one NaN": 1.5, "1% NaN": 1.5},
    "median": {"reversed": 0.5, "nearly sorted": 0.85, "one NaN": 1.5, "1% NaN": 1.5},
    "percentile": {"reversed": 0.5, "nearly sorted": 0.85, "one NaN": 1.5, "1% NaN": 1.5},
    "partition": {"rising-falling": 1.1, "runs of 1000": 1.3},
    "argpartition": {s: 1.5 for s in ("all equal", "two values", "16 distinct", "one NaN", "1% NaN")},
    "searchsorted": {"sorted": 0.54, "runs of 1000": 0.39},
    "union1d": {"16 distinct": 0.32},
    "intersect1d": {"16 distinct": 0.22, "all equal": 0.08},
    "bincount": {"sorted": 2.0, "reversed": 2.0, "rising-falling": 2.0, "all equal": 1.7},
}
SHAPE_NAN = ("one NaN", "1% NaN")
GOALS["shapes.any"] = (MAX_RATIO, 3.0, "a sorting-family function on any input shape within 3x of random input")
GOALS["shapes.argpartition"] = (MAX_RATIO, 15.0, "argpartition on any input shape within 15x of random input")
GOALS["shapes.nan"] = (MAX_RATIO, 1.5, "a sorting-family function on a NaN shape within 1.5x of the same input "
                                       "without NaN")
for _f, _cells in SHAPE_TARGETS.items():
    for _s, _b in _cells.items():
        GOALS[f"shapes.{_f}.{_s}"] = (MAX_RATIO, _b, f"{_f} of '{_s}' within {_b:g}x of random input")


def shape_goal(function, shape):
    """The goal id of one cell of the shapes unit."""
    if shape in SHAPE_TARGETS.get(function, {}):
        return f"shapes.{function}.{shape}"
    if shape in SHAPE_NAN:
        return "shapes.nan"
    return "shapes.argpartition" if function == "argpartition" else "shapes.any"

def seconds(t):
    for unit, scale in (("ns", 1e-9), ("us", 1e-6), ("ms", 1e-3)):
        if abs(t) < 999.5 * scale:
            return f"{t / scale:.3g} {unit}"
    return f"{t:.3g} s"


def check(goal_id, t, limit, workers):
    """(passed, text) of a figure against its goal; passed is None for an unknown goal id."""
    if goal_id not in GOALS:
        return None, f"goal {goal_id}?"
    kind, bound, _ = GOALS[goal_id]
    if kind == MAX_RATIO:
        return t / limit <= bound, f"ratio {t / limit:.3f}, <= {bound:g}"
    if kind == MIN_FRACTION:
        return limit / t >= bound, f"limit/time {limit / t:.3f}, >= {bound:g}"
    if kind == MAX_EXCESS:
        return t - limit <= bound, f"+{seconds(t - limit)}, <= {seconds(bound)}"
    if kind == MAX_SECONDS:
        return t <= bound, f"{seconds(t)}, <= {seconds(bound)}"
    if kind == MIN_SPEEDUP:
        return limit / t >= bound * workers, f"speed-up {limit / t:.2f}, >= {bound:g} x {workers}"
    raise ValueError(f"goal {goal_id}: unknown kind {kind}")
