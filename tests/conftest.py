import os
import sys

import pytest

import kel_core

# helpers.py beside this file, importable from every test folder whatever the import mode
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
pytest.register_assert_rewrite("helpers")  # its checks report values like a test's own

from helpers import while_exclusive  # noqa: E402


@pytest.fixture
def kc():
    return kel_core


@pytest.fixture(params=["calling-thread", "pool"])
def route(request):
    """Runs a test once below `cheap` and once with every operation on the pool."""
    saved = kel_core.get_parallel_thresholds()["cheap"]
    kel_core.set_parallel_thresholds(cheap=1 if request.param == "pool" else 1 << 40)
    yield request.param
    kel_core.set_parallel_thresholds(cheap=saved)


@pytest.fixture
def pooled():
    saved = kel_core.get_parallel_thresholds()["cheap"]
    kel_core.set_parallel_thresholds(cheap=1)
    yield
    kel_core.set_parallel_thresholds(cheap=saved)


@pytest.fixture
def exclusive():
    return while_exclusive
