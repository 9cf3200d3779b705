"""The web API's catalogue area: products, contracts, exchanges.

An area of ``webapi.WebApi`` (it uses the api's ``server`` and ``base``, and
the login area's ``user_by_account``); ``register_catalogues`` sets its state
and routes.

Routes (POST, JSON):

* "/X72", "/codebook?brokerid=&actno=", "/exchange": the catalogues
  ``api.products``, ``api.foreign_products``, ``api.exchanges`` (lists of
  objects). "/codebook" answers 400 "查無資料" for a broker id and account that
  belong to no user.
* "/X71MF?kind_id=" and "/X71M?kind_id=": ``api.contracts[(kind_id, "F")]`` and
  ``[(kind_id, "O")]``; "/codeseries?brokerid=&actno=&exchange=&symbol=&type=":
  the rows of ``api.foreign_contracts`` with that exchange, symbol and type
  (400 "查無資料" for an unknown account); "/Q01" with body {"product": code}:
  ``api.product_info[code]``.

Tests replace the lists and maps to answer with other catalogues.
"""

from __future__ import annotations

from .web import Reply


def default_products():
    return [
        {"kind_id": "TXF", "name": "臺股期貨", "stock_id": "", "subtype": "I",
         "contract_size": 200.0, "strike_price_decimal_locator": 0},
        {"kind_id": "MXF", "name": "小型臺指", "stock_id": "", "subtype": "I",
         "contract_size": 50.0, "strike_price_decimal_locator": 0},
        {"kind_id": "TXO", "name": "臺指選擇權", "stock_id": "", "subtype": "I",
         "contract_size": 50.0, "strike_price_decimal_locator": 0},
    ]


def default_foreign_products():
    return [
        {"exchange": "CME", "symbol": "ES", "type": "F", "name": "E-mini S&P 500",
         "shortname": "小S&P", "country": "US", "currency": "USD"},
        {"exchange": "CBT", "symbol": "YM", "type": "F", "name": "Mini Dow",
         "shortname": "小道瓊", "country": "US", "currency": "USD"},
    ]


def default_exchanges():
    return [
        {"exchange": "CME", "name": "Chicago Mercantile Exchange", "country": "US",
         "currency": "USD"},
        {"exchange": "CBT", "name": "Chicago Board of Trade", "country": "US",
         "currency": "USD"},
    ]


def default_contracts():
    return {
        ("TXF", "F"): [
            {"prod_id": "TXFA5", "month": "202501", "cp": "", "stikeprice": 0.0,
             "maxprice": 25000.0, "minprice": 20000.0, "premium": 22500.0, "divdate": ""},
            {"prod_id": "TXFB5", "month": "202502", "cp": "", "stikeprice": 0.0,
             "maxprice": 25100.0, "minprice": 20100.0, "premium": 22600.0, "divdate": ""},
        ],
        ("TXO", "O"): [
            {"prod_id": "TXO22500A5", "month": "202501", "cp": "C", "stikeprice": 22500.0,
             "maxprice": 2500.0, "minprice": 0.1, "premium": 250.0, "divdate": ""},
        ],
    }


def default_foreign_contracts():
    return [
        {"exchange": "CME", "symbol": "ES", "type": "F", "monthyear": "202503",
         "strikeprice": "0", "cp": "", "lasttradedate": "20250321",
         "firsttradedate": "20240315", "deliverydate": "20250321"},
        {"exchange": "CME", "symbol": "ES", "type": "F", "monthyear": "202506",
         "strikeprice": "0", "cp": "", "lasttradedate": "20250620",
         "firsttradedate": "20240621", "deliverydate": "20250620"},
    ]


def default_product_info():
    return {
        "TXF": [{"product_type": "1", "product_code": "TXF", "contract_type": "I",
                 "contract_size": "200", "order_decimal_places": "0", "name": "臺股期貨",
                 "stock_code": "", "initial_margin": "184000", "currency": "TWD",
                 "maintenance_margin": "141000", "tickvalue": 1.0}],
    }


class Catalogues:
    def register_catalogues(self):
        self.products = default_products()
        self.foreign_products = default_foreign_products()
        self.exchanges = default_exchanges()
        self.contracts = default_contracts()
        self.foreign_contracts = default_foreign_contracts()
        self.product_info = default_product_info()
        for route, handler in (("/X72", self._products), ("/codebook", self._codebook),
                               ("/exchange", self._exchanges), ("/X71MF", self._futures),
                               ("/X71M", self._options), ("/codeseries", self._codeseries),
                               ("/Q01", self._product_info)):
            self.server.route("POST", self.base + route, handler)

    def _products(self, request):
        return list(self.products)

    def _codebook(self, request):
        brokerid = request.query.get("brokerid", [None])[0]
        actno = request.query.get("actno", [None])[0]
        if self.user_by_account(brokerid, actno) is None:
            return Reply(400, "查無資料")
        return list(self.foreign_products)

    def _exchanges(self, request):
        return list(self.exchanges)

    def _contracts(self, request, kind):
        kind_id = request.query.get("kind_id", [""])[0]
        return list(self.contracts.get((kind_id, kind), []))

    def _futures(self, request):
        return self._contracts(request, "F")

    def _options(self, request):
        return self._contracts(request, "O")

    def _codeseries(self, request):
        query = {key: values[0] for key, values in request.query.items()}
        if self.user_by_account(query.get("brokerid"), query.get("actno")) is None:
            return Reply(400, "查無資料")
        return [row for row in self.foreign_contracts
                if row["exchange"] == query.get("exchange") and row["symbol"] == query.get("symbol")
                and row["type"] == query.get("type")]

    def _product_info(self, request):
        code = request.json().get("product")
        return list(self.product_info.get(code, []))
