"""The handler table every simulated service keeps: key -> handler.

A TCP service keys its handlers by frame head, the account service by
function code. A module fills its table at import with the decorator
(`@HANDLERS.on(key)`); each service instance starts from a copy, which a test
may change for that one service.
"""


class Handlers(dict):
    """key -> handler."""

    def on(self, key):
        """Decorator: registers the function as the handler of `key`."""
        def register(handler):
            self[key] = handler
            return handler
        return register
