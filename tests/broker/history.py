"""The web API's order history area: "/DOrderReply", "/DMatchReply" (domestic
orders and fills) and "/FOrderReply", "/FMatchReply" (foreign).

An area of ``webapi.WebApi``; ``register_history`` sets its state and routes.
The order clients ask these on the web API's base address (``api.url``).

Domestic: POST ``api.base + "/DOrderReply"`` and ``"/DMatchReply"``. The rows
come from ``api.order_replies`` and ``api.match_replies`` (lists of dicts, as
the service sends them: texts or None) and, when ``api.order_book`` is an
``order.OrderService``, from its book (``Order.history_row()``) and its fills.
Query keys: ``investorNo`` selects the account's rows; ``workingorder=Y``
keeps the orders that still have an open quantity; the other keys
(``maxcount``, ``networkid_st``/``_ed``, the time ranges) are recorded in
``api.history_queries`` as (route, parsed query with values percent-decoded,
request) and otherwise ignored.

Foreign: POST ``api.base + "/FOrderReply"`` and ``"/FMatchReply"``, the same
way from ``api.foreign_order_replies``, ``api.foreign_match_replies`` and the
order book's foreign side (``ForeignOrder.history_row()``, its ``ov_fills``).

Switches: ``api.fail("/DOrderReply", ...)`` and ``api.answer(...)`` as for any
route of the web API.
"""

from __future__ import annotations

ORDER_REPLY_KEYS = (
    "brokerid", "investoracno", "networkid", "ordertime", "orderno", "subact", "productkind",
    "productid", "bs", "ordertype", "price", "orderqty", "nomatchqty", "matchqty", "delqty",
    "ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia", "order_src", "tradedate", "note",
    "aeflag", "loginid", "mdate", "orderstatus", "statuscode", "seq", "rawstatus")
MATCH_REPLY_KEYS = (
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


FOREIGN_CONTRACT_KEYS = (
    "exchange", "symbol", "maturitymonthyear", "putorcall", "strikeprice", "symbol2",
    "maturitymonthyear2", "putorcall2", "strikeprice2", "side1", "side2")


def foreign_match_row(fill):
    """A foreign fill of the order service's book as "/FMatchReply" lists it."""
    row = {key: fill.get(key, "") for key in ("brokerid", "investoracno", "networkid", "matchtime",
                                               "orderno", "subact", *FOREIGN_CONTRACT_KEYS, "bs")}
    row.update({"matchprice": f"{float(fill['matchprice']):.7f}", "matchqty": str(fill["matchqty"]),
                "matchseq": fill["execid"], "pricebase": "0", "note": ""})
    return row


class History:
    def register_history(self):
        self.order_book = None
        self.order_replies = []
        self.match_replies = []
        self.history_queries = []
        self.server.route("POST", self.base + "/DOrderReply", self._order_replies)
        self.server.route("POST", self.base + "/DMatchReply", self._match_replies)
        self.foreign_order_replies = []
        self.foreign_match_replies = []
        self.server.route("POST", self.base + "/FOrderReply", self._foreign_order_replies)
        self.server.route("POST", self.base + "/FMatchReply", self._foreign_match_replies)

    def _history_query(self, route, request):
        query = {key: values[0] for key, values in request.query.items()}
        self.history_queries.append((route, query, request))
        return query

    # ---- domestic orders and fills ("/DOrderReply", "/DMatchReply") ------------------

    def _order_replies(self, request):
        query = self._history_query("/DOrderReply", request)
        rows = list(self.order_replies)
        if self.order_book is not None:
            rows += [order.history_row() for order in list(self.order_book.orders.values())]
        rows = [row for row in rows if row.get("investoracno") == query.get("investorNo")]
        if query.get("workingorder") == "Y":
            rows = [row for row in rows if str(row.get("nomatchqty")) not in ("0", "", "None")]
        return rows

    def _match_replies(self, request):
        query = self._history_query("/DMatchReply", request)
        rows = list(self.match_replies)
        if self.order_book is not None:
            rows += [match_row(fill) for fill in list(self.order_book.fills)]
        return [row for row in rows if row.get("investoracno") == query.get("investorNo")]

    # ---- foreign orders and fills ("/FOrderReply", "/FMatchReply") -------------------

    def _foreign_order_replies(self, request):
        query = self._history_query("/FOrderReply", request)
        rows = list(self.foreign_order_replies)
        if self.order_book is not None:
            rows += [order.history_row() for order in list(self.order_book.ov_orders.values())]
        rows = [row for row in rows if row.get("investoracno") == query.get("investorNo")]
        if query.get("workingorder") == "Y":
            rows = [row for row in rows if str(row.get("nomatchqty")) not in ("0", "", "None")]
        return rows

    def _foreign_match_replies(self, request):
        query = self._history_query("/FMatchReply", request)
        rows = list(self.foreign_match_replies)
        if self.order_book is not None:
            rows += [foreign_match_row(fill) for fill in list(self.order_book.ov_fills)]
        return [row for row in rows if row.get("investoracno") == query.get("investorNo")]
