"""maximum, minimum, fmax, fmin and mod_ over many bit patterns, on every route of the engine,
against digests of their results recorded from a build whose loops applied the scalar rule one
element at a time: the per-instruction-set loops must give those bits, NaN payloads, NaN signs
and zero signs included, whichever table the processor picks."""
import hashlib
import random
import struct

import pytest

import kel_core as kc
from helpers import bits, from_bits

SPECIALS = [
    0.0, -0.0, 1.0, -1.0, 1.5, -2.5, 3.0, -7.0, 0.1, -1e-300,
    float("inf"), float("-inf"),
    from_bits(0x7FF8000000000000), from_bits(0xFFF8000000000000),
    from_bits(0x7FF8000000000123), from_bits(0xFFF80000000ABCDE),
    from_bits(0x7FF0000000000001), from_bits(0xFFF4000000000077),  # signalling
    5e-324, -5e-324, from_bits(0x000FFFFFFFFFFFFF), 2.2250738585072014e-308,
    1.7976931348623157e308, -1.7976931348623157e308,
    2.0**52, 2.0**52 - 1, -(2.0**52 + 2), 2.0**53 + 2, 1e300, -1e-12,
]


def draw(rng):
    k = rng.randrange(8)
    if k == 0:
        return rng.choice(SPECIALS)
    if k == 1:
        return from_bits(rng.getrandbits(64))  # any exponent, NaNs with random payloads
    if k == 2:  # exponents near 1
        e = rng.randrange(1023 - 40, 1023 + 40)
        return from_bits(rng.getrandbits(1) << 63 | e << 52 | rng.getrandbits(52))
    if k == 3:
        return float(rng.randrange(-1000, 1000)) / rng.choice([1, 2, 4, 8, 3])
    if k == 4:  # subnormal and tiny normal
        return from_bits(rng.getrandbits(1) << 63 | rng.randrange(0, 4) << 52 | rng.getrandbits(52))
    return float(rng.randrange(-(10**6), 10**6)) * 2.0 ** rng.randrange(-60, 60)


def pair(rng):
    """Operands with quotients near integers, near 2^52 and far past it, and unrelated ones."""
    x = draw(rng)
    k = rng.randrange(4)
    if k == 0 or x != x or x in (float("inf"), float("-inf")) or x == 0.0:
        return x, draw(rng)
    q = rng.choice([float(rng.randrange(1, 1000)), float(rng.randrange(1, 2**53)), 2.0**52 - rng.randrange(3),
                    2.0**52 + rng.randrange(3), 2.0 ** rng.randrange(53, 1024)])
    y = x / q * rng.choice([1.0, -1.0])
    if y != y or y == 0.0 or y in (float("inf"), float("-inf")):
        return x, draw(rng)
    b = bits(y)
    m = min(max(b % 2**63 + rng.randrange(-2, 3), 1), 0x7FEFFFFFFFFFFFFF)  # a few steps off
    return x, from_bits(b - b % 2**63 + m)


N = 4099  # past every vector width, with a ragged tail


def inputs():
    rng = random.Random(20261216)
    xs, ys = zip(*[pair(rng) for _ in range(N)])
    return list(xs), list(ys)


def array(vals, shape=None):
    return kc.from_buffer_typed(struct.pack(f"<{len(vals)}d", *vals), "<f8", list(shape or [len(vals)]))


def digest(arrays):
    h = hashlib.sha256()
    for a in arrays:
        with memoryview(a) as m:
            h.update(struct.pack("<q", len(m.shape)) + struct.pack(f"<{len(m.shape)}q", *m.shape))
            h.update(m.tobytes())
    return h.hexdigest()[:32]


SCALARS = [0.0, -0.0, 1.5, -3.0, 1e-310, float("-inf"), from_bits(0xFFF8000000000123), from_bits(0x7FF0000000000001)]


def forms(f):
    xs, ys = inputs()
    x, y = array(xs), array(ys)
    out = [f(x, y), f(y, x)]
    for s in SCALARS:
        out += [f(x, kc.array(s)), f(kc.array(s), y)]
    # right-aligned broadcasting: a column against a row, and a row against a block
    out.append(f(array(xs[:61], [61, 1]), array(ys[:67], [1, 67])))
    out.append(f(array(xs[:67], [67]), array(ys[: 67 * 59], [59, 67])))
    return out


DIGESTS = {
    "maximum": "f59d8307d5cd195b0cb95595a12a25a1",
    "minimum": "d7976554ed399181269231ef7fce9656",
    "fmax": "5a7b53ecb24ea843f25a10a6cfcb4477",
    "fmin": "9b466b6069481cc15fc070158e007951",
    "mod_": "81bfc257ac5995b0af4c0eded0cd86fe",
}


def test_inputs_keep_their_bits():
    xs, _ = inputs()
    assert memoryview(array(xs)).tobytes() == struct.pack(f"<{N}d", *xs)


@pytest.mark.parametrize("name", list(DIGESTS))
def test_results_keep_the_recorded_bits(route, name):
    assert digest(forms(getattr(kc, name))) == DIGESTS[name]


if __name__ == "__main__":
    for name in DIGESTS:
        print(f'    "{name}": "{digest(forms(getattr(kc, name)))}",')
