"""Hostile calls: the targets of the module (found at run time, so new functions join by
themselves), a table of hostile values, and the child process that makes the calls.

Run as a script, `hostile.py TARGET SEED START COUNT` makes calls START..COUNT-1 of TARGET and
prints, line by line:
    CALL i <description>     before call i (the parent's watchdog names the last one)
    BAD i <description> -> <exception>    a SystemError or InternalError
    DONE n
Call i depends only on (SEED, TARGET, i), so a run can be resumed after any call.
"""
import functools
import inspect
import math
import operator
import os
import pickle
import random
import sys
import tempfile

import kel_core as kc

SANITIZED = bool(os.environ.get("KEL_SANITIZED"))
# Without the sanitizer the child caps its address space, so that sizes past the memory but
# below the element limit are refused at once instead of being handed out lazily.
CAPPED = not SANITIZED
CAP_SLACK = 8 << 30

# ---- targets ------------------------------------------------------------------------------

SKIPPED_DUNDERS = {"__new__", "__init__", "__doc__", "__module__", "__dict__", "__weakref__",
                   "__init_subclass__", "__subclasshook__", "__class_getitem__"}

OPERATOR_TARGETS = ["operators", "subscripts", "protocols"]


def submodules():
    return [(name, getattr(kc, name)) for name in ("random", "linalg")
            if type(getattr(kc, name, None)) is type(kc)]


@functools.cache
def classes():
    """Every class reachable from the module: in __all__, in the submodules, and the types of
    objects the module hands out (flags, iterators)."""
    seen = {}
    for name in kc.__all__:
        obj = getattr(kc, name, None)
        if isinstance(obj, type):
            seen[name] = obj
    for sub_name, sub in submodules():
        for name in dir(sub):
            obj = getattr(sub, name)
            if isinstance(obj, type) and not name.startswith("_"):
                seen[f"{sub_name}.{name}"] = obj
    sample = kc.zeros((2, 3))
    for made in (lambda: sample.flags, lambda: iter(sample)):
        try:
            t = type(made())
        except Exception:  # noqa: BLE001 - a class not built yet
            continue
        if t.__module__ in ("builtins", "kel_core") and t.__name__ not in seen:
            seen[t.__name__] = t
    return seen


def class_members(cls):
    methods, getters = [], []
    for name, member in vars(cls).items():
        if name in SKIPPED_DUNDERS:
            continue
        if type(member).__name__ == "getset_descriptor" or isinstance(member, property):
            getters.append(name)
        elif callable(member):
            methods.append(name)
    return methods, getters


def targets():
    out = []
    seen_functions = set()
    for name in kc.__all__:
        obj = getattr(kc, name, None)
        if callable(obj) and not isinstance(obj, type) and name not in seen_functions:
            seen_functions.add(name)
            out.append(f"kel_core.{name}")
    for sub_name, sub in submodules():
        for name in dir(sub):
            obj = getattr(sub, name)
            if callable(obj) and not isinstance(obj, type) and not name.startswith("_"):
                out.append(f"{sub_name}.{name}")
    for cls_name, cls in classes().items():
        out.append(f"{cls_name}()")
        methods, getters = class_members(cls)
        out += [f"{cls_name}.{m}" for m in methods]
        if getters:
            out.append(f"{cls_name}.<getters>")
    return out + OPERATOR_TARGETS


def resolve(target):
    """The callable behind a function target, or (class, member) for the others."""
    head, _, rest = target.partition(".")
    if head == "kel_core":
        return getattr(kc, rest)
    subs = dict(submodules())
    if head in subs and not target.endswith("()") and "." not in rest:
        return getattr(subs[head], rest)
    return None


def find_class(label):
    return classes()[label]


# ---- hostile values -----------------------------------------------------------------------

NAN, INF = float("nan"), float("inf")


class Ctx:
    """Objects made for one call; hostile objects reach them from inside a conversion."""

    def __init__(self):
        self.arrays = []
        self.lists = []


class Raises:
    def __init__(self, what):
        self.what = what

    def _boom(self, *a):
        raise self.what("hostile")

    __float__ = __index__ = __int__ = __complex__ = __len__ = __iter__ = __bool__ = _boom
    __getitem__ = __eq__ = __lt__ = __hash__ = __array_interface__ = _boom


class Wrong:
    """Dunders answering with objects of the wrong type."""

    def __float__(self):
        return "1.0"

    def __index__(self):
        return 1.5

    def __complex__(self):
        return 3

    def __len__(self):
        return -1


class HugeIndex:
    def __index__(self):
        return 2**64 + 3

    def __float__(self):
        return 1e308 * 10


class Mutator:
    """Converts to a number, but first writes, resizes and empties whatever the call was handed."""

    def __init__(self, ctx):
        self.ctx = ctx

    def _touch(self):
        for a in self.ctx.arrays:
            for f in (lambda: a.fill(7.0), lambda: a.resize((1,)), lambda: a.__setitem__(0, 1.0)):
                try:
                    f()
                except Exception:  # noqa: BLE001 - "Already borrowed" and the like
                    pass
        for lst in self.ctx.lists:
            lst.clear()

    def __float__(self):
        self._touch()
        return 1.0

    def __index__(self):
        self._touch()
        return 1

    def __len__(self):
        self._touch()
        return 2

    def __iter__(self):
        self._touch()
        return iter([1.0, 2.0])

    def __getitem__(self, i):
        self._touch()
        if i >= 2:
            raise IndexError(i)
        return 1.0


class GrowingList(list):
    """A list that grows while it is read."""

    def __len__(self):
        self.append(1.0)
        return list.__len__(self)


class IntSub(int):
    pass


class FloatSub(float):
    pass


class StrSub(str):
    pass


def _self_list():
    x = [1.0, 2.0]
    x.append(x)
    return x


def _deep(depth):
    x = [1.0]
    for _ in range(depth):
        x = [x]
    return x


def _junk_file():
    if not os.path.exists("junk.npy"):
        # Children share the folder: the file appears whole or not at all.
        part = f"junk.npy.{os.getpid()}"
        with open(part, "wb") as f:
            f.write(b"\x93NUMPY\x01\x00\x10\x00{'descr': '<f8', 'fortran_order': False, 'shape': (99999999999,)}")
            f.write(bytes(range(256)))
        os.replace(part, "junk.npy")
    return "junk.npy"


def _arr(ctx, make):
    a = make()
    ctx.arrays.append(a)
    return a


def array_values():
    """Arrays of every kind of layout and content: (label, factory(ctx))."""
    def A(label, make):
        return (label, lambda ctx: _arr(ctx, make))
    return [
        A("zeros((0,))", lambda: kc.zeros((0,))),
        A("array([1,2,3])", lambda: kc.array([1.0, 2.0, 3.0])),
        A("array([[1,2,3],[4,5,6]])", lambda: kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])),
        A("array([[1,2,3],[4,5,6]]).T", lambda: kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]).T),
        A("array(2.5)", lambda: kc.array(2.5)),
        A("array([1+2j,3-1j,0j])", lambda: kc.array([1 + 2j, 3 - 1j, 0j])),
        A("array([[1j,2],[3,4j]])", lambda: kc.array([[1j, 2], [3, 4j]])),
        A("array([nan,inf,-inf,-0.0,5e-324])", lambda: kc.array([NAN, INF, -INF, -0.0, 5e-324])),
        A("array([1e19,-1e300,2**53+1,0.5,-2.5])", lambda: kc.array([1e19, -1e300, 2.0**53 + 1, 0.5, -2.5])),
        A("zeros((2,0))", lambda: kc.zeros((2, 0))),
        A("zeros((1,0,3))", lambda: kc.zeros((1, 0, 3))),
        A("zeros((1,)*32)", lambda: kc.zeros((1,) * 32)),
        A("ones((4,4))", lambda: kc.ones((4, 4))),
        A("eye(3)", lambda: kc.eye(3)),
        A("ones((3,1))", lambda: kc.ones((3, 1))),
        A("arange(24).reshape((2,3,4)).T", lambda: kc.array([[[float(i + 4 * j + 12 * k) for i in range(4)]
                                                            for j in range(3)] for k in range(2)]).T),
        A("array([0,1,0,1])", lambda: kc.array([0.0, 1.0, 0.0, 1.0])),
        A("array([3,-1,2,2**62])", lambda: kc.array([3.0, -1.0, 2.0, 2.0**62])),
        A("array([[nan,1],[1,nan]])", lambda: kc.array([[NAN, 1.0], [1.0, NAN]])),
    ]


def plain(label, value):
    return (label, lambda ctx: value)


SMALL_INTS = [plain(repr(v), v) for v in (0, 1, -1, 2, 3, 7)]
MODERATE_INTS = [plain("1000", 1000), plain("65537", 65537)]
# Sizes beyond any memory yet below the element limit: refused storage, so only where the
# child caps its address space (the sanitizer would end the process on such a request).
MID_HUGE_INTS = [plain(repr(v), v) for v in (2**31, 2**32 + 1, 2**40, 2**53 + 1)]
HUGE_INTS = [plain(s, v) for s, v in (("2**62", 2**62), ("2**63-1", 2**63 - 1), ("2**63", 2**63),
                                      ("2**64+1", 2**64 + 1), ("-2**63", -(2**63)),
                                      ("-2**63-1", -(2**63) - 1), ("10**100", 10**100),
                                      ("-10**100", -(10**100)))]
FLOATS = [plain(repr(v), v) for v in (0.0, -0.0, 0.5, -2.5, 1.0, 1e308, -1e308, 5e-324, NAN, INF, -INF,
                                      1e18, 2.0**63, -(2.0**63), 1e-300)]
COMPLEXES = [plain(repr(v), v) for v in (1j, complex(NAN, 1.0), complex(INF, -INF), 2 - 3j)]
STRINGS = [plain(repr(v), v) for v in ("", "a", "float64", "complex128", "<f8", "<i4", "|b1", ">c16", "C", "F",
                                       "K", "A", "left", "right", "ij", "xy", "raise", "clip", "wrap",
                                       "fro", "nuc", "inf", "linear", "mean", "full", "valid", "same",
                                       "reduced", "complete", "r", "L", "U", "\x00", "é", "x.npy", ".",
                                       "no/such/dir/x.npy", "%s%n")]
LISTS = [
    plain("[]", []), plain("[[]]", [[]]), plain("[1,2,3]", [1, 2, 3]), plain("[[1,2],[3,4]]", [[1, 2], [3, 4]]),
    plain("[[1,2],[3]]", [[1, 2], [3]]), plain("[1,'a']", [1, "a"]), plain("[nan,inf]", [NAN, INF]),
    plain("[[[]]]", [[[]]]), plain("[2**64]", [2**64]), plain("[1j,2]", [1j, 2]), plain("[None]", [None]),
    plain("[0,1,1,0]", [0, 1, 1, 0]), plain("[-1]", [-1]), plain("[2**62,2**62]", [2**62, 2**62]),
    plain("[True,False]", [True, False]), plain("[1.5,2.5]", [1.5, 2.5]), plain("[0]", [0]),
    ("[ndarray,ndarray]", lambda ctx: [_arr(ctx, lambda: kc.ones((2,))), _arr(ctx, lambda: kc.zeros((2,)))]),
    ("[ndarray(2,3),ndarray(3,)]", lambda ctx: [_arr(ctx, lambda: kc.ones((2, 3))), _arr(ctx, lambda: kc.ones(3))]),
    ("self-containing list", lambda ctx: _self_list()),
    ("list nested 10000 deep", lambda ctx: _deep(10000)),
    ("GrowingList([1,2])", lambda ctx: GrowingList([1.0, 2.0])),
    ("[Mutator,Mutator]", lambda ctx: [Mutator(ctx), Mutator(ctx)]),
    ("[Raises(ValueError)]", lambda ctx: [Raises(ValueError)]),
]
SHAPES = [plain(repr(v), v) for v in ((), (2,), (0,), (-1,), (2, 3), (3, 2), (2, -1), (-1, -1), (1,) * 33,
                                      (1,) * 64, (0, 2**62), (2**62, 2**62),
                                      (2**63,), (3.0,), ("a",), (None,), ((1,),), (4, 0, 2**62))]
OTHERS = [
    plain("None", None), plain("True", True), plain("False", False), plain("{}", {}), plain("{'a':1}", {"a": 1}),
    plain("set()", set()), plain("range(3)", range(3)), plain("range(2**62)", range(2**62)),
    plain("slice(None)", slice(None)), plain("slice(None,None,-1)", slice(None, None, -1)),
    plain("slice(0,2**63,2**62)", slice(0, 2**63, 2**62)), plain("slice(None,None,0)", slice(None, None, 0)),
    plain("Ellipsis", Ellipsis), plain("object()", object()), plain("int", int), plain("len", len),
    plain("b''", b""), plain("bytes(8)", bytes(8)), plain("bytes(7)", bytes(7)),
    ("bytearray(16)", lambda ctx: bytearray(16)), plain("memoryview(b'abc')", memoryview(b"abc")),
    ("iter([1,2])", lambda ctx: iter([1.0, 2.0])),
    ("Raises(ValueError)", lambda ctx: Raises(ValueError)), ("Raises(MemoryError)", lambda ctx: Raises(MemoryError)),
    ("Raises(RecursionError)", lambda ctx: Raises(RecursionError)), ("Wrong()", lambda ctx: Wrong()),
    ("HugeIndex()", lambda ctx: HugeIndex()), ("Mutator()", lambda ctx: Mutator(ctx)),
    plain("IntSub(3)", IntSub(3)), plain("FloatSub(nan)", FloatSub(NAN)), plain("StrSub('C')", StrSub("C")),
    ("junk.npy", lambda ctx: _junk_file()),
    ("ndarray_iter", lambda ctx: iter(_arr(ctx, lambda: kc.ones((2, 2))))),
    ("ones(3).flags", lambda ctx: kc.ones(3).flags),
]


def pool_values():
    ints = SMALL_INTS + HUGE_INTS + ([] if SANITIZED else MODERATE_INTS)
    shapes = SHAPES
    if CAPPED:
        ints = ints + MID_HUGE_INTS
        shapes = shapes + [plain("(2**31,2**31,2**31)", (2**31,) * 3), plain("(2**31,)", (2**31,))]
    plausible = array_values() + SMALL_INTS + [plain("None", None), plain("0.5", 0.5), plain("[1,2,3]", [1, 2, 3]),
                                               plain("(2,3)", (2, 3)), plain("True", True)]
    everything = array_values() + ints + FLOATS + COMPLEXES + STRINGS + LISTS + shapes + OTHERS
    return plausible, everything


PLAUSIBLE, EVERYTHING = pool_values()

SUBSCRIPT_KEYS = SMALL_INTS + HUGE_INTS + [
    plain("slice(None)", slice(None)), plain("slice(1,None)", slice(1, None)),
    plain("slice(None,None,-2)", slice(None, None, -2)), plain("slice(None,None,0)", slice(None, None, 0)),
    plain("slice(-2**63,2**63,2**62)", slice(-(2**63), 2**63, 2**62)), plain("slice(1.5)", slice(1.5)),
    plain("Ellipsis", Ellipsis), plain("None", None), plain("1.5", 1.5), plain("nan", NAN), plain("'a'", "a"),
    plain("[0,1]", [0, 1]), plain("[True,False]", [True, False]), plain("[]", []), plain("[-5]", [-5]),
    plain("[[0],[1]]", [[0], [1]]), ("HugeIndex()", lambda ctx: HugeIndex()), ("Mutator()", lambda ctx: Mutator(ctx)),
    ("Raises(IndexError)", lambda ctx: Raises(IndexError)),
] + array_values()


# ---- calls --------------------------------------------------------------------------------

def params_of(fn):
    try:
        sig = inspect.signature(fn)
    except (TypeError, ValueError):
        return None
    return [p for p in sig.parameters.values() if p.name not in ("self", "$self")
            and p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)]


def pick(rng, ctx, table=None):
    if table is None:
        table = PLAUSIBLE if rng.random() < 0.5 else EVERYTHING
    label, make = rng.choice(table)
    return label, make(ctx)


ARRAYS = array_values()
NUMBER_LISTS = [v for v in LISTS if v[0] in ("[]", "[1,2,3]", "[[1,2],[3,4]]", "[0,1,1,0]", "[1.5,2.5]", "[-1]")]
SMALL = SMALL_INTS + [plain("None", None)]
NUMBERS = SMALL_INTS + [plain(repr(v), v) for v in (0.5, -2.5, 1e-9, NAN)]
BOOLS = [plain("True", True), plain("False", False)]
SLICES = [v for v in OTHERS if v[0].startswith("slice")]
TEXTS = STRINGS + [plain("None", None)]
# The kind of value a parameter takes, judged by its name: most calls get sensible values for
# all but a few parameters, so they pass the argument checks and reach the kernels.
BY_NAME = [
    (("a", "x", "x1", "x2", "b", "v", "ar1", "ar2", "data", "m", "xp", "fp", "p", "a1", "a2", "y", "element",
      "test", "condition", "indices", "mask", "values", "weights", "other", "arr", "keys", "key"), ARRAYS * 4 + NUMBER_LISTS),
    (("arrays", "condlist", "choicelist", "args", "block"), [v for v in LISTS if v[0].startswith("[nd")] + NUMBER_LISTS),
    (("axis", "axis1", "axis2", "source", "destination", "k", "n", "kth", "shift", "offset", "num", "ndigits",
      "number", "padding", "num_threads", "base", "deg", "decimals", "bins", "minlength", "ddof"), SMALL),
    (("shape", "size", "new_shape", "axes", "reps", "shape_param"), SHAPES[:8] + SMALL_INTS + [plain("None", None)]),
    (("mode", "side", "order", "kind", "indexing", "dtype", "method", "norm"), TEXTS),
    (("return_index", "return_inverse", "return_counts", "endpoint", "sorted", "invert", "keepdims", "equal_nan"), BOOLS),
    (("py_slice",), SLICES),
]
KIND_OF = {name: table for names, table in BY_NAME for name in names}


def pick_for(rng, ctx, name, hostile):
    if hostile or name not in KIND_OF:
        return pick(rng, ctx, EVERYTHING if hostile else PLAUSIBLE)
    return pick(rng, ctx, KIND_OF[name] if rng.random() < 0.85 else NUMBERS + ARRAYS)


def arguments(rng, ctx, params):
    """Positional and keyword arguments for a callable with these parameters (None: unknown)."""
    if params is None:
        n_total, required, names = 4, 0, []
    else:
        names = [p.name for p in params]
        n_total = len(params)
        required = sum(1 for p in params if p.default is p.empty)
    count = rng.choice([required, n_total, rng.randint(required, n_total), rng.randint(0, n_total + 1)])
    # Either every argument is hostile, or all but one or two are sensible.
    all_hostile = rng.random() < 0.15
    spoiled = set(rng.sample(range(max(n_total, count)), min(max(n_total, count), rng.choice([0, 0, 1, 2]))))

    def value(i, name):
        return pick_for(rng, ctx, name, all_hostile or i in spoiled)

    args = [value(i, names[i] if i < len(names) else "") for i in range(count)]
    kwargs = {}
    if names and rng.random() < 0.35:
        for name in rng.sample(names, rng.randint(1, min(2, len(names)))):
            if names.index(name) >= count or rng.random() < 0.1:
                kwargs[name] = value(names.index(name), name)
    if rng.random() < 0.04:
        kwargs["bogus_keyword"] = pick(rng, ctx)
    return args, kwargs


def describe(name, args, kwargs):
    parts = [label for label, _ in args] + [f"{k}={label}" for k, (label, _) in kwargs.items()]
    return f"{name}({', '.join(parts)})"


def receiver(rng, ctx, cls):
    """An instance of cls made the way the module's users make one."""
    if cls is kc.ndarray:
        return pick(rng, ctx, array_values())
    if cls.__name__ == "ndarray_iter":
        label, a = pick(rng, ctx, array_values())
        return f"iter({label})", iter(a)
    if cls.__name__ == "ArrayFlags":
        label, a = pick(rng, ctx, array_values())
        return f"{label}.flags", a.flags
    seed = rng.choice([0, 1, 12345, 2**63 + 5])
    for made in ((f"{cls.__name__}({seed})", lambda: cls(seed)), (f"{cls.__name__}()", cls),
                 (f"{cls.__name__}(1)", lambda: cls(1))):
        try:
            return made[0], made[1]()
        except BaseException as e:  # noqa: BLE001 - try the next way of making one
            if is_fault(e):
                raise
            continue
    return f"{cls.__name__}", cls


BINARY_OPS = [("+", operator.add), ("-", operator.sub), ("*", operator.mul), ("/", operator.truediv),
              ("**", operator.pow), ("%", operator.mod), ("//", operator.floordiv), ("@", operator.matmul),
              ("&", operator.and_), ("|", operator.or_), ("^", operator.xor), ("<<", operator.lshift),
              ("==", operator.eq), ("!=", operator.ne), ("<", operator.lt), ("<=", operator.le),
              (">", operator.gt), (">=", operator.ge), ("+=", operator.iadd), ("*=", operator.imul),
              ("divmod", divmod)]
UNARY_OPS = [("-", operator.neg), ("+", operator.pos), ("abs", abs), ("~", operator.invert), ("round", round)]


def _key(rng, ctx):
    if rng.random() < 0.4:
        parts = [pick(rng, ctx, SUBSCRIPT_KEYS) for _ in range(rng.choice([0, 1, 2, 3, 33]))]
        return "(" + ", ".join(label for label, _ in parts) + ",)", tuple(v for _, v in parts)
    return pick(rng, ctx, SUBSCRIPT_KEYS)


def _protocol(name, fn):
    return name, fn


PROTOCOLS = [
    _protocol("len", len), _protocol("list(iter)", lambda a: list(iter(a))), _protocol("bool", bool),
    _protocol("int", int), _protocol("float", float), _protocol("complex", complex),
    _protocol("operator.index", operator.index), _protocol("hash", hash), _protocol("repr", repr),
    _protocol("str", str), _protocol("format", lambda a: format(a, "")), _protocol("reversed", lambda a: list(reversed(a))),
    _protocol("1.0 in", lambda a: 1.0 in a), _protocol("memoryview", lambda a: bytes(memoryview(a))),
    _protocol("pickle", lambda a: pickle.dumps(a)), _protocol("copy", lambda a: __import__("copy").copy(a)),
    _protocol("vars", vars), _protocol("dir", dir), _protocol("sorted", sorted), _protocol("sum", sum),
    _protocol("math.fsum", math.fsum),
]


def make_call(target, rng, ctx):
    """(description, thunk) for call of target drawn from rng."""
    if target == "operators":
        label, r = pick(rng, ctx, array_values())
        if rng.random() < 0.2:
            sym, op = rng.choice(UNARY_OPS)
            return f"{sym}({label})", lambda: op(r)
        sym, op = rng.choice(BINARY_OPS)
        olabel, other = pick(rng, ctx)
        if rng.random() < 0.5:
            return f"{olabel} {sym} {label}", lambda: op(other, r)
        return f"{label} {sym} {olabel}", lambda: op(r, other)
    if target == "subscripts":
        label, r = pick(rng, ctx, array_values())
        klabel, key = _key(rng, ctx)
        kind = rng.random()
        if kind < 0.5:
            return f"{label}[{klabel}]", lambda: r[key]
        if kind < 0.9:
            vlabel, value = pick(rng, ctx)
            return f"{label}[{klabel}] = {vlabel}", lambda: r.__setitem__(key, value)
        return f"del {label}[{klabel}]", lambda: r.__delitem__(key)
    if target == "protocols":
        label, r = pick(rng, ctx, array_values())
        name, fn = rng.choice(PROTOCOLS)
        return f"{name}({label})", lambda: fn(r)

    fn = resolve(target)
    if fn is not None:
        args, kwargs = arguments(rng, ctx, params_of(fn))
        return describe(target, args, kwargs), lambda: fn(*[v for _, v in args], **{k: v for k, (_, v) in kwargs.items()})

    cls_label, _, member = target.rpartition(".") if not target.endswith("()") else (target[:-2], "", "")
    cls = find_class(cls_label)
    if not member:
        args, kwargs = arguments(rng, ctx, params_of(cls))
        return describe(cls_label, args, kwargs), lambda: cls(*[v for _, v in args], **{k: v for k, (_, v) in kwargs.items()})
    if rng.random() < 0.05:
        rlabel, r = pick(rng, ctx, EVERYTHING)  # the wrong kind of self
    else:
        rlabel, r = receiver(rng, ctx, cls)
    if member == "<getters>":
        _, getters = class_members(cls)
        name = rng.choice(getters)
        if rng.random() < 0.3:
            vlabel, value = pick(rng, ctx)
            return f"{rlabel}.{name} = {vlabel}", lambda: setattr(r, name, value)
        return f"{rlabel}.{name}", lambda: vars(cls)[name].__get__(r, cls)
    unbound = vars(cls)[member]
    args, kwargs = arguments(rng, ctx, params_of(unbound))
    return (describe(f"{rlabel}.{member}", args, kwargs),
            lambda: unbound(r, *[v for _, v in args], **{k: v for k, (_, v) in kwargs.items()}))


def is_fault(exc):
    t = type(exc)
    if t.__name__ == "InternalError" and t.__module__ == "kel_core":
        # Under the cap a pool may find no room for its threads' stacks: the designed answer.
        return not (CAPPED and str(exc).startswith("cannot start worker thread"))
    return isinstance(exc, SystemError)


def cap_address_space():
    import re
    import resource
    vm = int(re.search(r"VmSize:\s+(\d+)", open("/proc/self/status").read()).group(1)) * 1024
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    limit = vm + CAP_SLACK
    if hard != resource.RLIM_INFINITY:
        limit = min(limit, hard)
    if soft == resource.RLIM_INFINITY or soft > limit:
        resource.setrlimit(resource.RLIMIT_AS, (limit, hard))


def warm_up():
    """Builds the pools and the per-thread state first, so the cap does not fall on them."""
    kc.get_num_threads()
    big = kc.ones((1 << 18,))
    for f in (lambda: kc.add(big, big), lambda: big.cumsum(), lambda: kc.random.rand(1 << 17)):
        try:
            f()
        except Exception:  # noqa: BLE001 - a subsystem not built yet
            pass


def enter_scratch():
    """Moves into this user's scratch folder in the temporary folder, reused by every run: the
    calls write files (x.npy, junk.npy, ...) into the working folder, and a run from any folder
    must leave none in it."""
    path = os.path.join(tempfile.gettempdir(), f"kel-hostile-{os.getuid()}")
    os.makedirs(path, exist_ok=True)
    os.chdir(path)


def main(target, seed, start, count):
    enter_scratch()
    sys.setrecursionlimit(3000)
    warm_up()
    if CAPPED:
        cap_address_space()
    defaults = kc.get_parallel_thresholds()
    out = sys.stdout
    for i in range(start, count):
        rng = random.Random(f"{seed}:{target}:{i}")
        ctx = Ctx()
        try:
            desc, thunk = make_call(target, rng, ctx)
        except BaseException as e:  # noqa: BLE001 - a hostile value that cannot even be built
            tag = "BAD" if is_fault(e) else "SETUP"
            out.write(f"{tag} {i} making call {i} -> {type(e).__name__}: {e}\n")
            continue
        pooled = rng.random() < 0.3
        if pooled:
            desc += " [pooled]"
        out.write(f"CALL {i} {desc}\n")
        out.flush()
        try:
            if pooled:
                kc.set_parallel_thresholds(1, 1, 1)
            thunk()
        except BaseException as e:  # noqa: BLE001 - every outcome but a fault is acceptable
            if is_fault(e):
                out.write(f"BAD {i} {desc} -> {type(e).__name__}: {str(e)[:300]!r}\n")
        finally:
            try:
                kc.set_parallel_thresholds(**defaults)
            except BaseException as e:  # noqa: BLE001
                out.write(f"BAD {i} restoring the thresholds -> {type(e).__name__}: {e}\n")
    out.write(f"DONE {count}\n")
    out.flush()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
