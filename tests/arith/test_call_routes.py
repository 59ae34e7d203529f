"""The routes of small calls: element-wise functions and operators over operands of one shape
in every layout, and the reductions and sorts that read an operand through a row-major copy,
give the values the build gave before the same-shape route existed (digests captured from it),
and every result is a fresh ndarray that nothing holds borrowed."""
import hashlib
import math
import operator
import random
import struct

import pytest

import kel_core as kc
from helpers import packed

SPECIAL = [math.nan, -math.nan, math.inf, -math.inf, 0.0, -0.0, 5e-324, -5e-324, 1e308, -1e308, 1.0, -1.0, 2.0]


def pool(seed, n):
    rnd = random.Random(seed)
    out = []
    for _ in range(n):
        u = rnd.random()
        if u < 0.2:
            out.append(rnd.choice(SPECIAL))
        elif u < 0.6:
            out.append(rnd.uniform(-10.0, 10.0))
        else:
            out.append(math.ldexp(rnd.uniform(-1.0, 1.0), rnd.randint(-1070, 1023)))
    return out


def filled(shape, seed):
    values = pool(seed, math.prod(shape))
    it = iter(values)

    def build(s):
        if not s:
            return next(it)
        return [build(s[1:]) for _ in range(s[0])]

    return kc.array(build(shape))


def operand_pairs():
    """(label, x1, x2): same shapes in every layout, then the other routes beside them."""
    c = lambda shape, seed: filled(shape, seed)  # noqa: E731
    t = lambda shape, seed: filled(shape[::-1], seed).T  # noqa: E731  column-major storage
    yield "long row", c((1000,), 1), c((1000,), 2)
    yield "one element", c((1,), 3), c((1,), 4)
    yield "C C", c((7, 13), 5), c((7, 13), 6)
    yield "C F", c((7, 13), 7), t((7, 13), 8)
    yield "F C", t((7, 13), 9), c((7, 13), 10)
    yield "F F", t((7, 13), 11), t((7, 13), 12)
    yield "F F three axes", t((3, 4, 5), 13), t((3, 4, 5), 14)
    yield "C F three axes", c((3, 4, 5), 15), t((3, 4, 5), 16)
    yield "unit axes", t((1, 9), 17), c((1, 9), 18)
    yield "column", t((9, 1), 19), t((9, 1), 20)
    yield "0-d", kc.array(1.5), kc.array(-0.0)
    yield "empty", kc.zeros((0, 4)), kc.zeros((4, 0)).T
    yield "same object", *(lambda a: (a, a))(c((5, 6), 21))
    yield "broadcast row", c((7, 13), 22), c((13,), 23)
    yield "broadcast outer", t((7, 1), 24), c((1, 13), 25)
    yield "0-d first", kc.array(3.25), t((7, 13), 26)
    yield "0-d second", c((7, 13), 27), kc.array(-2.5)


def complex_pairs():
    z = kc.array([complex(x, y) for x, y in zip(pool(30, 40), pool(31, 40))])
    w = kc.array([complex(x, y) for x, y in zip(pool(32, 40), pool(33, 40))])
    yield "complex complex", z, w
    yield "complex real", z, filled((40,), 34)
    yield "real complex", filled((40,), 35), w


def result_bytes(r):
    assert type(r) is kc.ndarray
    out = repr(r.shape).encode() + r.dtype.encode() + packed(r.real)
    if r.is_complex:
        out += packed(r.imag)
    return out


def digest(results):
    h = hashlib.sha256()
    for r in results:
        h.update(result_bytes(r))
    return h.hexdigest()[:24]


BINARY = ["add", "subtract", "multiply", "divide", "power", "greater", "less", "equal", "not_equal",
          "greater_equal", "less_equal", "logical_and", "logical_or", "logical_xor", "arctan2", "hypot", "copysign"]
OPERATORS = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv, "**": operator.pow,
             "<": operator.lt, ">=": operator.ge, "==": operator.eq, "!=": operator.ne}
COMPLEX = ["add", "subtract", "multiply", "divide"]


def reduction_inputs():
    yield filled((6, 9), 40)
    yield filled((9, 6), 41).T
    yield filled((3, 4, 5), 42)
    yield filled((5, 4, 3), 43).T
    yield filled((32, 32), 44)


def reductions(name):
    f = getattr(kc, name)
    for x in reduction_inputs():
        yield f(x)
        for axis in range(-x.ndim, x.ndim):
            yield f(x, axis)
        yield f(x, 0, True)


def sorts(name):
    f = getattr(kc, name)
    for x in reduction_inputs():
        yield f(x)
        for axis in range(x.ndim):
            yield f(x, axis)


def run(name):
    if name in OPERATORS:
        op = OPERATORS[name]
        return [op(a, b) for _, a, b in operand_pairs()] + [op(a, 0.5) for _, a, _ in operand_pairs()]
    if name.startswith("complex "):
        f = getattr(kc, name.split()[1])
        return [f(a, b) for _, a, b in complex_pairs()] + [OPERATORS["+"](a, b) for _, a, b in complex_pairs()]
    if name in ("sum", "mean", "max", "min"):
        return list(reductions(name))
    if name in ("sort", "argsort"):
        return list(sorts(name))
    f = getattr(kc, name)
    return [f(a, b) for _, a, b in operand_pairs()]


# Captured from the build before the same-shape route and the single borrow of the operators.
EXPECTED = {
    'add': 'bace7178411dfc25c3f28af0',
    'subtract': '4ff2d0d155796f452546b86b',
    'multiply': 'd9b2cb5c995fc1a98a60c1c8',
    'divide': '45045b4df0c28505a78f0f60',
    'power': '3d68127cc1f3a90817309ef6',
    'greater': '12acff592881bae8f44690e7',
    'less': '98773116f7fa87c0587152f4',
    'equal': 'b39cc0e29fc793eac1a91380',
    'not_equal': '3fb39092f52a0df48d71fdcd',
    'greater_equal': '46814b0f998ccf06f1260307',
    'less_equal': '9e49383707d56044cf6d895d',
    'logical_and': 'bf01d7cba0a1274f14b033f6',
    'logical_or': 'd8264adc6060c981d43d3523',
    'logical_xor': 'd48b18167a48bdf3164708ad',
    'arctan2': 'f8d4fe724410430c7d4fd37b',
    'hypot': 'ea41f93c6a48cd1114a28afe',
    'copysign': 'd885454dc37032a2fba22cfa',
    '+': 'f35bb5c85cf9909d3ee8473c',
    '-': '9c3e6c5e462ddb5c519fe9db',
    '*': '91e10dce95ed2d7df242b4fa',
    '/': 'b81104a1392f45dd42bbae1a',
    '**': 'ac0efd20e495628c3197d152',
    '<': '1578aa72c10cffaf0a4210b0',
    '>=': 'f9b4fd321022ceca00b4fe66',
    '==': '337038d0fb9478b8577f9b95',
    '!=': 'fbea9e286ddc31db0538fb2c',
    'complex add': 'c38e4baefe270ad1af8dcd7f',
    'complex subtract': '0298e1cef2eaad621d221031',
    'complex multiply': 'd2948662f12cce6f9f929946',
    'complex divide': '46abd88bc1239ac41b9640f0',
    'sum': 'c0dbbcd56289533ae7521819',
    'mean': '2e7a942463300c1c27c143ed',
    'max': '1744eb553860c35b8a228f9d',
    'min': '1e134bc6b9b5d898732bfecd',
    # Lanes of more than 20 elements holding NaN take straight insertion's arrangement since;
    # these two were taken again then (the lanes of 32x32 changed, every other result not).
    'sort': '12d4ef739ef7dbd2b305e1fa',
    'argsort': 'fd1801a9fcc3b131c819426e',
}


@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_results_unchanged(name):
    assert digest(run(name)) == EXPECTED[name]


@pytest.mark.parametrize("name", ["add", "subtract", "multiply", "divide", "less", "logical_and"])
def test_same_shape_results_are_fresh_and_free(name):
    f = getattr(kc, name)
    for label, a, b in operand_pairs():
        before = result_bytes(a), result_bytes(b)
        r1, r2 = f(a, b), f(a, b)
        assert type(r1) is kc.ndarray and r1 is not r2 and r1 is not a and r1 is not b, label
        assert r1.shape is not r1.shape or r1.ndim == 0, label  # () is one object
        kept = result_bytes(r2)
        assert result_bytes(r1) == kept, label
        # nothing holds the result borrowed: an exclusive borrow (fill) goes through, and it
        # writes into that result alone
        r1.fill(7.0)
        assert all(v == 7.0 for v in packed_values(r1)), label
        assert result_bytes(r2) == kept and (result_bytes(a), result_bytes(b)) == before, label


def packed_values(r):
    data = packed(r)
    return struct.unpack(f"<{len(data) // 8}d", data)


def test_operator_borrows_other_operand_once(exclusive):
    a = kc.array([1.0, 2.0])
    z = kc.array([1j, 2.0])
    for op in (operator.add, operator.sub, operator.mul, operator.truediv):
        # a complex operand held exclusively is refused as a real one is, from either side
        for call in (lambda: op(a, z), lambda: op(z, a)):
            err = exclusive(z, call)["error"]
            assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    # and every borrow was given back afterwards
    assert (a + z).is_complex and not (a + a).is_complex
    a.fill(3.0)
    z.fill(4.0)
    assert (a + z).tolist() == [7 + 1j, 7.0] and (z - a).tolist() == [1 + 1j, 1.0]  # fill writes the real part
