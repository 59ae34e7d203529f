"""The submodule linalg as a whole: its names, documentation, argument checks and the lock."""
import os
import subprocess
import sys
import threading
import time

import pytest

import kel_core as kc

L = kc.linalg

DOCS = [
    ("dot", "dot(a, b)", "点积"),
    ("vdot", "vdot(a, b)", "向量点积（展开为一维）"),
    ("inner", "inner(a, b)", "内积"),
    ("matmul", "matmul(a, b)", "矩阵乘法"),
    ("inv", "inv(a)", "矩阵求逆 (2x2, 3x3)"),
    ("det", "det(a)", "行列式 (2x2, 3x3)"),
    ("norm", "norm(x, ord=None, axis=None)", ""),
    ("solve", "solve(a, b)", ""),
    ("eig", "eig(a)", ""),
    ("eigvals", "eigvals(a)", ""),
    ("svd", "svd(a)", ""),
    ("qr", "qr(a)", ""),
    ("cholesky", "cholesky(a)", ""),
    ("matrix_power", "matrix_power(a, n)", ""),
    ("pinv", "pinv(a)", ""),
    ("trace", "trace(a)", ""),
    ("diagonal", "diagonal(a)", ""),
    ("svdvals", "svdvals(a)", ""),
    ("eigh", "eigh(a)", ""),
    ("solve_banded", "solve_banded(lower, upper, ab, b)", ""),
]


def test_twenty_functions_in_registration_order():
    assert L.__all__ == [name for name, _, _ in DOCS]
    for name in L.__all__:
        assert getattr(L, name).__module__ == "linalg"
        assert getattr(L, name).__self__ is L


@pytest.mark.parametrize("name, sig, text", DOCS)
def test_documentation_strings(name, sig, text):
    f = getattr(L, name)
    assert name + f.__text_signature__ == sig
    assert (f.__doc__ or "") == text


@pytest.mark.parametrize(
    "call, param",
    [
        (lambda: L.dot([1.0], kc.ones(1)), "a"),
        (lambda: L.matmul(kc.ones(1), (1.0,)), "b"),
        (lambda: L.norm(None), "x"),
        (lambda: L.solve_banded(0, 0, [[1.0]], kc.ones(1)), "ab"),
        (lambda: L.solve_banded(0, 0, kc.ones((1, 2)), 3), "b"),
        (lambda: L.eigh(a=1.5), "a"),
    ],
)
def test_array_parameters_are_checked_by_name(call, param):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value).endswith(" is not an instance of 'ndarray'")
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_scalar_parameters_convert_in_signature_order():
    with pytest.raises(OverflowError):
        L.solve_banded(-1, 0, "not checked yet", None)
    with pytest.raises(TypeError) as e:
        L.solve_banded(0, 1.5, kc.ones((1, 2)), kc.ones(2))
    assert e.value.__notes__ == ["while processing 'upper'"]
    with pytest.raises(TypeError) as e:
        L.norm(kc.ones(2), "fro")
    assert e.value.__notes__ == ["while processing 'ord'"]
    with pytest.raises(TypeError) as e:
        L.norm(kc.ones(2), 2, 0.0)
    assert e.value.__notes__ == ["while processing 'axis'"]
    with pytest.raises(OverflowError):
        L.norm(kc.ones(2), axis=1 << 64)
    with pytest.raises(OverflowError):
        L.matrix_power(kc.eye(2), 1 << 31)
    assert L.matrix_power(a=kc.eye(2), n=-1).tolist() == [[1.0, 0.0], [0.0, 1.0]]


def test_same_array_as_both_operands():
    a = kc.array([[1.0, 2.0], [3.0, 4.0]])
    assert L.matmul(a, a).tolist() == [[7.0, 10.0], [15.0, 22.0]]
    assert L.vdot(a, a) == 30.0
    assert L.solve(kc.eye(2), kc.eye(2)).tolist() == [[1.0, 0.0], [0.0, 1.0]]


def test_exclusively_borrowed_operand(exclusive):
    a = kc.eye(2)
    for fn in (lambda: L.dot(a, a), lambda: L.norm(a), lambda: L.inv(a)):
        box = exclusive(a, fn)
        assert isinstance(box["error"], RuntimeError)
        assert str(box["error"]) == "Already mutably borrowed"


def test_product_releases_the_lock_and_holds_its_borrows():
    n = 1500
    a = kc.ones((n, n))
    started = threading.Event()
    out = {}

    def work():
        started.set()
        while "r" not in out:
            try:
                out["r"] = L.matmul(a, a)
            except RuntimeError as e:  # a fill of this thread's partner got in first
                assert str(e) == "Already mutably borrowed"

    t = threading.Thread(target=work)
    t.start()
    started.wait()
    refused = []
    while t.is_alive():
        try:
            a.fill(1.0)
        except RuntimeError as e:
            refused.append(str(e))
        time.sleep(0.001)
    t.join()
    # only possible while the product runs without the interpreter lock and keeps its borrow
    assert refused and set(refused) == {"Already borrowed"}
    assert out["r"].shape == (n, n) and out["r"].tolist()[0][:2] == [float(n), float(n)]
    a.fill(2.0)  # free again once the product is done
    assert a.tolist()[0][0] == 2.0


def test_concurrent_products_give_the_sequential_values():
    mats = [kc.array([[float((i * 7 + j * 3 + s) % 11 - 5) for j in range(60)] for i in range(80)]) for s in range(4)]
    b = kc.array([[float((i + 2 * j) % 7 - 3) for j in range(50)] for i in range(60)])
    want = [L.matmul(m, b).tolist() for m in mats]
    got = [None] * len(mats)

    def work(k):
        for _ in range(20):
            got[k] = L.matmul(mats[k], b).tolist()

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(mats))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == want


def test_matrix_kernel_threads_start_with_the_first_product():
    code = (
        "import os, kel_core as kc\n"
        "n = lambda: len(os.listdir('/proc/self/task'))\n"
        "print(n())\n"
        "kc.linalg.matmul(kc.eye(3), kc.eye(3)); kc.linalg.inv(kc.array([[[2.0, 0.0], [0.0, 4.0]]])); print(n())\n"
    )
    env = dict(os.environ, QUARZEL_NUM_THREADS="2")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    at_import, after_small = (int(x) for x in out.stdout.split())
    assert at_import == 1  # nothing but the interpreter's own thread
    assert after_small == 1 + 2  # the worker pool of the stacked inv; tiny products start no library threads
    assert out.stderr == ""
