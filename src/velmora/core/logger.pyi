"""Background log files of the facade and the clients."""

class BackgroundLogger:
    def __init__(self, directory: str, log_file_name: str = ...) -> None: ...
    def log(self, message: object) -> None:
        """Queues one line (an error object is written as its text); never blocks on the disk."""
    def close(self) -> None: ...
    @property
    def path(self) -> str: ...

def flush(timeout: float = ...) -> None:
    """Waits until every queued line is written (at most `timeout` seconds)."""
