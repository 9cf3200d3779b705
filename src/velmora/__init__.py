"""velmora: the broker's trading interface for Python scripts."""

__version__ = "0.1.0"
