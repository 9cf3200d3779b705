"""The historical bar service "/Bar" of the web API, simulated.

Plain Python on top of ``web.WebServer``; independent of the package.

``BarService(server, token, path="/Bar")`` registers GET ``path``. A request
must carry the header "X-API-KEY" equal to ``token`` (else status 401 with a
text). The query keys are interval, fdate, ftime, date, time, productkind,
productid and count; ``service.queries`` records each parsed query (dict of
texts) and ``service.raw_queries`` the query strings as sent. The reply is
{"success": true, "data": service.bars} (all bars, whatever ``count`` says:
the client keeps the first ``count``), or, after ``service.refuse(message)``,
{"success": false, "message": message}.
"""

import urllib.parse

from .web import Reply


def bar(productid="MXFG5", n=0, **changes):
    """One bar object as the service sends it."""
    value = {"productId": productid, "productkind": "1", "date": "20250627",
             "time": "%06d" % (84500 + n), "open": 22199.0 + n, "high": 22250.0 + n,
             "low": 22150.0 + n, "close": 22200.0 + n, "volume": 1608 + n}
    value.update(changes)
    return value


class BarService:
    def __init__(self, server, token, path="/Bar"):
        self.server = server
        self.token = token
        self.path = path
        self.bars = [bar(n=i) for i in range(3)]
        self.queries = []
        self.raw_queries = []
        self.message = None
        server.route("GET", path, self._serve)

    def refuse(self, message):
        self.message = message

    def _serve(self, request):
        self.raw_queries.append(request.raw_query)
        self.queries.append({k: v[0] for k, v in
                             urllib.parse.parse_qs(request.raw_query, keep_blank_values=True).items()})
        if request.header("X-API-KEY") != self.token:
            return Reply(401, "bad token")
        if self.message is not None:
            return {"success": False, "message": self.message}
        return {"success": True, "data": self.bars}
