"""A trader's day with velmora: log in with a certificate, watch quotes, trade, check the account."""
import sys
import threading
import time

from velmora.trade.hmrecs import DOrderObject, DReplaceObject
from velmora.trade.hmrules import Hmrules
from velmora.trade.ovrecs import FOrderObject, FReplaceObject
from velmora.trade.ovrules import Ovrules
from velmora.velmora import Velmora


def trading_day(url, userid, password, certificate, certificate_password):
    velmora = Velmora()
    velmora.on_error = lambda text: say("  on_error: " + text)  # every client's failures, as one text
    login = velmora.login(url, userid, password, certificate, certificate_password)
    if not login.ok:
        print("login refused:", login.error)
        return 1
    try:
        actno = velmora.get_accounts()[0]
        # Quotes: each callback runs on its client's receive thread, so keep it short.
        hmtape, ovtape, eqtape = velmora.hmtape, velmora.ovtape, velmora.eqtape
        hmtape.on_tick_data_trade = lambda t: say(f"  TAIFEX {t.commodityid} {t.matchprice} x{t.matchquantity}")
        ovtape.on_tick_data_trade = lambda t: say(f"  CME {t.symbol} {t.ym} {t.lastprice} x{t.lastvolume}")
        eqtape.on_tick_data = lambda t: say(f"  TWSE {t.stock_code} {t.trade_price} x{t.trade_volume}")
        print("subscribe:", hmtape.subscribe_trade_bid_offer("TXFF6"), ovtape.subscribe(*ES), eqtape.sub_stock("2330"))
        time.sleep(1)  # the quotes stream in meanwhile
        hmtape.unsubscribe_trade_bid_offer("TXFF6")
        ovtape.unsubscribe(*ES)
        eqtape.unsub_stock("2330")
        book = hmtape.query_tick_data_bid_offer("TXFF6")  # a query waits for its answer
        if book.ok:
            print(f"TXFF6 book: bid {book.data.bp1} x{book.data.bq1}, ask {book.data.sp1} x{book.data.sq1}")
        # Orders are signed with the certificate; reports and fills come to on_reply and on_match.
        trade_at_home(velmora.hmdeal, actno)
        trade_abroad(velmora.ovdeal, actno)
        check_account(velmora, actno)
    finally:
        velmora.logout()  # closes every client: no thread, socket or file is left
    return 0


ES = ("CME", "ES", "202603", "F", "")  # exchange, symbol, month, put/call/future, strike


def say(line):
    """Prints a line in one write: callbacks of several clients print at once."""
    sys.stdout.write(line + "\n")


# ---- orders ----------------------------------------------------------------------


class Reports:
    """Prints each order report and fill as it comes and lets the script wait
    for the report that answers one of its requests.

    A new order's report carries the sequence number of its request. A change
    (reduce, price change, cancel) is answered by a report on the order it
    names, and the domestic service keeps the order's first sequence number in
    it: such a report is known by its order number and the status it brings."""

    def __init__(self, client, market):
        self.market = market
        self.orders = {}  # sequence number of a new order's request -> the order's record
        self.statuses = []  # (order number, status code) of every report, in arrival order
        self.changed = threading.Condition()
        client.on_reply, client.on_match = self.on_reply, self.on_match

    def on_reply(self, order):  # the order's live record, updated by every report
        say(f"  {self.market} report: order {order.orderno} {order.orderstatus}, "
              f"price {order.price}, open {order.nomatchqty}, filled {order.matchqty}")
        with self.changed:
            self.orders[order.seq.strip()] = order
            self.statuses.append((order.orderno.strip(), order.statuscode))
            self.changed.notify_all()

    def on_match(self, fill):
        say(f"  {self.market} fill: order {fill.orderno} {fill.matchqty} @ {fill.matchprice}")

    def wait(self, response, timeout=5.0):
        """The record of a new order, once its first report came."""
        if not self.sent(response):
            return None
        with self.changed:
            self.changed.wait_for(lambda: response.seq in self.orders, timeout)
            return self.orders.get(response.seq)

    def change(self, replace_order, request, status, timeout=5.0):
        """Sends a change of an order and waits for the report that brings its status."""
        with self.changed:
            seen = len(self.statuses)  # reports that came before the request cannot answer it
        if not self.sent(replace_order(request)):
            return
        answer = (request.orderno.strip(), status)
        with self.changed:
            self.changed.wait_for(lambda: answer in self.statuses[seen:], timeout)

    def sent(self, response):
        if not response.issend:
            print(f"  {self.market} refused: {response.errorcode} {response.errormsg}")
        return response.issend

    def wait_filled(self, order, timeout=5.0):
        """Waits until nothing of the order is open any more."""
        with self.changed:
            self.changed.wait_for(lambda: order.nomatchqty == 0, timeout)


def trade_at_home(hmdeal, actno):
    """A limit order that rests, is reduced, changed and cancelled; a market order that fills."""
    print("\ndomestic orders:")
    reports = Reports(hmdeal, "TAIFEX")

    def order(ordertype, price, qty):
        return reports.wait(hmdeal.order(DOrderObject(
            actno=actno, subactno="", productid="TXFF6", bs="B", ordertype=ordertype, price=price,
            orderqty=qty, ordercondition="R", opencloseflag="0", note="demo")))

    orderno = order("L", 21900.0, 3).orderno
    change = hmdeal.replace_order
    reports.change(change, DReplaceObject("5", orderno, 1, actno, "reduce"), Hmrules.ORDEREDDEL_CODE)
    reports.change(change, DReplaceObject("m", orderno, 0, actno, "change", "L", 21950.0, "R"),
                   Hmrules.ORDEREDCHANGE_CODE)
    reports.change(change, DReplaceObject("4", orderno, 0, actno, "cancel"), Hmrules.ORDEREDCANCEL_CODE)
    reports.wait_filled(order("M", 0.0, 2))
    fills = hmdeal.query_match(actno, 10, "", "", "", "")
    print(f"  today's domestic fills: {len(fills.data or [])}")


def trade_abroad(ovdeal, actno):
    """The same abroad: CME E-mini S&P 500."""
    print("\nforeign orders:")
    reports = Reports(ovdeal, "CME")

    def order(ordertype, price, qty):
        exchange, symbol, month, kind, strike = ES
        return reports.wait(ovdeal.order(FOrderObject(
            actno=actno, subactno="", exchange=exchange, symbol=symbol, maturitymonthyear=month,
            putorcall=kind, strikeprice=strike, side1="", bs="S", ordertype=ordertype, price=price,
            orderqty=qty, ordercondition="R", note="demo")))

    orderno = order("L", 6100.25, 3).orderno
    change = ovdeal.replace_order
    reports.change(change, FReplaceObject("5", actno, orderno, orderqty=1, note="reduce"), Ovrules.ORDEREDDEL_CODE)
    reports.change(change, FReplaceObject("m", actno, orderno, "R", "L", 6090.0, note="change"),
                   Ovrules.ORDEREDCHANGE_CODE)
    reports.change(change, FReplaceObject("4", actno, orderno, note="cancel"), Ovrules.ORDEREDCANCEL_CODE)
    reports.wait_filled(order("M", 0.0, 2))
    fills = ovdeal.query_match(actno, 10, "", "", "", "")
    print(f"  today's foreign fills: {len(fills.data or [])}")


# ---- the account ----------------------------------------------------------------


def check_account(velmora, actno):
    print("\naccount", actno)
    margin = velmora.hmledger.get_margin(actno, "TWD")
    if margin.ok:
        m = margin.data
        print(f"  domestic margin: equity {m.ctdab:,.2f} {m.currency}, initial {m.iamt:,.0f}, "
              f"maintenance {m.mamt:,.0f}, excess {m.ordcexcess:,.2f}")
    for p in velmora.hmledger.get_position(actno).data or []:
        print(f"  domestic position: {p.productid} {p.product_name} long {p.current_buy_open_position} "
              f"short {p.current_sell_open_position}, floating {p.floating_pnl:,.0f}")
    for m in velmora.ovledger.get_margin(actno).data or []:
        print(f"  foreign margin: net value {m.net_value:,.2f} {m.currency}, available {m.available_balance:,.2f}")
    for p in velmora.ovledger.get_position(actno).data or []:
        print(f"  foreign position: {p.exchange} {p.product_code} {p.product_year_month} net long {p.net_buy} "
              f"at {p.average_deal_price}, unrealized {p.unrealized_pnl} {p.currency}")


if __name__ == "__main__":
    # No broker account needed: a simulated broker on this machine.
    from simulated_broker import SimulatedBroker

    with SimulatedBroker() as broker:
        status = trading_day(broker.url, broker.userid, broker.password, broker.certificate,
                             broker.certificate_password)
        print("\nsigned requests the broker verified:", broker.signatures().count("ok"))
    sys.exit(status)
