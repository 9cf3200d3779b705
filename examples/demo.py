"""A first session with velmora: log in, look at the catalogues and accounts, log out.

It runs against the simulated broker of the test suite (a web API on 127.0.0.1),
with a throwaway certificate made at run time, so it needs no account at a
broker. Run it with `make demo`. Against a real broker, a script does the same
with the address, user id, password and certificate the broker gave it.
"""
import os
import sys
import tempfile
import threading
import time

from tests import certs
from tests.broker.accounts import AccountService
from tests.broker.futures import FuturesService, book_fields, settle_part, trade_fields, trade_part
from tests.broker.order import OrderService
from tests.broker.securities import SecuritiesService
from tests.broker.web import WebServer
from tests.broker.webapi import WebApi
from velmora.core import logger
from velmora.velmora import Velmora

USERID = "demo"
PASSWORD = "demo-password"
SIGNID = "A123456789"
CERT_PASSWORD = "demo-cert-password"


def show(title, rows):
    print(f"\n{title}")
    for row in rows:
        print("  ", row)


def main():
    # Logs land in ./logs under the working directory: a scratch one here.
    with tempfile.TemporaryDirectory(prefix="velmora-demo-") as workdir:
        os.chdir(workdir)
        try:
            return session(workdir)
        finally:
            os.chdir("/")


def session(workdir):
    certificate = certs.user_pkcs12(workdir, SIGNID, password=CERT_PASSWORD)

    with WebServer() as server, OrderService() as orders, FuturesService() as futures, \
            SecuritiesService() as securities:
        broker = WebApi(server)
        broker.order_book = orders  # the history routes answer from the order service's book
        orders.certificates[SIGNID] = certificate.cert  # the order service checks signed orders
        orders.certificates[USERID] = certificate.cert  # foreign ones by the login id
        orders.fill = "full"
        # The login reply sends each client to the broker's services.
        for client, service in (("hmdeal", orders), ("ovdeal", orders), ("hmtape", futures),
                                ("ovtape", futures), ("eqtape", securities)):
            broker.set_service(client, *service.address)
        # checkmode "1": the login is signed with the certificate and the
        # broker verifies the signature.
        broker.add_user(USERID, PASSWORD, signid=SIGNID, certificate=certificate.cert,
                        checkmode="1")
        # The account service on the same web server knows the user's accounts.
        AccountService(server).add_users(broker)

        velmora = Velmora()
        velmora.on_error = lambda text: print("on_error:", text)
        result = velmora.login(broker.url, USERID, PASSWORD, certificate.path, CERT_PASSWORD)
        print("login:", result)
        if not result.ok:
            return 1
        print("certificate check at the broker:", broker.checks[-1][1])

        show("accounts:", velmora.get_accounts())
        show("domestic products:", velmora.get_domestic_products().values())
        show("foreign products:", velmora.get_foreign_products().values())
        show("foreign exchanges:", (f"{e.exchange} {e.name} ({e.country}, {e.currency})"
                                    for e in velmora.get_exchanges().values()))

        contracts = velmora.get_domestic_contracts("TXF", "F")
        show(f"TXF futures contracts (ok={contracts.ok}):", contracts.data or [])
        foreign = velmora.get_foreign_contracts("CME", "ES", "F")
        show(f"CME ES futures contracts (ok={foreign.ok}):", foreign.data or [])
        info = velmora.get_domestic_product_info("TXF")
        show(f"TXF product details (ok={info.ok}):", info.data or [])

        domestic_order(velmora, orders)
        foreign_order(velmora, orders)

        domestic_market_data(velmora.hmtape, futures)
        foreign_market_data(velmora.ovtape, futures)

        # ---- account queries: margin and positions (hmledger, ovledger) ----------
        # Each request prints the limiter's trace line ("ms : ... count = ...").
        actno = velmora.get_accounts()[0]
        margin = velmora.hmledger.get_margin(actno, "TWD")
        if margin.ok:
            m = margin.data
            print(f"\ndomestic margin of {actno} (ok={margin.ok}): {m.currency} equity {m.ctdab:,.2f}, "
                  f"initial {m.iamt:,.0f}, maintenance {m.mamt:,.0f}, excess {m.ordcexcess:,.2f}")
        positions = velmora.hmledger.get_position(actno)
        show(f"domestic positions of {actno} (ok={positions.ok}):",
             (f"{p.productid} {p.product_name} buy {p.current_buy_open_position} "
              f"sell {p.current_sell_open_position} floating {p.floating_pnl:,.0f}"
              for p in positions.data or []))
        foreign = velmora.ovledger.get_position(actno)
        show(f"foreign positions of {actno} (ok={foreign.ok}):",
             (f"{p.exchange} {p.product_code} {p.product_year_month} net buy {p.net_buy} "
              f"at {p.average_deal_price} unrealized {p.unrealized_pnl} {p.currency}"
              for p in foreign.data or []))
        print("refused for another's account:", velmora.hmledger.get_position("0000000"))

        # ---- securities market data (eqtape) -----------------------------------------
        show_securities(velmora.eqtape, securities)

        velmora.logout()
        print("\nlogged out; logged in now:", velmora.login_status_flag)

    logger.flush()
    with open(os.path.join(workdir, "logs", "velmora.txt"), encoding="utf-8") as log:
        show("the facade's log (logs/velmora.txt):", (line.rstrip() for line in log))
    return 0


# ---- domestic futures market data (Hmtape) ---------------------------------------


def domestic_market_data(hmtape, service):
    """Subscribe to a product, print a few pushed trades, query its order book."""
    product = "TXFF6"
    trades = []
    three = threading.Event()

    def on_trade(record):  # runs on the client's receive thread
        trades.append(record)
        if len(trades) == 3:
            three.set()

    hmtape.on_tick_data_trade = on_trade
    print("\nsubscribe trades and order book of", product, "->", hmtape.subscribe_trade_bid_offer(product))
    deadline = time.monotonic() + 5
    while ("20", product) not in service.registered() and time.monotonic() < deadline:
        time.sleep(0.01)
    for i in range(3):  # the simulated service pushes three trades
        service.push("20", product, trade_fields(product, price=22000.0 + i, quantity=i + 1, total=10 + i))
    three.wait(5)
    show("pushed trades:", trades)
    service.set_quote("80", product, book_fields(product))
    print("\nquery the order book ->", hmtape.query_tick_data_bid_offer(product))


# ---- securities market data (Eqtape) ------------------------------------------------


def show_securities(eqtape, service):
    """A snapshot query and a pushed trade of a listed stock."""
    deadline = time.monotonic() + 5
    while not eqtape._wirelink.connected and time.monotonic() < deadline:
        time.sleep(0.02)
    basic = eqtape.query_base_data("2330")
    print(f"\nsecurities: basic data of 2330 (ok={basic.ok}):\n  ", basic.data)
    pushed = threading.Event()
    eqtape.on_tick_data = lambda tick: (print("   pushed trade:", tick), pushed.set())
    print("   subscribe 2330:", eqtape.sub_stock("2330"), " subscribed:", eqtape.get_subscribe())
    # The simulated service pushes once it has the registration.
    service.latest.wait_frames(3, head=b"\xa4")
    service.push(6, "2330")
    pushed.wait(5)
    eqtape.on_tick_data = None


# ---- foreign futures market data (Ovtape) ----------------------------------------


def foreign_market_data(ovtape, service):
    """Subscribe to a foreign contract, print pushed trades, query its settlement price."""
    contract = ("CME", "NQ", "202609", "F", "")  # exchange, symbol, ym, cp, strike (none for a future)
    trades = []
    three = threading.Event()

    def on_trade(record):  # runs on the client's receive thread
        trades.append(record)
        if len(trades) == 3:
            three.set()

    ovtape.on_tick_data_trade = on_trade
    print("\nsubscribe", "/".join(contract[:4]), "->", ovtape.subscribe(*contract))
    deadline = time.monotonic() + 5
    while not any(contract in service.foreign_registered(c) for c in service.connections) \
            and time.monotonic() < deadline:
        time.sleep(0.01)
    for i in range(3):  # the simulated service pushes three trades
        service.push_foreign(contract, trade_part(total=120 + i, price=23410.25 + i, volume=i + 1,
                                                  time="09300%d123" % i))
    three.wait(5)
    show("pushed foreign trades:", trades)
    service.set_foreign_quote(contract, trade_part(), settle_part())
    exchange, symbol, ym, cp, strike = contract
    print("\nquery the settlement price ->", ovtape.query_tick_data_settle(exchange, symbol, ym, strike, cp))


# ---- domestic orders ---------------------------------------------------------


def domestic_order(velmora, orders):
    """Places one signed TXF order and prints its acknowledgement, the report
    its fill made and the fill; then the day's fills from the history route."""
    from velmora.trade.hmrecs import DOrderObject

    hmdeal = velmora.hmdeal
    done = threading.Event()
    hmdeal.on_reply = lambda record: print(f"on_reply: {record.orderno} {record.orderstatus} "
                                           f"filled {record.matchqty} open {record.nomatchqty}")
    hmdeal.on_match = lambda fill: (print(f"on_match: {fill.orderno} {fill.matchqty} @ {fill.matchprice}"),
                                    done.set())
    print("\ndomestic order (acknowledgement, report, fill):")
    orders.wait_subscriptions(len(velmora.get_accounts()))
    response = hmdeal.order(DOrderObject(actno="1234567", subactno="", productid="TXFA5", bs="B",
                                         ordertype="L", price=22500.0, orderqty=1, ordercondition="R",
                                         opencloseflag="0", note="demo"))
    print("order:", response)
    done.wait(5)
    print("signature checked by the order service:", orders.requests[-1].signature)
    fills = hmdeal.query_match("1234567", 10, "", "", "", "")
    show(f"today's fills (ok={fills.ok}):", fills.data or [])
    hmdeal.on_reply = hmdeal.on_match = None


# ---- foreign orders ----------------------------------------------------------


def foreign_order(velmora, orders):
    """Places one signed CME ES order and prints its report and fill; then the
    day's foreign fills from the history route."""
    from velmora.trade.ovrecs import FOrderObject

    ovdeal = velmora.ovdeal
    done = threading.Event()
    ovdeal.on_reply = lambda record: print(f"on_reply: {record.orderno} {record.exchange} {record.symbol} "
                                           f"{record.orderstatus} filled {record.matchqty} "
                                           f"open {record.nomatchqty}")
    ovdeal.on_match = lambda fill: (print(f"on_match: {fill.orderno} {fill.matchqty} @ {fill.matchprice}"),
                                    done.set())
    print("\nforeign order (report, fill):")
    orders.wait_subscriptions(2 * len(velmora.get_accounts()))  # both order clients subscribed
    response = ovdeal.order(FOrderObject(actno="1234567", subactno="", exchange="CME", symbol="ES",
                                         maturitymonthyear="202512", putorcall="F", strikeprice="",
                                         side1="", bs="B", ordertype="L", price=6000.25, orderqty=1,
                                         ordercondition="R", opencloseflag="", note="demo"))
    print("order:", response)
    done.wait(5)
    print("signature checked by the order service:", orders.requests[-1].signature)
    fills = ovdeal.query_match("1234567", 10, "", "", "", "")
    show(f"today's foreign fills (ok={fills.ok}):", fills.data or [])
    ovdeal.on_reply = ovdeal.on_match = None


if __name__ == "__main__":
    sys.exit(main())
