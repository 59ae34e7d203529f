"""Values of the draws for several seeds and sizes, held as digests captured from the code before
the bulk draws and the batched refills: every sequence of calls below gives the same values for
the same seed. A sequence runs on one object (or, for the module, on one thread after seed), so
the state a call leaves is checked by the calls after it."""
import hashlib
import struct
import threading

import pytest

import kel_core as kc

R = kc.random
SEEDS = (1, 7, 2**64 - 1)
SIZES = (None, 1, 3, 31, 32, 33, 1000, 70000)
POP7 = [0.5, -1.0, 2.25, 3.0, 1e300, -0.0, 7.0]
POP1000 = kc.array([float(i) * 0.25 for i in range(1000)])


def generator(method, *args, **kwargs):
    def run(seed):
        g = R.Generator(seed)
        return [getattr(g, method)(*args, size=s, **kwargs) for s in SIZES]
    return run


def state(method, *args):
    def run(seed):
        r = R.RandomState(seed)
        if method == "rand":
            return [r.rand() if s is None else r.rand(s) for s in SIZES]
        return [getattr(r, method)(*args, size=s) for s in SIZES]
    return run


def module(method, *args):
    def run(seed):
        R.seed(seed)
        if method == "rand":
            return [R.rand() if s is None else R.rand(s) for s in SIZES]
        return [getattr(R, method)(*args, size=s) for s in SIZES]
    return run


def mixed_state(seed):
    # randint arrays leave the object's stream where the next call reads it
    r = R.RandomState(seed)
    out = []
    for s in (33, 1, 1000, 5):
        out += [r.randint(-2**62 - 1, 2**62 + 1, size=s), r.rand(), r.randint(-4, 4, size=s), r.randn()]
    return out


CALLS = {
    "integers(0, 1000)": generator("integers", 0, 1000),
    "integers(-5, 2**40)": generator("integers", -5, 2**40),
    "integers(-2**62 - 1, 2**62 + 1)": generator("integers", -2**62 - 1, 2**62 + 1),  # rejects about half its draws
    "integers(-2**63, 2**63 - 1, endpoint)": generator("integers", -2**63, 2**63 - 1, endpoint=True),
    "choice(7 values)": generator("choice", POP7),
    "choice(1000 values)": generator("choice", POP1000),
    "poisson(3)": generator("poisson", 3.0),
    "poisson(30)": generator("poisson", 30.0),
    "binomial(20, 0.3)": generator("binomial", 20, 0.3),
    "binomial(1000, 0.7)": generator("binomial", 1000, 0.7),
    "binomial(10**12, 1e-12)": generator("binomial", 10**12, 1e-12),
    "logistic(1, 2)": generator("logistic", 1.0, 2.0),
    "laplace(0.5, 3)": generator("laplace", 0.5, 3.0),
    "Generator.random": generator("random"),
    "Generator.uniform(-1, 3)": generator("uniform", -1.0, 3.0),
    "Generator.exponential(2)": generator("exponential", 2.0),
    "Generator.beta(2, 3)": generator("beta", 2.0, 3.0),
    "Generator.beta(0.5, 0.5)": generator("beta", 0.5, 0.5),
    "Generator.weibull(1.5, 2)": generator("weibull", 1.5, 2.0),
    "Generator.cauchy": generator("cauchy"),
    "Generator.standard_normal": generator("standard_normal"),
    "Generator.gamma(0.5)": generator("gamma", 0.5),
    "RandomState.rand": state("rand"),
    "RandomState.random": state("random"),
    "RandomState.uniform(2, 5)": state("uniform", 2.0, 5.0),
    "RandomState.randint(0, 1000)": state("randint", 0, 1000),
    "RandomState mixed": mixed_state,
    "random.rand": module("rand"),
    "random.uniform(-2, 2)": module("uniform", -2.0, 2.0),
    "random.exponential(0.5)": module("exponential", 0.5),
    "random.beta(2, 3)": module("beta", 2.0, 3.0),
    "random.randint(-7, 2**40)": module("randint", -7, 2**40),
}


def digest(results):
    h = hashlib.sha256()
    for r in results:
        if isinstance(r, float):
            values = [r]
        else:
            h.update(struct.pack(f"<{r.ndim}Q", *r.shape))
            values = r.tolist() if r.ndim else [r.tolist()]
        h.update(struct.pack(f"<{len(values)}d", *values))
    return h.hexdigest()[:16]


def in_fresh_thread(fn, seed):
    # The module's draws come from the calling thread's generator: a thread of its own.
    out = []
    t = threading.Thread(target=lambda: out.append(fn(seed)))
    t.start()
    t.join()
    return out[0]


DIGESTS = {
    'integers(0, 1000)': ['0499d6b9dcc3676b', '931921a5445616c2', 'b4beba2b9be4f424'],
    'integers(-5, 2**40)': ['86488839ee9bbbd5', '795cd95b5d1569c4', '591a43c5f1de1138'],
    'integers(-2**62 - 1, 2**62 + 1)': ['fa0c11df4cfe118f', '02c33cd0ca970a05', 'ee8b1cdd6119e799'],
    'integers(-2**63, 2**63 - 1, endpoint)': ['9868d644e85530ae', 'aecdb318c46da035', '1eda844ae06c927a'],
    'choice(7 values)': ['2fafacd27a8affb0', 'd295aea25a4371b5', 'e413fe30fdadcf0d'],
    'choice(1000 values)': ['8bfc7a2698a4e35d', 'daf6923f227ce21f', 'e24de5573317fe45'],
    'poisson(3)': ['ea97208b6fd99a56', 'daf8aa75f29da5ce', '816bde759ffe64c1'],
    'poisson(30)': ['0aa8e5d0375aaae1', 'abcf0dd270fd0871', '0d86f6ea06648786'],
    'binomial(20, 0.3)': ['b6345addad84b795', '224f5b120a875a0c', '75b237f5ce295a39'],
    'binomial(1000, 0.7)': ['72f4f3512b0693dc', '7beb5b6b4cff9042', '3dce57d012fb437f'],
    'binomial(10**12, 1e-12)': ['ad597337b1815242', '34acaf3c6265a8a7', 'e518bf21c1337c9d'],
    'logistic(1, 2)': ['3e5886c0e6b7143f', '08fcfa046a007e75', '4a2734e8d05ea3a6'],
    'laplace(0.5, 3)': ['577ca313b9aff114', 'fff45a2f30e3f77a', 'e40fae104e83c8ec'],
    'Generator.random': ['0fe21ed1f65eb2ac', '8ebc4318d0fafefc', '7d53518418a9a517'],
    'Generator.uniform(-1, 3)': ['a9cd87501f11f8f2', '0165161de0795756', '6799025544499fcc'],
    'Generator.exponential(2)': ['647089c4479c2fcc', '391c79b5c157694c', 'e5834f7aac18c830'],
    'Generator.beta(2, 3)': ['d65244043a153b9d', 'e9f9c47201dfe806', 'cd61e429a5ee0aad'],
    'Generator.beta(0.5, 0.5)': ['3990e0503b73a180', '1c024c329199fefd', '766d2b7b747394b3'],
    'Generator.weibull(1.5, 2)': ['094bcaf52afbb9ce', '148a85e1585d75d2', '87fe76ec554b65c1'],
    'Generator.cauchy': ['c54e58fb0ab51488', '10b2c6a67948ae03', '90c92d7bbecff0c4'],
    'Generator.standard_normal': ['d91db5af26b8370d', '57a9fd07a961152e', 'fe4b3dfce345d23b'],
    'Generator.gamma(0.5)': ['bf618a5f6ebc3900', 'ae2e76f735d0f48d', '2f2e11a29b9d4c65'],
    'RandomState.rand': ['f48633cfa8060466', '69a1df771075cf1d', 'e1cf31c2badf97e4'],
    'RandomState.random': ['f48633cfa8060466', '69a1df771075cf1d', 'e1cf31c2badf97e4'],
    'RandomState.uniform(2, 5)': ['ea0603b4d23b3dec', '4aabf7ec0fcdcd81', '30939e7a2eedf12f'],
    'RandomState.randint(0, 1000)': ['069203ba5a8d8c56', 'a23520a152452cf6', 'd906e0e37591bdce'],
    'RandomState mixed': ['b7139c9b96da41f4', '4466bb6ad1b18228', '71a5a9f14222e671'],
    'random.rand': ['f48633cfa8060466', '69a1df771075cf1d', 'e1cf31c2badf97e4'],
    'random.uniform(-2, 2)': ['01a6f931abb0c624', '02c5f30f4b00c8f3', '28d06e63226fb044'],
    'random.exponential(0.5)': ['082d040cd849e26f', '8b12f49f4ecdaaf6', 'b642049e3dd334fc'],
    'random.beta(2, 3)': ['d8151231e98a4a19', '22f8069e1041ee8b', '37f206cbce978be3'],
    'random.randint(-7, 2**40)': ['8c3dd1554e161e86', '12ec5cd9dbac11cc', 'e8143fc6ba898c41'],
}


@pytest.mark.parametrize("name", list(CALLS))
def test_draws_repeat_the_captured_values(name):
    got = [digest(in_fresh_thread(CALLS[name], seed)) for seed in SEEDS]
    assert got == DIGESTS[name]


if __name__ == "__main__":
    # Prints the table for the build on the path.
    for name, fn in CALLS.items():
        print(f"    {name!r}: {[digest(in_fresh_thread(fn, s)) for s in SEEDS]!r},")
