"""The two order logics (Hmrules, Ovrules) behind one small face, driven
as the order clients' dispatch drives them: report and fill records built
from the texts of a report body, then parse_reply / parse_match /
parse_error with the frame's sequence field. A record that cannot be built
or applied raises, as it does in the dispatch, which reports it.

Each face books requests with order_send and writes the service's messages
from a few numbers: the order number, the request's sequence number, and
the quantities (ordered, open before, open after, filled so far)."""
from velmora.trade.hmrules import Hmrules
from velmora.trade.ovrules import Ovrules

HM_REPORT = ["tradeseq", "networkid", "orinetworkid", "exectype", "ordertime", "orderno", "productkind",
             "brokerid", "investoracno", "subact", "productid", "bs", "ordertype", "price", "orderqty",
             "ordercondition", "opencloseflag", "befsqty", "leavesqty", "statuscode", "orderstatus",
             "ordernoserialno", "orderreplyserialno", "ae", "odrsrc", "odrmedia", "order_src",
             "flowgroup", "tradedate", "acccountdate", "note", "op", "aeflag", "loginid", "sourcecode",
             "oriseq"]
HM_FILL = ["tradeseq", "networkid", "orinetworkid", "exectype", "matchtime", "orderno", "productkind",
           "brokerid", "investoracno", "subact", "productid", "bs", "matchprice", "matchqty",
           "opencloseflag", "befsqty", "leavesqty", "cumqty", "execid", "ae", "productid1", "bs1",
           "matchprice1", "matchqty1", "productid2", "bs2", "matchprice2", "matchqty2", "cuttype",
           "flowgroup", "tradedate", "accountdate"]
OV_REPORT = ["tradeseq", "networkid", "exectype", "ordertime", "orderno", "productkind", "brokerid",
             "investoracno", "subact", "exchange", "symbol", "maturitymonthyear", "putorcall",
             "strikeprice", "side1", "symbol2", "maturitymonthyear2", "putorcall2", "strikeprice2",
             "side2", "bs", "ordertype", "price", "stopprice", "orderqty", "ordercondition",
             "opencloseflag", "befsqty", "leavesqty", "cumqty", "statuscode", "orderstatus", "ae",
             "odrsrc", "odrmedia", "order_src", "tradedate", "pricebase", "note", "op", "aeflag", "loginid"]
OV_FILL = OV_REPORT[:3] + ["matchtime"] + OV_REPORT[4:21] + [
    "opencloseflag", "matchprice", "matchqty", "befsqty", "leavesqty", "cumqty", "ae",
    "exectranstype", "execid", "ordexecid", "tradedate", "pricebase"]

ACCOUNT = "1234567"
WORKING, CANCELLED, REDUCED, CHANGED = "委託成功", "刪單成功", "減量成功", "改價成功"
PARTLY, FILLED = "部份成交", "完全成交"


def header(seq):
    """The sequence field of a frame header as the dispatch passes it."""
    return seq.ljust(10)


class Face:
    logic = None
    report_fields = fill_fields = None

    def __init__(self):
        self.rules = self.logic()

    def book(self, exectype, *, orderno="", qty=1, price=100.0, ordertype="L", condition="R", note=""):
        send = self.request()
        for name, value in dict(exectype=exectype, orderno=orderno, orderqty=qty, price=price,
                                ordertype=ordertype, ordercondition=condition, note=note,
                                brokerid="F000000", investoracno=ACCOUNT).items():
            setattr(send, name, value)
        seq, _, _ = self.rules.order_send(send)
        return seq

    def _record(self, cls, names, values):
        return cls([str(values.get(name, "")) for name in names])

    def fill(self, execid, *, orderno, seq, qty, cum, leaves, price="100.5", full=False, **raw):
        """A fill report; `raw` puts texts of its own into named fields."""
        values = dict(exectype="2" if full else "1", execid=execid, orderno=orderno, networkid="N" + orderno,
                      matchqty=qty, cumqty=cum, leavesqty=leaves, befsqty=leaves + qty, matchprice=price,
                      brokerid="F000000", investoracno=ACCOUNT, tradedate="20250619")
        values.update(raw)
        record = self._record(getattr(self.logic, self.fill_record), self.fill_fields, values)
        return self.rules.parse_match(record, header(seq))

    def refuse(self, seq, code="0000012", text="價格超出範圍"):
        return self.rules.parse_error(code, text, seq)

    def orders(self):
        return self.rules._ordernoData


class Domestic(Face):
    name = "domestic"
    logic = Hmrules
    fill_record = "Response301"
    report_fields, fill_fields = HM_REPORT, HM_FILL

    def request(self):
        return Hmrules.Send200()

    def report(self, exectype, *, orderno, seq, orderqty, before, leaves, cum=0, price=100.0,
               frame_seq=None):
        """An order report; it names its request by `oriseq`."""
        values = dict(exectype=exectype, orderno=orderno, oriseq=seq, orderqty=orderqty, befsqty=before,
                      leavesqty=leaves, ordercondition="R", ordertype="L", price=price,
                      networkid="N" + orderno, brokerid="F000000", investoracno=ACCOUNT,
                      tradedate="20250619")
        record = self._record(Hmrules.Response300, HM_REPORT, values)
        return self.rules.parse_reply(record, header(seq if frame_seq is None else frame_seq))


class Foreign(Face):
    name = "foreign"
    logic = Ovrules
    fill_record = "Response311"
    report_fields, fill_fields = OV_REPORT, OV_FILL

    def request(self):
        send = Ovrules.Send210()
        send.exchange, send.symbol, send.putorcall = "CME", "ES", "F"
        return send

    def report(self, exectype, *, orderno, seq, orderqty, before, leaves, cum=0, price=100.0,
               frame_seq=None):
        """An order report; it names its request by the frame's sequence field."""
        values = dict(exectype=exectype, orderno=orderno, orderqty=orderqty, befsqty=before,
                      leavesqty=leaves, cumqty=cum, ordercondition="R", ordertype="L", price=price,
                      networkid="N" + orderno, brokerid="F000000", investoracno=ACCOUNT,
                      tradedate="20250619")
        record = self._record(Ovrules.Response310, OV_REPORT, values)
        return self.rules.parse_reply(record, header(seq if frame_seq is None else frame_seq))


FACES = [Domestic, Foreign]
