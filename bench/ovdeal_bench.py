"""What a foreign order costs the script, and how soon its report is back.

Against the simulated broker on loopback (web API, order service; in a
process of its own, as a real broker is), logged in
through the facade with a throwaway RSA-2048 certificate:
  - order() call time, unsigned (checkmode "0") and signed (checkmode "1"),
    with the order service keeping the requests unanswered (it records them
    and checks their signatures after the timing, so that it takes no
    processor time meanwhile, as a remote service would not);
  - one RSA-2048 signature through the signing module (Sign().sign, the key
    kept for the session), the floor a signed order cannot go below;
  - the round trip from calling order() to on_reply receiving the order's
    acknowledgement (taken inside on_reply), one order at a time, the
    service answering at once (orderbench.QuickAnswers).
Beside ours, in the same run: the same order() and receive side of a
pure-Python client written to be fast (bench/pyorder*.py), and the send floor.
Goals: unsigned order() at most 1/1.5 of the pure-Python one's (then 1/2),
receive side at most 0.6x; unsigned median <= 50 us; signed median within
1.5x of one signature plus the unsigned median; round trip median < 200 us.
"""
from broker.order import OrderService
from orderbench import SIGNID, QuickAnswers, run
from pyorder_foreign import PyOvdeal
from velmora.trade.ovrecs import FOrderObject


class TimedService(QuickAnswers, OrderService):
    """The simulated order service, answering at once during the round trip."""


def configure(api, service, certificate):
    api.set_service("ovdeal", *service.address)
    api.add_user("bench", "bench-password", signid=SIGNID, certificate=certificate.cert,
                 checkmode="1", ovdeal_limit_counts=10**9, auth_hmdeal=False)
    service.certificates["bench"] = certificate.cert  # foreign orders: by the login id


if __name__ == "__main__":
    run(client_name="ovdeal", service_class=TimedService, configure=configure,
        order_object=FOrderObject(actno="1234567", subactno="", exchange="CME", symbol="ES",
                                  maturitymonthyear="202512", putorcall="F", strikeprice="", side1="",
                                  bs="B", ordertype="L", price=6000.25, orderqty=1, ordercondition="R",
                                  opencloseflag="", note="bench"),
        signed_text="0  1 F000000 1234567  CME ES 202512 F   " * 4,
        reply_label="order() -> on_reply order report",
        reference=PyOvdeal, # the fields naming each client's own order: tradeseq, networkid, ordertime, orderno
        reply_varying={0, 1, 3, 4})
