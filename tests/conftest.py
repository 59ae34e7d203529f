import pytest

import kel_core


@pytest.fixture
def kc():
    return kel_core
