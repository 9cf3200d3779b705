"""The foreign order client in pure Python (see pyorder.py): its order logic
(request record, frame body and signing text, booking of the pending order,
the order-report state machine) and the client's order entry and receive
dispatch."""
from operator import attrgetter

from pyorder import OrderClient, Sequence, SPLIT, msg, now_texts, _shift_right
from velmora.core.common import Common
from velmora.core.error import Error
from velmora.core.sign import Sign
from velmora.trade.ovrecs import FOrderReply, FOrderResponse

_parse_float = Common.parse_float
_parse_number = Common.parse_number
_check_symbol = Common.check_symbol

REQUEST_FIELDS = (
    "exectype", "orderno", "productkind", "brokerid", "investoracno", "subact", "exchange", "symbol",
    "maturitymonthyear", "putorcall", "strikeprice", "side1", "symbol2", "maturitymonthyear2",
    "putorcall2", "strikeprice2", "side2", "bs", "ordertype", "price", "stopprice", "orderqty",
    "ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia", "order_src", "infor_src", "device",
    "pricebase", "tradedate", "ip", "id", "oridata", "signdata", "note", "op", "aeflag", "loginid")
_request_values = attrgetter(*REQUEST_FIELDS)
_signed_values = attrgetter(*(f for f in REQUEST_FIELDS if f not in ("oridata", "signdata")))

REPORT_FIELDS = (
    "tradeseq", "networkid", "exectype", "ordertime", "orderno", "productkind", "brokerid",
    "investoracno", "subact", "exchange", "symbol", "maturitymonthyear", "putorcall", "strikeprice",
    "side1", "symbol2", "maturitymonthyear2", "putorcall2", "strikeprice2", "side2", "bs",
    "ordertype", "price", "stopprice", "orderqty", "ordercondition", "opencloseflag", "befsqty",
    "leavesqty", "cumqty", "statuscode", "orderstatus", "ae", "odrsrc", "odrmedia", "order_src",
    "tradedate", "pricebase", "note", "op", "aeflag", "loginid")


class Ovrules(Sequence):
    START = "STAR"
    ORDERING = "委託中"
    ORDERINGCANCEL = "取消中"
    ORDERINGDEL = "減量中"
    ORDERINGCHANGE = "改價中"
    ORDERED = "委託成功"
    ORDEREDCANCEL = "刪單成功"
    ORDEREDDEL = "減量成功"
    ORDEREDCHANGE = "改價成功"
    MATCHED = "完全成交"
    MATCHEDPART = "部份成交"
    ORDERED_CODE = "0000"
    ORDEREDCANCEL_CODE = "0002"
    ORDEREDDEL_CODE = "0001"
    ORDEREDCHANGE_CODE = "0006"
    MATCHED_CODE = "0004"
    MATCHEDPART_CODE = "0003"
    NEW_ORDER = "0"
    CANCEL_ORDER = "4"
    DELETE_ORDER = "5"
    CHANGE_ORDER = "m"
    ERROR_REPLY = "8"
    ODRSRC = "s"
    ODRMEDIA = ""
    ORDER_SRC = "A"
    INFOR_SRC = "999"

    class Send210:
        __slots__ = REQUEST_FIELDS

        def __init__(self):
            rules = Ovrules
            self.exectype = self.orderno = self.productkind = self.brokerid = ""
            self.investoracno = self.subact = self.exchange = self.symbol = ""
            self.maturitymonthyear = self.putorcall = self.strikeprice = self.side1 = ""
            self.symbol2 = self.maturitymonthyear2 = self.putorcall2 = self.strikeprice2 = ""
            self.side2 = self.bs = self.ordertype = ""
            self.price = self.stopprice = self.orderqty = 0
            self.ordercondition = self.opencloseflag = self.ae = ""
            self.odrsrc = rules.ODRSRC
            self.odrmedia = rules.ODRMEDIA
            self.order_src = rules.ORDER_SRC
            self.infor_src = rules.INFOR_SRC
            self.device = self.pricebase = self.tradedate = self.ip = ""
            self.id = "N"
            self.oridata = self.signdata = self.note = self.op = ""
            self.aeflag = "0"
            self.loginid = ""

    class Response310:
        """回報資料"""
        __slots__ = REPORT_FIELDS

        def __init__(self, data):
            if type(data) is not list:
                raise TypeError("data must be a list")
            if len(data) < 42:
                data[41]  # the index error of the first missing entry
            (self.tradeseq, self.networkid, self.exectype, self.ordertime, self.orderno,
             self.productkind, self.brokerid, self.investoracno, self.subact, self.exchange,
             self.symbol, self.maturitymonthyear, self.putorcall, self.strikeprice, self.side1,
             self.symbol2, self.maturitymonthyear2, self.putorcall2, self.strikeprice2, self.side2,
             self.bs, self.ordertype, price, stopprice, orderqty, self.ordercondition,
             self.opencloseflag, befsqty, leavesqty, cumqty, self.statuscode, self.orderstatus,
             self.ae, self.odrsrc, self.odrmedia, self.order_src, self.tradedate, pricebase,
             self.note, self.op, self.aeflag, self.loginid) = data[:42]
            self.price = _parse_float(price)
            self.stopprice = _parse_float(stopprice)
            self.orderqty = _parse_number(orderqty)
            self.befsqty = _parse_number(befsqty)
            self.leavesqty = _parse_number(leavesqty)
            self.cumqty = _parse_number(cumqty)
            self.pricebase = _parse_number(pricebase)

    def __init__(self):
        self._SeqData = {}
        self._NewSeqData = {}
        self._ordernoData = {}
        self._matchData = {}
        self._NetWorkidIndex = {}
        super().__init__()

    def order_send(self, obj):
        seq = self.getseq()
        exectype = obj.exectype
        rules = Ovrules
        if exectype == "0":
            clock, _ = now_texts()
            symbol2, futures = obj.symbol2, obj.putorcall == "F"
            if symbol2 is None or symbol2 == "":
                kind = "1" if futures else "2"
            else:
                kind = "3" if futures else "4"
            # The record as FOrderReply() and the assignments give it, in one call.
            self._SeqData[seq] = FOrderReply(
                seq, "", obj.orderno, clock.tradedate, clock.ordertime, clock.mdate, kind,
                obj.brokerid, obj.investoracno, obj.subact, obj.exchange, obj.symbol,
                obj.maturitymonthyear, obj.putorcall, obj.strikeprice, obj.side1, symbol2,
                obj.maturitymonthyear2, obj.putorcall2, obj.strikeprice2, obj.side2, obj.bs,
                obj.ordertype, obj.price, obj.stopprice, obj.orderqty, 0, obj.ordercondition,
                obj.opencloseflag, 0, 0, 0, rules.START, rules.ORDERING, "1", obj.ae, "",
                obj.odrmedia, obj.order_src, obj.op, obj.aeflag, obj.loginid, obj.note)
        elif exectype in ("4", "M", "m", "5"):
            record = self._ordernoData[obj.orderno]
            if exectype == "4":
                record.rawstatus = "1"
                record.statuscode = rules.ORDEREDCANCEL_CODE
                record.orderstatus = rules.ORDERINGCANCEL
            elif exectype == "5":
                record.statuscode = rules.ORDEREDDEL_CODE
                record.orderstatus = rules.ORDERINGDEL
            else:
                record.rawstatus = "1"
                record.ordertype = obj.ordertype
                record.ordercondition = obj.ordercondition
                record.price = obj.price
                record.statuscode = rules.ORDEREDCHANGE_CODE
                record.orderstatus = rules.ORDERINGCHANGE
            record.note = obj.note
            self._NewSeqData[seq] = record
        frame, plain = msg("210", seq.encode(), self.convert_to_bytes(obj))
        return seq, frame, plain

    def convert_to_bytes(self, obj):
        return ("\x01".join(map(str, _request_values(obj))) + "\x01").encode()

    def convert_to_str(self, obj):
        return " ".join(map(str, _signed_values(obj))) + " "

    def parse_reply(self, obj, seq):
        record = self._SeqData.get(seq) if seq else None
        if record is None:
            record = self._ordernoData.get(obj.orderno)
        if record is None:
            return self._new_record(obj, seq)
        rules, exectype = Ovrules, obj.exectype
        record.orderno = obj.orderno
        record.tradedate = obj.tradedate
        record.ordertime = obj.ordertime
        if exectype != "8":
            leaves = obj.leavesqty
            if exectype == "0" or record.nomatchqty >= leaves:
                record.nomatchqty = leaves
            if record.matchqty <= obj.cumqty:
                record.matchqty = obj.cumqty
            delqty = record.orderqty - record.nomatchqty - record.matchqty
            record.delqty = delqty if delqty > 0 else 0
            if exectype == "m":
                record.price = obj.price
                record.opencloseflag = obj.opencloseflag
                record.stopprice = obj.stopprice
                record.ordertype = obj.ordertype
                record.ordercondition = obj.ordercondition
        clock, _ = now_texts()
        record.seq = seq
        record.mdate = clock.mdate
        record.networkid = obj.networkid
        record.pricebase = obj.pricebase
        if exectype == "0":
            record.orderstatus, record.statuscode = rules.ORDERED, rules.ORDERED_CODE
        elif exectype == "4":
            record.orderstatus, record.statuscode = rules.ORDEREDCANCEL, rules.ORDEREDCANCEL_CODE
        elif exectype == "5":
            record.orderstatus, record.statuscode = rules.ORDEREDDEL, rules.ORDEREDDEL_CODE
        elif exectype == "m":
            record.orderstatus, record.statuscode = rules.ORDEREDCHANGE, rules.ORDEREDCHANGE_CODE
        record.rawstatus += "2"
        return record

    def _new_record(self, obj, seq):
        rules, exectype = Ovrules, obj.exectype
        clock, _ = now_texts()
        record = FOrderReply()
        for name in ("tradedate", "orderno", "ordertime", "brokerid", "investoracno", "subact", "bs",
                     "productkind", "exchange", "symbol", "maturitymonthyear", "putorcall",
                     "strikeprice", "side1", "symbol2", "maturitymonthyear2", "putorcall2",
                     "strikeprice2", "side2", "price", "stopprice", "orderqty", "networkid",
                     "opencloseflag", "ordertype", "ordercondition"):
            setattr(record, name, getattr(obj, name))
        record.seq = seq
        for name in ("note", "pricebase", "ae", "odrsrc", "odrmedia", "order_src", "op", "aeflag",
                     "loginid"):
            setattr(record, name, getattr(obj, name))
        record.mdate = clock.mdate
        if exectype != "8":
            record.nomatchqty = obj.leavesqty
            record.matchqty = obj.cumqty
            record.delqty = obj.orderqty - obj.leavesqty - obj.cumqty
        matched, left = record.matchqty, record.orderqty - record.matchqty
        state = None
        if exectype == "0":
            state = rules.ORDERED, rules.ORDERED_CODE
        elif exectype in ("4", "5"):
            if matched > 0:
                state = (rules.MATCHEDPART, rules.MATCHEDPART_CODE) if left > 0 else (
                    rules.MATCHED, rules.MATCHED_CODE)
            elif exectype == "4":
                state = rules.ORDEREDCANCEL, rules.ORDEREDCANCEL_CODE
            else:
                state = rules.ORDEREDDEL, rules.ORDEREDDEL_CODE
        elif exectype == "m":
            state = (rules.MATCHEDPART, rules.MATCHEDPART_CODE) if matched > 0 and left > 0 else (
                rules.ORDEREDCHANGE, rules.ORDEREDCHANGE_CODE)
        elif exectype == "8":
            state = obj.orderstatus, obj.statuscode
        if state is not None:
            record.orderstatus, record.statuscode = state
        record.rawstatus += "2"
        trimmed = seq.strip()
        if trimmed:
            self._SeqData[trimmed] = record
        if obj.networkid:
            self._NetWorkidIndex[obj.networkid] = record
        self._ordernoData[obj.orderno] = record
        return record

    def parse_error(self, returncode, message, seq):
        if not seq:
            return None
        record = self._SeqData.get(seq) or self._NewSeqData.get(seq)
        if record is None:
            return None
        clock, _ = now_texts()
        record.orderstatus = "中台回覆錯誤:" + returncode + " " + message
        record.statuscode = "9999"
        record.mdate = clock.mdate
        return record


class PyOvdeal(OrderClient):
    LOG_FILE = "pyorder-ovdeal.txt"
    LIMIT_SETTING = "ovdeal_limit_counts"

    def __init__(self, settings, address):
        super().__init__(settings, address)
        self._replylogic = Ovrules()

    def _refuse(self, response, code, errormsg, reported):
        response.errorcode = code
        response.errormsg = errormsg
        self.report(reported)
        return response

    def order(self, obj):
        response = FOrderResponse()
        if self._enabled == False:  # noqa: E712 - a value equal to false, as the rule says
            return self._refuse(response, "MSG011", Error.MSG011, "order " + Error.MSG011)
        logger = self.logger
        logger.log("order " + repr(obj) + " begin")
        if _check_symbol(obj.exchange, obj.symbol) == False:  # noqa: E712
            return self._refuse(response, "MSG012", "無此商品權限", "order 無此商品權限")
        if self._limmiter.check_count_by_minute() == False:  # noqa: E712
            return self._refuse(response, "MSG012", Error.MSG012, "order " + Error.MSG012)
        response.note = obj.note
        link = self._wirelink
        if link.connected == False:  # noqa: E712
            return self._refuse(response, "MSG014", Error.MSG014, "order " + Error.MSG014)
        settings = self._usersettings
        actno = obj.actno
        account = settings.accounts.get(actno)
        if account is None:
            return self._refuse(response, "MSG005", Error.MSG005, "order " + Error.MSG005)
        if account.alloworder == False:  # noqa: E712
            return self._refuse(response, "MSG016", "不允許下單", "order 不允許下單")
        send = Ovrules.Send210()
        send.exectype = Ovrules.NEW_ORDER
        symbol2 = obj.symbol2
        if symbol2 != "":
            send.productkind = "3" if obj.putorcall2 == "F" else "4"
        else:
            send.productkind = "1" if obj.putorcall == "F" else "2"
        send.brokerid = account.company
        send.investoracno = actno
        send.subact = obj.subactno
        send.exchange = obj.exchange
        send.symbol = obj.symbol
        send.maturitymonthyear = obj.maturitymonthyear
        send.putorcall = obj.putorcall
        send.strikeprice = obj.strikeprice
        send.side1 = obj.side1
        send.symbol2 = symbol2
        send.maturitymonthyear2 = obj.maturitymonthyear2
        send.putorcall2 = obj.putorcall2
        send.strikeprice2 = obj.strikeprice2
        send.side2 = obj.side2
        send.bs = obj.bs
        send.ordertype = obj.ordertype
        send.price = obj.price
        send.stopprice = obj.stopprice
        send.orderqty = obj.orderqty
        send.ordercondition = obj.ordercondition
        send.opencloseflag = "2" if obj.hmdeal == "Y" else obj.opencloseflag
        send.pricebase = 0
        send.note = obj.note
        send.loginid = settings.userid
        checkmode = settings.checkmode
        if checkmode == "1" or checkmode == "2":
            send.id = "New"
            send.oridata = Ovrules.convert_to_str(self, send)
            result = Sign().sign(settings.signid, send.oridata, settings.ca_path, settings.ca_password)
            if result.isok == True:  # noqa: E712
                send.signdata = result.sign_data
            else:
                text = "orderSend -sign error " + str(result.errorcode) + " " + str(result.errormsg)
                logger.log(text)
                return self._refuse(response, "MSG016", text, text)
        try:
            seq, frame, plain = self._replylogic.order_send(send)
            logger.log("order -seq " + str(seq) + " data " + repr(plain))
            link.socket.sendall(frame)
        except Exception as error:
            text = "orderSend -Exception " + str(error)
            logger.log(text)
            return self._refuse(response, "MSG016", text, text)
        response.issend = True
        response.seq = seq
        return response

    def _wirelink_on_message(self, message):
        try:
            head = message[0]
            if head == 0x02:
                self.confirm_connection(message)
            elif head == 0x30:
                if message[33:34].decode() == "1":
                    message = _shift_right(50, message)
                fields = message[50:-1].decode("big5").split(SPLIT)
                function = message[20:23]
                self.logger.log("wirelink_on_message -function " + repr(function) + " reply "
                                + repr(fields))
                function = function.decode()
                if function == "310":
                    record = self._replylogic.parse_reply(Ovrules.Response310(fields),
                                                          message[10:20].decode())
                    if self._usersettings.accounts.get(record.investoracno) is None:
                        return
                    on_reply = self.on_reply
                    if on_reply is not None:
                        on_reply(record)
                elif function == "200":
                    code = message[26:33].decode()
                    if code.strip() == "0":
                        return
                    record = self._replylogic.parse_error(code, fields[0], message[10:20].decode().strip())
                    on_reply = self.on_reply
                    if on_reply is not None:
                        on_reply(record)
        except Exception as error:
            self.receive_failed(error)
