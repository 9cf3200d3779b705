"""The web API's historical bar area: "/Bar" (domestic futures and options)
and "/Bar_fmarket" (foreign).

An area of ``webapi.WebApi``; ``register_bars`` sets its state and routes.
The market-data clients ask these on the login reply's
"technical_analysis_ip" (``api.url``), with their "technical_analysis_token"
in the header "X-API-KEY". The market-data client that fetches bars adds its
route and the bars it answers with here, domestic and foreign each in their
section.

Domestic bars, GET "/Bar" on the server's root: the query keys interval,
fdate, ftime, date, time, productkind, productid, count. A request whose
"X-API-KEY" is not ``api.bar_tokens`` (by default the token of every user's
login reply, "bar-token-<userid>"; a test may add its own) gets status 401
"bad token". ``api.bar_queries`` records each parsed query (dict of texts),
``api.bar_raw_queries`` the query strings as sent. The reply is
{"success": true, "data": api.bars} (every bar, whatever "count" says: the
client keeps the first ones), or, once ``api.bar_refusal`` holds a message,
{"success": false, "message": that message}. ``bar(...)`` makes one bar.

Foreign bars, GET "/Bar_fmarket": the same keys, the product id being the
contract's exchange, symbol, ym, cp and strike joined by "|"; the same tokens.
Its state has the prefix ``fbar``: ``api.fbars`` (by default three bars of
"CME|NQ|202509|F|"), ``api.fbar_queries``, ``api.fbar_raw_queries``,
``api.fbar_refusal``.
"""

from __future__ import annotations

import urllib.parse

from .web import Reply


def bar(productid="MXFG5", n=0, **changes):
    """One domestic bar object as the service sends it."""
    value = {"productId": productid, "productkind": "1", "date": "20250627",
             "time": "%06d" % (84500 + n), "open": 22199.0 + n, "high": 22250.0 + n,
             "low": 22150.0 + n, "close": 22200.0 + n, "volume": 1608 + n}
    value.update(changes)
    return value


class Bars:
    def register_bars(self):
        self.bars = [bar(n=i) for i in range(3)]
        self.bar_tokens = set()
        self.bar_queries = []
        self.bar_raw_queries = []
        self.bar_refusal = None
        self.server.route("GET", "/Bar", self._domestic_bars)
        self.fbars = [bar("CME|NQ|202509|F|", n=i) for i in range(3)]
        self.fbar_queries = []
        self.fbar_raw_queries = []
        self.fbar_refusal = None
        self.server.route("GET", "/Bar_fmarket", self._foreign_bars)

    # ---- domestic bars ("/Bar") ------------------------------------------------------

    def _domestic_bars(self, request):
        self.bar_raw_queries.append(request.raw_query)
        self.bar_queries.append({k: v[0] for k, v in
                                 urllib.parse.parse_qs(request.raw_query, keep_blank_values=True).items()})
        tokens = self.bar_tokens | {"bar-token-" + userid for userid in self.users}
        if request.header("X-API-KEY") not in tokens:
            return Reply(401, "bad token")
        if self.bar_refusal is not None:
            return {"success": False, "message": self.bar_refusal}
        return {"success": True, "data": self.bars}

    # ---- foreign bars ("/Bar_fmarket") -----------------------------------------------

    def _foreign_bars(self, request):
        self.fbar_raw_queries.append(request.raw_query)
        self.fbar_queries.append({k: v[0] for k, v in
                                  urllib.parse.parse_qs(request.raw_query, keep_blank_values=True).items()})
        tokens = self.bar_tokens | {"bar-token-" + userid for userid in self.users}
        if request.header("X-API-KEY") not in tokens:
            return Reply(401, "bad token")
        if self.fbar_refusal is not None:
            return {"success": False, "message": self.fbar_refusal}
        return {"success": True, "data": self.fbars}
