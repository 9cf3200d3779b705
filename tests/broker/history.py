"""The web API's order history routes: "/DOrderReply" and "/DMatchReply".

A web API area module on top of ``webapi.WebApi``; plain Python.

``History(api, orders=None)`` registers POST ``api.base + "/DOrderReply"`` and
``"/DMatchReply"``. The rows come from ``history.replies`` and
``history.matches`` (lists of dicts, as the service sends them: texts or
None) and, when an ``order.OrderService`` is given, from its book
(``Order.history_row()``) and its fills. Query keys: ``investorNo`` selects
the account's rows; ``workingorder=Y`` keeps the orders that still have an
open quantity; the other keys (``maxcount``, ``networkid_st``/``_ed``, the
time ranges) are recorded in ``history.queries`` (the parsed query, values
percent-decoded) and otherwise ignored.

Switches: ``api.fail("/DOrderReply", ...)`` and ``api.answer(...)`` as for any
route of the web API.
"""

from __future__ import annotations

REPLY_KEYS = (
    "brokerid", "investoracno", "networkid", "ordertime", "orderno", "subact", "productkind",
    "productid", "bs", "ordertype", "price", "orderqty", "nomatchqty", "matchqty", "delqty",
    "ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia", "order_src", "tradedate", "note",
    "aeflag", "loginid", "mdate", "orderstatus", "statuscode", "seq", "rawstatus")
MATCH_KEYS = (
    "brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact", "productkind",
    "productid", "bs", "matchprice", "matchqty", "matchseq", "matchpricefoot1", "matchpricefoot2",
    "note")


def match_row(fill):
    """A fill of the order service's book as "/DMatchReply" lists it."""
    return {
        "brokerid": fill["brokerid"], "investoracno": fill["investoracno"],
        "networkid": fill["networkid"], "matchtime": fill["matchtime"], "orderno": fill["orderno"],
        "subact": fill["subact"], "productkind": fill["productkind"], "productid": fill["productid"],
        "bs": fill["bs"], "matchprice": str(fill["matchprice"]), "matchqty": str(fill["matchqty"]),
        "matchseq": fill["execid"], "matchpricefoot1": "0", "matchpricefoot2": "0", "note": ""}


class History:
    def __init__(self, api, orders=None):
        self.api = api
        self.orders = orders
        self.replies = []
        self.matches = []
        self.queries = []  # (route, parsed query) per request
        api.server.route("POST", api.base + "/DOrderReply", self._replies)
        api.server.route("POST", api.base + "/DMatchReply", self._matches)

    def _query(self, route, request):
        query = {key: values[0] for key, values in request.query.items()}
        self.queries.append((route, query, request))
        return query

    def _replies(self, request):
        query = self._query("/DOrderReply", request)
        rows = list(self.replies)
        if self.orders is not None:
            rows += [order.history_row() for order in list(self.orders.orders.values())]
        rows = [row for row in rows if row.get("investoracno") == query.get("investorNo")]
        if query.get("workingorder") == "Y":
            rows = [row for row in rows if str(row.get("nomatchqty")) not in ("0", "", "None")]
        return rows

    def _matches(self, request):
        query = self._query("/DMatchReply", request)
        rows = list(self.matches)
        if self.orders is not None:
            rows += [match_row(fill) for fill in list(self.orders.fills)]
        return [row for row in rows if row.get("investoracno") == query.get("investorNo")]
