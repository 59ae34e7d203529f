import os
import subprocess
import sys
import time

import pytest

import kel_core as kc

CPUS = os.process_cpu_count()
DEFAULTS = {"cheap": 262144, "medium": 49152, "expensive": 32768}


@pytest.fixture(autouse=True)
def restore_pool_state(monkeypatch):
    monkeypatch.delenv("QUARZEL_NUM_THREADS", raising=False)
    saved = kc.get_num_threads()
    yield
    kc.set_parallel_thresholds(**DEFAULTS)
    kc.set_num_threads(saved)


def run_fresh(code, env_value=None):
    """Runs code in a new interpreter (a process without a pool yet); returns its stdout."""
    env = {k: v for k, v in os.environb.items() if k != b"QUARZEL_NUM_THREADS"}
    if env_value is not None:
        env[b"QUARZEL_NUM_THREADS"] = env_value if isinstance(env_value, bytes) else env_value.encode()
    out = subprocess.run([sys.executable, "-c", "import kel_core as kc\n" + code], env=env,
                         capture_output=True, check=True, timeout=60)
    return out.stdout.decode().strip()


def worker_tasks():
    """(tid, name) of the threads of this process named like pool workers."""
    tasks = []
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                name = f.read().strip()
        except OSError:  # the thread has just exited
            continue
        if name.startswith("quarzel-wk-"):
            tasks.append((tid, name))
    return tasks


def wait_for(pred, timeout=5.0):
    end = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > end:
            return False
        time.sleep(0.005)
    return True


def expect_conversion_error(exc_info, exc_type, message, param):
    assert exc_info.type is exc_type
    assert str(exc_info.value) == message
    assert exc_info.value.__notes__ == [f"while processing '{param}'"]


BAD_COUNTS = [
    (None, TypeError, "'NoneType' object cannot be interpreted as an integer"),
    (-1, OverflowError, "can't convert negative int to unsigned"),
    (2**64, OverflowError, "int too big to convert"),
    ("3", TypeError, "'str' object cannot be interpreted as an integer"),
    (2.0, TypeError, "'float' object cannot be interpreted as an integer"),
]


# ---- registration and documentation ---------------------------------------------------------

def test_registered_in_order():
    names = ["set_num_threads", "get_num_threads", "get_num_cpus", "get_parallel_thresholds",
             "set_parallel_thresholds", "parallel_context"]
    i = kc.__all__.index("set_num_threads")
    assert kc.__all__[i:i + 6] == names


@pytest.mark.parametrize("name, doc", [
    ("set_num_threads", "set_num_threads(num_threads=0)\n--\n\n设置线程数（Python 接口）\n\n【参数】\n"
                        "- `num_threads`: 线程数，0 表示自动检测（CPU 核心数）\n\n【使用示例】\n"),
    ("get_num_threads", "get_num_threads()\n--\n\n获取当前线程数（Python 接口）"),
    ("get_num_cpus", "get_num_cpus()\n--\n\n获取 CPU 核心数（Python 接口）"),
    ("get_parallel_thresholds", "get_parallel_thresholds()\n--\n\n获取并行阈值（Python 接口）\n"
                                "- cheap: 访存密集型（加/减/乘/除等）阈值\n"
                                "- medium: 中等代价（sqrt/reciprocal 等）阈值\n"
                                "- expensive: 计算密集型（sin/exp/log 等）阈值"),
    ("set_parallel_thresholds", "set_parallel_thresholds(cheap=None, medium=None, expensive=None)\n--\n\n"
                                "设置并行阈值（Python 接口）\n\n【参数】\n"
                                "- `cheap`: 访存密集型阈值（加/减/乘/除等），默认 262144\n"
                                "- `medium`: 中等代价阈值（sqrt/reciprocal 等），默认 49152\n"
                                "- `expensive`: 计算密集型阈值（sin/exp/log 等），默认 32768\n\n【使用示例】\n"),
])
def test_docstrings(name, doc):
    f = getattr(kc, name)
    full = name + f.__text_signature__ + "\n--\n\n" + f.__doc__
    exact = name in ("get_num_threads", "get_num_cpus", "get_parallel_thresholds")
    assert full == doc if exact else full.startswith(doc)
    if not exact:
        assert "```python\nimport quarzel as qz\n" in f.__doc__


def test_parallel_context_class():
    pc = kc.parallel_context
    assert pc.__module__ == "builtins" and pc.__name__ == "parallel_context"
    assert pc.__text_signature__ == "(num_threads=0)"
    assert pc.__doc__.startswith("并行上下文管理器（Python 接口）\n\n【使用示例】\n```python\nimport quarzel as qz\n")
    assert "with qz.parallel_context(num_threads=4):" in pc.__doc__
    assert pc.__enter__.__text_signature__ == "($self)"
    assert pc.__exit__.__text_signature__ == "($self, _exc_type, _exc_val, _exc_tb)"
    ctx = pc(1)
    assert len({ctx}) == 1  # hashable
    with pytest.raises(AttributeError):
        ctx.num_threads = 3
    with pytest.raises(TypeError):
        class Sub(pc):
            pass
    with pytest.raises(TypeError) as e:
        ctx.__exit__()
    assert str(e.value) == ("parallel_context.__exit__() missing 3 required positional arguments: "
                            "'_exc_type', '_exc_val', and '_exc_tb'")
    assert ctx.__exit__(_exc_type=1, _exc_val="x", _exc_tb=[]) is False


# ---- worker count ----------------------------------------------------------------------------

def test_fresh_process_builds_processor_count_pool_on_first_call():
    out = run_fresh(
        "import os\n"
        "names = lambda: sorted(open(f'/proc/self/task/{t}/comm').read().strip()"
        " for t in os.listdir('/proc/self/task'))\n"
        "print(sum(n.startswith('quarzel-wk-') for n in names()))\n"
        "print(list(kc.get_parallel_thresholds().items()))\n"
        "n = kc.get_num_threads()\n"
        "print(n)\n"
        "print(sorted(x for x in names() if x.startswith('quarzel-wk-')) == sorted(f'quarzel-wk-{i}' for i in range(n)))\n")
    assert out.splitlines() == ["0", str(list(DEFAULTS.items())), str(CPUS), "True"]


@pytest.mark.parametrize("value, expected", [
    ("3", 3), ("+3", 3), ("1", 1), ("007", 7), ("100", CPUS), ("18446744073709551615", CPUS),
    (" 3", CPUS), ("3 ", CPUS), ("-3", CPUS), ("3.0", CPUS), ("0", CPUS), ("", CPUS), ("+", CPUS),
    ("-", CPUS), ("++3", CPUS), ("3_0", CPUS), ("18446744073709551616", CPUS), ("\u0663", CPUS),
    (b"\xff3", CPUS),
])
def test_environment_variable_parse(value, expected):
    assert int(run_fresh("print(kc.get_num_threads())", value)) == min(expected, CPUS)


def test_get_num_cpus():
    assert kc.get_num_cpus() == CPUS >= 1


def test_set_num_threads_clamps_and_rereads_environment(monkeypatch):
    kc.set_num_threads(100)
    assert kc.get_num_threads() == CPUS
    kc.set_num_threads(num_threads=1)
    assert kc.get_num_threads() == 1
    monkeypatch.setenv("QUARZEL_NUM_THREADS", "2")
    assert kc.set_num_threads(0) is None
    assert kc.get_num_threads() == min(2, CPUS)
    monkeypatch.setenv("QUARZEL_NUM_THREADS", "junk")
    kc.set_num_threads()
    assert kc.get_num_threads() == CPUS


@pytest.mark.parametrize("value, exc_type, message", BAD_COUNTS)
def test_bad_counts_leave_the_pool_alone(value, exc_type, message):
    kc.set_num_threads(1)
    # Workers of earlier pools end lazily; take the snapshot once only the new one is left.
    assert wait_for(lambda: [n for _, n in worker_tasks()] == ["quarzel-wk-0"])
    before = worker_tasks()
    with pytest.raises(exc_type) as e:
        kc.set_num_threads(value)
    expect_conversion_error(e, exc_type, message, "num_threads")
    with pytest.raises(exc_type) as e:
        kc.parallel_context(value)
    expect_conversion_error(e, exc_type, message, "num_threads")
    assert kc.get_num_threads() == 1
    assert not set(worker_tasks()) - set(before)  # no pool was built


def test_workers_are_named_and_replaced_pools_end():
    kc.set_num_threads(min(3, CPUS))
    want = sorted(f"quarzel-wk-{i}" for i in range(min(3, CPUS)))
    assert wait_for(lambda: sorted(n for _, n in worker_tasks()) == want)
    old = {t for t, _ in worker_tasks()}
    kc.set_num_threads(1)
    assert wait_for(lambda: [n for _, n in worker_tasks()] == ["quarzel-wk-0"])
    assert not old & {t for t, _ in worker_tasks()}


@pytest.mark.address_cap
def test_pool_that_cannot_be_built_raises_internal_error_and_keeps_the_old_one():
    if CPUS < 2:
        pytest.skip("needs two processors")
    # With the address space capped, no thread stack can be mapped. Each case runs in its own
    # process: stacks of threads that ended are cached and would let a later build succeed.
    capped = (
        "import re, resource\n"
        "def capped(f):\n"
        "    vm = int(re.search(r'VmSize:\\s+(\\d+)', open('/proc/self/status').read()).group(1)) * 1024\n"
        "    old = resource.getrlimit(resource.RLIMIT_AS)\n"
        "    resource.setrlimit(resource.RLIMIT_AS, (vm + (4 << 20), old[1]))\n"
        "    try:\n"
        "        f()\n"
        "    except BaseException as e:\n"
        "        return e\n"
        "    finally:\n"
        "        resource.setrlimit(resource.RLIMIT_AS, old)\n"
        "def show(e):\n"
        "    print(type(e).__name__, type(e).__bases__ == (BaseException,), str(e).startswith('cannot start worker thread'))\n")
    failed = "InternalError True True"
    for case, expected in [
        ("show(capped(kc.get_num_threads))\n", [failed]),
        ("kc.set_num_threads(1)\nshow(capped(lambda: kc.set_num_threads(8)))\nprint(kc.get_num_threads())\n",
         [failed, "1"]),
        ("kc.set_num_threads(1)\nshow(capped(lambda: kc.parallel_context(8)))\nprint(kc.get_num_threads())\n",
         [failed, "1"]),
    ]:
        # The cap leaves a few MiB of slack; a busy machine can shift the process's mappings
        # enough for one run to fail elsewhere first, so a case gets three tries.
        outs = []
        for _ in range(3):
            outs.append(run_fresh(capped + case).splitlines())
            if outs[-1] == expected:
                break
        assert outs[-1] == expected, outs


# ---- thresholds --------------------------------------------------------------------------

def test_thresholds_set_and_get():
    assert list(kc.get_parallel_thresholds().items()) == list(DEFAULTS.items())
    assert kc.set_parallel_thresholds(cheap=5, expensive=7) is None
    assert kc.get_parallel_thresholds() == {"cheap": 5, "medium": 49152, "expensive": 7}
    kc.set_parallel_thresholds(1, 2, 3)
    assert kc.get_parallel_thresholds() == {"cheap": 1, "medium": 2, "expensive": 3}
    assert kc.set_parallel_thresholds() is None
    kc.set_parallel_thresholds(cheap=None, medium=2**64 - 1)
    assert kc.get_parallel_thresholds() == {"cheap": 1, "medium": 2**64 - 1, "expensive": 3}


@pytest.mark.parametrize("kwargs, message, after", [
    ({"cheap": 8192, "medium": 0, "expensive": 5}, "medium 阈值必须 >= 1",
     {"cheap": 8192, "medium": 49152, "expensive": 32768}),
    ({"cheap": 0, "medium": 3}, "cheap 阈值必须 >= 1", DEFAULTS),
    ({"medium": 9, "expensive": 0}, "expensive 阈值必须 >= 1",
     {"cheap": 262144, "medium": 9, "expensive": 32768}),
])
def test_zero_threshold(kwargs, message, after):
    with pytest.raises(ValueError) as e:
        kc.set_parallel_thresholds(**kwargs)
    assert str(e.value) == message
    assert kc.get_parallel_thresholds() == after


@pytest.mark.parametrize("value, exc_type, message", BAD_COUNTS[1:])
def test_threshold_conversion_error_changes_nothing(value, exc_type, message):
    with pytest.raises(exc_type) as e:
        kc.set_parallel_thresholds(cheap=value, medium=0)
    expect_conversion_error(e, exc_type, message, "cheap")
    with pytest.raises(exc_type) as e:
        kc.set_parallel_thresholds(cheap=4, medium=5, expensive=value)
    expect_conversion_error(e, exc_type, message, "expensive")
    assert kc.get_parallel_thresholds() == DEFAULTS


# ---- parallel_context ----------------------------------------------------------------------

def test_context_takes_effect_without_with():
    kc.set_num_threads(1)
    ctx = kc.parallel_context(2)
    assert kc.get_num_threads() == min(2, CPUS)
    assert ctx.__exit__(None, None, None) is False
    assert kc.get_num_threads() == 1
    kc.set_num_threads(3)
    assert ctx.__exit__(None, None, None) is False
    assert kc.get_num_threads() == min(3, CPUS)


def test_with_binds_the_count():
    kc.set_num_threads(1)
    with kc.parallel_context(4) as n:
        assert type(n) is int and n == min(4, CPUS)
        assert kc.get_num_threads() == n
    assert kc.get_num_threads() == 1
    with kc.parallel_context(num_threads=100) as n:
        assert n == CPUS


def test_context_zero_installs_a_new_default_pool(monkeypatch):
    monkeypatch.setenv("QUARZEL_NUM_THREADS", str(min(2, CPUS)))
    kc.set_num_threads(0)
    old = set(worker_tasks())
    with kc.parallel_context() as n:
        assert n == min(2, CPUS)
        # Same size, but new workers (the context keeps the old pool alive meanwhile).
        fresh = set(worker_tasks()) - old
        assert sorted(name for _, name in fresh) == [f"quarzel-wk-{i}" for i in range(n)]


def test_nested_contexts_restore_each_level():
    if CPUS < 3:
        pytest.skip("needs three processors")
    kc.set_num_threads(1)
    with kc.parallel_context(2):
        with kc.parallel_context(3) as inner:
            assert inner == 3 and kc.get_num_threads() == 3
            kc.set_num_threads(1)
        assert kc.get_num_threads() == 2
    assert kc.get_num_threads() == 1


def test_exception_in_with_block_propagates_and_restores():
    kc.set_num_threads(1)
    with pytest.raises(KeyError):
        with kc.parallel_context(2):
            assert kc.get_num_threads() == min(2, CPUS)
            raise KeyError("boom")
    assert kc.get_num_threads() == 1


# ---- fork ----------------------------------------------------------------------------------

FORK_PRELUDE = (
    "import os\n"
    "def workers():\n"
    "    return sum(open(f'/proc/self/task/{t}/comm').read().startswith('quarzel-wk-')"
    " for t in os.listdir('/proc/self/task'))\n"
    "def in_child(body):\n"
    "    r, w = os.pipe()\n"
    "    pid = os.fork()\n"
    "    if pid == 0:\n"
    "        os.close(r)\n"
    "        os.write(w, repr(body()).encode())\n"
    "        os._exit(0)\n"
    "    os.close(w)\n"
    "    out = os.read(r, 1000).decode()\n"
    "    os.waitpid(pid, 0)\n"
    "    return out\n"
)


@pytest.mark.skipif(CPUS < 3, reason="needs three processors")
def test_forked_child_rebuilds_the_pool_with_the_parents_count():
    out = run_fresh(FORK_PRELUDE +
                    "kc.set_num_threads(3)\n"
                    "print(in_child(lambda: (kc.get_num_threads(), workers())))\n")
    assert out == "(3, 3)"


@pytest.mark.skipif(CPUS < 3, reason="needs three processors")
def test_context_left_in_a_forked_child_restores_a_pool_with_threads():
    out = run_fresh(FORK_PRELUDE +
                    "kc.set_num_threads(3)\n"
                    "ctx = kc.parallel_context(2)\n"
                    "ctx.__enter__()\n"
                    "def child():\n"
                    "    ctx.__exit__(None, None, None)\n"
                    "    return kc.get_num_threads(), workers(), kc.add(kc.ones(300000), kc.ones(300000)).tolist()[-1]\n"
                    "print(in_child(child))\n")
    assert out == "(3, 3, 2.0)"
