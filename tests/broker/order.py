"""The broker's order service, simulated: `OrderService()`.

It speaks the order-service frames (`tcp.order_frame`) and answers, beyond
heartbeats:

* a connecting frame (head 0x01) with its connected frame (head 0x02), whose
  sequence field starts with the connection's sequence prefix: a fresh
  five-digit number per connection (`first_prefix`, then the next ones,
  written by `service.fresh_prefix(number)` when a test set one), or
  `service.seq_prefix` when a test set it (it then tells connections apart by
  changing it between them); `connection.seq_prefix` holds the one sent;
* head-0x30 frames (the body transformed when `encode` reads "1"): "SU1"
  report subscriptions are recorded in `service.subscriptions`
  (`Subscription(connection, seq, company, actno)`); domestic order requests
  ("200") are parsed into `OrderRequest` records (`service.requests`: header
  `seq`, the 29 fields by name, and `signature`: "unsigned", "ok" or why the
  check failed) and answered from the book below.

A signed request (`id` not "N") is verified: its `oridata` must be the signing
text of the other fields and `signdata` (Base64 RSA PKCS#1 v1.5 SHA-256) must
verify with `service.certificates[id]`; a failed check is refused with return
code "0000099" and "驗章失敗".

Switches (attributes, per test):

* `acknowledge` (True): answer each request with its order report ("300");
* `fill`: None, "full" (one fill of the whole quantity after the
  acknowledgement) or an int (fills of that many lots until filled);
* `fill_first` (False): send the fills before the acknowledgement;
* `refusal`: None or (return code, message): refuse every request with a
  "200" frame carrying that code and the message as its first body field;
* `hold` (False): record requests and answer nothing.

Book: `service.orders` (order number -> `Order`), `service.fills` (fill field
dicts). `service.add_order(...)` books a working order placed "earlier" (for
reload tests); `report_frame`, `fill_frame` and `refusal_frame` build single
frames a test pushes by hand (`connection.push(...)`). The history area of the
web API (history.py) answers from this book when `api.order_book` is set.

Foreign requests ("210") are answered with foreign order reports ("310") and
fills ("311") under the same switches (``ForeignDesk``): their own book
(`service.ov_orders`, `service.ov_fills`), a signed one checked against
`service.certificates[loginid]`.

Where later behaviour goes: a handler of a head the clients send is a
function `handler(connection, frame)` registered in `HANDLERS` with
`@HANDLERS.on(head)`. A test that needs one answer for one service only sets
`service.handlers[head]` instead.

Plain Python: nothing here imports the package under test.
"""

from __future__ import annotations

import base64
import datetime
import itertools
import threading
from dataclasses import dataclass

from .handlers import Handlers
from .tcp import ORDER, TcpService, order_frame

HEAD_CONNECTING = b"\x01"
HEAD_CONNECTED = b"\x02"
HEAD_VIPMSG = b"\x30"
SEP = "\x01"

HANDLERS = Handlers()


# ---- connection -----------------------------------------------------------------


@HANDLERS.on(HEAD_CONNECTING)
def answer_connecting(connection, frame):
    """Confirms a connecting frame with the connected frame."""
    connection.send_raw(order_frame(HEAD_CONNECTED, seq=connection.seq_prefix))


# ---- subscriptions and order requests ----------------------------------------------


@HANDLERS.on(HEAD_VIPMSG)
def answer_message(connection, frame):
    connection.service.take_message(connection, frame)


# ---- the domestic field layouts ----------------------------------------------------

REQUEST_FIELDS = (
    "exectype", "orderno", "productkind", "brokerid", "investoracno", "subact", "productid", "bs",
    "ordertype", "price", "orderqty", "ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia",
    "order_src", "infor_src", "device", "flowgroup", "tradedate", "ip", "id", "oridata", "signdata",
    "note", "op", "aeflag", "loginid")
UNSIGNED_FIELDS = ("oridata", "signdata")

REPORT_FIELDS = (
    "tradeseq", "networkid", "orinetworkid", "exectype", "ordertime", "orderno", "productkind",
    "brokerid", "investoracno", "subact", "productid", "bs", "ordertype", "price", "orderqty",
    "ordercondition", "opencloseflag", "befsqty", "leavesqty", "statuscode", "orderstatus",
    "ordernoserialno", "orderreplyserialno", "ae", "odrsrc", "odrmedia", "order_src", "flowgroup",
    "tradedate", "acccountdate", "note", "op", "aeflag", "loginid", "sourcecode", "oriseq")
FILL_FIELDS = (
    "tradeseq", "networkid", "orinetworkid", "exectype", "matchtime", "orderno", "productkind",
    "brokerid", "investoracno", "subact", "productid", "bs", "matchprice", "matchqty",
    "opencloseflag", "befsqty", "leavesqty", "cumqty", "execid", "ae", "productid1", "bs1",
    "matchprice1", "matchqty1", "productid2", "bs2", "matchprice2", "matchqty2", "cuttype",
    "flowgroup", "tradedate", "accountdate")

STATUS = {  # exec type of a report -> (status code, status text) the service sends
    "0": ("0000", "委託成功"), "4": ("0002", "刪單成功"), "5": ("0001", "減量成功"),
    "m": ("0006", "改價成功")}


# ---- the transform and frames ------------------------------------------------------


def rotate_body(frame, left):
    """The order service's transform: the bytes between the 50-byte header and
    the end byte, as one bit string, rotated by one bit (left to send)."""
    body = frame[50:-1]
    if not body:
        return bytes(frame)
    bits = len(body) * 8
    value = int.from_bytes(body, "big")
    if left:
        value = ((value << 1) | (value >> (bits - 1))) & ((1 << bits) - 1)
    else:
        value = (value >> 1) | ((value & 1) << (bits - 1))
    return bytes(frame[:50]) + value.to_bytes(len(body), "big") + bytes(frame[-1:])


def message_frame(function, body, *, seq=b"", return_code=b"0000000", transform=True):
    """A head-0x30 frame as the service sends it (encode "1": body transformed)."""
    plain = order_frame(HEAD_VIPMSG, body, seq=seq, function=function, return_code=return_code,
                        encode=b"1" if transform else b"0")
    return rotate_body(plain, left=True) if transform else plain


def fields_body(names, values):
    """Big5 body: every field followed by 0x01."""
    return "".join(str(values.get(name, "")) + SEP for name in names).encode("big5")


def parse_frame(frame):
    """(seq text, function text, body bytes restored) of a head-0x30 frame."""
    if frame[33:34] == b"1":
        frame = rotate_body(frame, left=False)
    return frame[10:20].decode(), frame[20:23].decode(), frame[50:-1]


def signing_text(values):
    return "".join(values[name] + " " for name in REQUEST_FIELDS if name not in UNSIGNED_FIELDS)


def verify_signature(certificate, text, signature_b64):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import padding

    if isinstance(certificate, (bytes, bytearray)):
        certificate = (x509.load_pem_x509_certificate(bytes(certificate))
                       if bytes(certificate).lstrip().startswith(b"-----")
                       else x509.load_der_x509_certificate(bytes(certificate)))
    certificate.public_key().verify(base64.b64decode(signature_b64, validate=True),
                                    text.encode("utf-8"), padding.PKCS1v15(), hashes.SHA256())


# ---- records -------------------------------------------------------------------------


@dataclass
class Subscription:
    connection: object
    seq: str
    company: str
    actno: str


@dataclass
class OrderRequest:
    connection: object
    seq: str          # header sequence field, blanks stripped
    fields: dict
    signature: str    # "unsigned", "ok", or why the check failed

    def __getattr__(self, name):
        try:
            return self.__dict__["fields"][name]
        except KeyError:
            raise AttributeError(name) from None


@dataclass
class Order:
    """A working order of the service's book."""
    orderno: str
    networkid: str
    seq: str
    brokerid: str
    investoracno: str
    productid: str
    bs: str
    ordertype: str
    price: str
    orderqty: int
    ordercondition: str
    opencloseflag: str = ""
    productkind: str = "1"
    subact: str = ""
    note: str = ""
    loginid: str = ""
    filled: int = 0
    deleted: int = 0
    statuscode: str = "0000"
    orderstatus: str = "委託成功"

    @property
    def leaves(self):
        return self.orderqty - self.filled - self.deleted

    def history_row(self):
        """The order as the web API's "/DOrderReply" lists it (texts)."""
        return {
            "brokerid": self.brokerid, "investoracno": self.investoracno, "networkid": self.networkid,
            "ordertime": "090000000", "orderno": self.orderno, "subact": self.subact,
            "productkind": self.productkind, "productid": self.productid, "bs": self.bs,
            "ordertype": self.ordertype, "price": f"{float(self.price):.4f}",
            "orderqty": str(self.orderqty), "nomatchqty": str(self.leaves), "matchqty": str(self.filled),
            "delqty": str(self.deleted), "ordercondition": self.ordercondition,
            "opencloseflag": self.opencloseflag, "ae": "", "odrsrc": "", "odrmedia": "",
            "order_src": "", "tradedate": datetime.date.today().strftime("%Y%m%d"), "note": self.note,
            "aeflag": None, "loginid": self.loginid or None,
            "mdate": datetime.datetime.now().strftime("%Y/%m/%d %H:%M:%S"),
            "orderstatus": self.orderstatus, "statuscode": self.statuscode, "seq": self.seq,
            "rawstatus": None}


# ---- the service -----------------------------------------------------------------------

# ---- the foreign side: requests "210", order reports "310", fills "311" ---------------

OV_REQUEST_FIELDS = (
    "exectype", "orderno", "productkind", "brokerid", "investoracno", "subact", "exchange", "symbol",
    "maturitymonthyear", "putorcall", "strikeprice", "side1", "symbol2", "maturitymonthyear2",
    "putorcall2", "strikeprice2", "side2", "bs", "ordertype", "price", "stopprice", "orderqty",
    "ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia", "order_src", "infor_src", "device",
    "pricebase", "tradedate", "ip", "id", "oridata", "signdata", "note", "op", "aeflag", "loginid")
OV_CONTRACT = (
    "exchange", "symbol", "maturitymonthyear", "putorcall", "strikeprice", "side1", "symbol2",
    "maturitymonthyear2", "putorcall2", "strikeprice2", "side2")
OV_REPORT_FIELDS = (
    "tradeseq", "networkid", "exectype", "ordertime", "orderno", "productkind", "brokerid",
    "investoracno", "subact", *OV_CONTRACT, "bs", "ordertype", "price", "stopprice", "orderqty",
    "ordercondition", "opencloseflag", "befsqty", "leavesqty", "cumqty", "statuscode", "orderstatus",
    "ae", "odrsrc", "odrmedia", "order_src", "tradedate", "pricebase", "note", "op", "aeflag",
    "loginid")
OV_FILL_FIELDS = (
    "tradeseq", "networkid", "exectype", "matchtime", "orderno", "productkind", "brokerid",
    "investoracno", "subact", *OV_CONTRACT, "bs", "opencloseflag", "matchprice", "matchqty",
    "befsqty", "leavesqty", "cumqty", "ae", "exectranstype", "execid", "ordexecid", "tradedate",
    "pricebase")


def ov_signing_text(values):
    return "".join(values[name] + " " for name in OV_REQUEST_FIELDS if name not in UNSIGNED_FIELDS)


@dataclass
class ForeignOrder:
    """A working foreign order of the service's book: `terms` holds the
    request's texts (account, contract, side, type, price, condition...)."""
    orderno: str
    networkid: str
    seq: str
    terms: dict
    orderqty: int
    filled: int = 0
    deleted: int = 0
    statuscode: str = "0000"
    orderstatus: str = "委託成功"

    def __getattr__(self, name):
        try:
            return self.__dict__["terms"][name]
        except KeyError:
            raise AttributeError(name) from None

    @property
    def leaves(self):
        return self.orderqty - self.filled - self.deleted

    def history_row(self):
        """The order as the web API's "/FOrderReply" lists it (texts)."""
        t = self.terms
        row = {key: t.get(key, "") for key in (
            "brokerid", "investoracno", "subact", "productkind", *OV_CONTRACT, "bs", "ordertype",
            "ordercondition", "opencloseflag", "note")}
        row.update({
            "networkid": self.networkid, "ordertime": "090000000", "orderno": self.orderno,
            "price": f"{float(t.get('price') or 0):.7f}",
            "stopprice": f"{float(t.get('stopprice') or 0):.7f}", "orderqty": str(self.orderqty),
            "nomatchqty": str(self.leaves), "matchqty": str(self.filled), "delqty": str(self.deleted),
            "pricebase": "0", "ae": "", "odrsrc": "", "odrmedia": "", "order_src": "",
            "tradedate": datetime.date.today().strftime("%Y%m%d"), "aeflag": None,
            "loginid": t.get("loginid") or None,
            "mdate": datetime.datetime.now().strftime("%Y/%m/%d %H:%M:%S"),
            "orderstatus": self.orderstatus, "statuscode": self.statuscode, "seq": self.seq,
            "rawstatus": None})
        return row


class ForeignDesk:
    """The order service's foreign side, a part of ``OrderService``.

    Requests "210" are recorded in ``service.requests`` as the domestic ones
    (their fields by the foreign names) and answered under the same switches.
    A signed one (``id`` "New") is checked against
    ``service.certificates[loginid]``. Book: ``service.ov_orders`` (order
    number -> ``ForeignOrder``), ``service.ov_fills`` (fill field dicts);
    ``add_foreign_order(...)`` books one placed "earlier";
    ``ov_report_frame`` / ``ov_fill_frame`` build single reports.
    """

    def _init_foreign(self):
        self.ov_orders = {}
        self.ov_fills = []

    def add_foreign_order(self, investoracno, symbol="ES", orderqty=2, brokerid="F000000", **terms):
        orderno, networkid = self._number()
        values = {"investoracno": investoracno, "brokerid": brokerid, "exchange": "CME",
                  "symbol": symbol, "maturitymonthyear": "202512", "putorcall": "F",
                  "productkind": "1", "bs": "B", "ordertype": "L", "price": "6000.25",
                  "stopprice": "0", "ordercondition": "R", **terms}
        order = ForeignOrder(orderno, networkid, "", values, orderqty)
        with self._lock:
            self.ov_orders[orderno] = order
        return order

    def ov_report_frame(self, order, exectype, *, befsqty, seq="", transform=True):
        code, text = STATUS.get(exectype, (order.statuscode, order.orderstatus))
        values = dict(order.terms)
        values.update({
            "tradeseq": str(next(self._numbers)), "networkid": order.networkid, "exectype": exectype,
            "ordertime": datetime.datetime.now().strftime("%H%M%S%f")[:9], "orderno": order.orderno,
            "orderqty": order.orderqty, "befsqty": befsqty, "leavesqty": order.leaves,
            "cumqty": order.filled, "statuscode": code, "orderstatus": text, "pricebase": 0,
            "tradedate": datetime.date.today().strftime("%Y%m%d")})
        return message_frame(b"310", fields_body(OV_REPORT_FIELDS, values), seq=seq.encode(),
                             transform=transform)

    def ov_fill_frame(self, order, qty, *, price=None, seq="", execid=None):
        before = order.leaves
        order.filled += qty
        values = dict(order.terms)
        values.update({
            "tradeseq": str(next(self._numbers)), "networkid": order.networkid,
            "exectype": "2" if order.leaves == 0 else "1",
            "matchtime": datetime.datetime.now().strftime("%H%M%S%f")[:9], "orderno": order.orderno,
            "matchprice": order.price if price is None else price, "matchqty": qty,
            "befsqty": before, "leavesqty": order.leaves, "cumqty": order.filled,
            "execid": execid or f"X{next(self._numbers):08d}", "pricebase": 0,
            "tradedate": datetime.date.today().strftime("%Y%m%d")})
        with self._lock:
            self.ov_fills.append(values)
        return message_frame(b"311", fields_body(OV_FILL_FIELDS, values), seq=seq.encode())

    def _foreign_order(self, connection, seq, values):
        # Foreign requests carry "New" as their id: the certificate is the login's.
        signature = self._check_signature(values, values.get("loginid"), ov_signing_text,
                                          "no certificate for the login id")
        self._take_request(connection, seq, values, signature, self._answer_foreign)

    def _answer_foreign(self, connection, seq, values):
        exectype = values["exectype"]
        if exectype == "0":
            orderno, networkid = self._number()
            terms = {k: v for k, v in values.items() if k not in ("exectype", "orderno", "oridata", "signdata")}
            order = ForeignOrder(orderno, networkid, seq, terms, int(values["orderqty"]))
            self.ov_orders[orderno] = order
            frames = []
            if self.acknowledge:
                frames.append(self.ov_report_frame(order, "0", befsqty=0, seq=seq))
            if self.fill is not None:
                lot = order.orderqty if self.fill == "full" else self.fill
                fills = []
                while order.leaves > 0:
                    fills.append(self.ov_fill_frame(order, min(lot, order.leaves), seq=seq))
                frames = fills + frames if self.fill_first else frames + fills
            for frame in frames:
                connection.send_raw(frame)
            return
        order = self.ov_orders.get(values["orderno"])
        if order is None:
            connection.send_raw(self.refusal_frame(seq, "0000010", "查無委託"))
            return
        before = order.leaves
        if exectype == "4":
            order.deleted += before
        elif exectype == "5":
            order.deleted += min(int(values["orderqty"]), before)
        elif exectype == "m":
            for key in ("price", "ordertype", "ordercondition", "stopprice"):
                order.terms[key] = values[key]
        if self.acknowledge:
            connection.send_raw(self.ov_report_frame(order, exectype, befsqty=before, seq=seq))



class OrderService(ForeignDesk, TcpService):
    """The order service on 127.0.0.1; options as `TcpService`'s."""

    service_handlers = HANDLERS

    def __init__(self, *, seq_prefix=None, first_prefix=10001, **options):
        super().__init__(ORDER, **options)
        self.seq_prefix = seq_prefix
        self.fresh_prefix = "{:05d}".format
        self._prefixes = itertools.count(first_prefix)
        self._numbers = itertools.count(1)
        self._lock = threading.RLock()
        self.subscriptions = []
        self.requests = []
        self.orders = {}
        self.fills = []
        self.certificates = {}
        self.acknowledge = True
        self.fill = None
        self.fill_first = False
        self.refusal = None
        self.hold = False
        self._init_foreign()

    # -- waiting

    def wait_requests(self, count=1, timeout=5.0):
        with self._changed:
            if not self._changed.wait_for(lambda: len(self.requests) >= count, timeout):
                raise TimeoutError(f"order service: {count} requests not received")
            return list(self.requests)

    def wait_subscriptions(self, count=1, timeout=5.0):
        with self._changed:
            if not self._changed.wait_for(lambda: len(self.subscriptions) >= count, timeout):
                raise TimeoutError(f"order service: {count} subscriptions not received")
            return list(self.subscriptions)

    # -- the book

    def _number(self):
        n = next(self._numbers)
        return f"A{n:04d}", f"N{n:09d}"

    def add_order(self, investoracno, productid="TXFA5", bs="B", price="22500", orderqty=2,
                  brokerid="F000000", ordertype="L", ordercondition="R", **extra):
        """Books a working order as if placed before the client started."""
        orderno, networkid = self._number()
        order = Order(orderno, networkid, "", brokerid, investoracno, productid, bs, ordertype, price,
                      orderqty, ordercondition, **extra)
        with self._lock:
            self.orders[orderno] = order
        return order

    # -- frames to the client

    def report_frame(self, order, exectype, *, befsqty, leavesqty, oriseq="", seq=""):
        code, text = STATUS.get(exectype, (order.statuscode, order.orderstatus))
        values = {
            "tradeseq": str(next(self._numbers)), "networkid": order.networkid,
            "orinetworkid": order.networkid if exectype == "0" else "", "exectype": exectype,
            "ordertime": datetime.datetime.now().strftime("%H%M%S%f")[:9], "orderno": order.orderno,
            "productkind": order.productkind, "brokerid": order.brokerid,
            "investoracno": order.investoracno, "subact": order.subact, "productid": order.productid,
            "bs": order.bs, "ordertype": order.ordertype, "price": order.price,
            "orderqty": order.orderqty, "ordercondition": order.ordercondition,
            "opencloseflag": order.opencloseflag, "befsqty": befsqty, "leavesqty": leavesqty,
            "statuscode": code, "orderstatus": text, "note": order.note, "loginid": order.loginid,
            "tradedate": datetime.date.today().strftime("%Y%m%d"), "oriseq": oriseq}
        return message_frame(b"300", fields_body(REPORT_FIELDS, values), seq=seq.encode())

    def fill_frame(self, order, qty, *, price=None, seq="", execid=None):
        before = order.leaves
        order.filled += qty
        values = {
            "tradeseq": str(next(self._numbers)), "networkid": order.networkid,
            "exectype": "2" if order.leaves == 0 else "1",
            "matchtime": datetime.datetime.now().strftime("%H%M%S%f")[:9], "orderno": order.orderno,
            "productkind": order.productkind, "brokerid": order.brokerid,
            "investoracno": order.investoracno, "subact": order.subact, "productid": order.productid,
            "bs": order.bs, "matchprice": order.price if price is None else price, "matchqty": qty,
            "opencloseflag": order.opencloseflag, "befsqty": before, "leavesqty": order.leaves,
            "cumqty": order.filled, "execid": execid or f"X{next(self._numbers):08d}",
            "tradedate": datetime.date.today().strftime("%Y%m%d")}
        with self._lock:
            self.fills.append(values)
        return message_frame(b"301", fields_body(FILL_FIELDS, values), seq=seq.encode())

    def refusal_frame(self, seq, code, text):
        return message_frame(b"200", (text + SEP).encode("big5"), seq=seq.encode(),
                             return_code=code.encode())

    # -- requests (the connection's reader thread)

    def prepare_connection(self, connection):
        fresh = self.fresh_prefix(next(self._prefixes)).encode()
        connection.seq_prefix = fresh if self.seq_prefix is None else self.seq_prefix

    def take_message(self, connection, frame):
        seq, function, body = parse_frame(frame)
        parts = body.decode("utf-8").split(SEP)
        if function == "SU1":
            with self._changed:
                self.subscriptions.append(Subscription(connection, seq.strip(), parts[0], parts[1]))
                self._changed.notify_all()
        elif function == "200":
            self._order(connection, seq.strip(), dict(zip(REQUEST_FIELDS, parts)))
        elif function == "210":
            self._foreign_order(connection, seq.strip(), dict(zip(OV_REQUEST_FIELDS, parts)))

    def _check_signature(self, values, key, text_of, missing):
        if values.get("id", "N") == "N":
            return "unsigned"
        certificate = self.certificates.get(key)
        if certificate is None:
            return missing
        if values["oridata"] != text_of(values):
            return "signed text is not the request"
        try:
            verify_signature(certificate, values["oridata"], values["signdata"])
        except Exception as error:  # any malformed part is a failed check
            return f"{type(error).__name__}: {error}"
        return "ok"

    def _order(self, connection, seq, values):
        signature = self._check_signature(values, values.get("id"), signing_text,
                                          "no certificate for the signing id")
        self._take_request(connection, seq, values, signature, self._answer)

    def _take_request(self, connection, seq, values, signature, answer):
        """Records a request, then refuses it or has `answer` book and answer it."""
        request = OrderRequest(connection, seq, values, signature)
        with self._changed:
            self.requests.append(request)
            self._changed.notify_all()
        if self.hold:
            return
        if request.signature not in ("ok", "unsigned"):
            connection.send_raw(self.refusal_frame(seq, "0000099", "驗章失敗"))
            return
        if self.refusal is not None:
            connection.send_raw(self.refusal_frame(seq, *self.refusal))
            return
        with self._lock:
            answer(connection, seq, values)

    def _answer(self, connection, seq, values):
        exectype = values["exectype"]
        if exectype == "0":
            orderno, networkid = self._number()
            order = Order(orderno, networkid, seq, values["brokerid"], values["investoracno"],
                          values["productid"], values["bs"], values["ordertype"], values["price"],
                          int(values["orderqty"]), values["ordercondition"],
                          values["opencloseflag"], values["productkind"], values["subact"],
                          values["note"], values["loginid"])
            self.orders[orderno] = order
            frames = []
            if self.acknowledge:
                frames.append(self.report_frame(order, "0", befsqty=0, leavesqty=order.orderqty,
                                                oriseq=seq, seq=seq))
            if self.fill is not None:
                lot = order.orderqty if self.fill == "full" else self.fill
                fills = []
                while order.leaves > 0:
                    fills.append(self.fill_frame(order, min(lot, order.leaves), seq=seq))
                frames = fills + frames if self.fill_first else frames + fills
            for frame in frames:
                connection.send_raw(frame)
            return
        order = self.orders.get(values["orderno"])
        if order is None:
            connection.send_raw(self.refusal_frame(seq, "0000010", "查無委託"))
            return
        before = order.leaves
        if exectype == "4":
            order.deleted += before
        elif exectype == "5":
            order.deleted += min(int(values["orderqty"]), before)
        elif exectype == "m":
            order.price, order.ordertype = values["price"], values["ordertype"]
            order.ordercondition = values["ordercondition"]
        if self.acknowledge:
            connection.send_raw(self.report_frame(order, exectype, befsqty=before,
                                                  leavesqty=order.leaves, oriseq=seq, seq=seq))
