"""Fixed-window request limiter."""

class Limiter:
    def __init__(self, countm_max: int, minute_MAX: int) -> None: ...
    def check_count_by_minute(self) -> bool:
        """Counts one request: True when it is allowed, False when the window is used up."""
    def onTracem(self, message: str) -> None: ...
