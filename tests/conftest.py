import os
import sys

import pytest

# The simulated broker is importable as `broker` from every test.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """Runs the test in an empty working directory (log files land in ./logs)."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def futures_service():
    """The simulated futures market-data service (the facade's logins point hmtape at it)."""
    from broker.futures import FuturesService

    with FuturesService() as service:
        yield service


@pytest.fixture
def foreign_futures_service():
    """A second simulated futures service, for the foreign market-data client (the facade's logins point ovtape at it)."""
    from broker.futures import FuturesService

    with FuturesService() as service:
        yield service
