"""A thread-safe record of callback events, for tests that wait on them."""

import threading


class Events:
    """What each named callback received, in order, from any thread."""

    def __init__(self):
        self.items = []
        self.changed = threading.Condition()

    def add(self, name, value):
        with self.changed:
            self.items.append((name, value))
            self.changed.notify_all()

    def recorder(self, name):
        """A callback that records its first argument (None without one) under `name`."""
        return lambda *args: self.add(name, args[0] if args else None)

    def of(self, name):
        with self.changed:
            return [value for n, value in self.items if n == name]

    def wait(self, name, count=1, timeout=5.0):
        """Waits until `name` was seen `count` times; returns what it received."""
        with self.changed:
            ok = self.changed.wait_for(lambda: sum(1 for n, _ in self.items if n == name) >= count,
                                       timeout)
            assert ok, f"{name} x{count} not seen; events: {self.items}"
        return self.of(name)
