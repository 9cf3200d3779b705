import pytest


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """Runs the test in an empty working directory (log files land in ./logs)."""
    monkeypatch.chdir(tmp_path)
    return tmp_path
