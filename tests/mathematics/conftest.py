import pytest

import kel_core as kc


@pytest.fixture
def thresholds():
    """set_parallel_thresholds for the test; the previous values come back afterwards."""
    saved = kc.get_parallel_thresholds()
    yield kc.set_parallel_thresholds
    kc.set_parallel_thresholds(**saved)
