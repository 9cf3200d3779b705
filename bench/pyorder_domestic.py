"""The domestic order client in pure Python (see pyorder.py): its order
logic (request record, frame body and signing text, booking of the pending
order, the order-report state machine) and the client's order entry and
receive dispatch."""
from operator import attrgetter

from pyorder import MASK, OrderClient, Sequence, SPLIT, msg, now_texts, _shift_right  # noqa: F401
from velmora.core.common import Common
from velmora.core.error import Error
from velmora.core.sign import Sign
from velmora.trade.hmrecs import DOrderReply, DOrderResponse

_parse_float = Common.parse_float
_parse_number = Common.parse_number
_get_productkind = Common.get_productkind

REQUEST_FIELDS = (
    "exectype", "orderno", "productkind", "brokerid", "investoracno", "subact", "productid", "bs",
    "ordertype", "price", "orderqty", "ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia",
    "order_src", "infor_src", "device", "flowgroup", "tradedate", "ip", "id", "oridata", "signdata",
    "note", "op", "aeflag", "loginid")
_request_values = attrgetter(*REQUEST_FIELDS)
_signed_values = attrgetter(*(f for f in REQUEST_FIELDS if f not in ("oridata", "signdata")))

REPORT_FIELDS = (
    "tradeseq", "networkid", "orinetworkid", "exectype", "ordertime", "orderno", "productkind",
    "brokerid", "investoracno", "subact", "productid", "bs", "ordertype", "price", "orderqty",
    "ordercondition", "opencloseflag", "befsqty", "leavesqty", "statuscode", "orderstatus",
    "ordernoserialno", "orderreplyserialno", "ae", "odrsrc", "odrmedia", "order_src", "flowgroup",
    "tradedate", "acccountdate", "note", "op", "aeflag", "loginid", "sourcecode", "oriseq")


class Hmrules(Sequence):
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

    class Send200:
        __slots__ = REQUEST_FIELDS

        def __init__(self):
            rules = Hmrules
            self.exectype = self.orderno = self.productkind = self.brokerid = ""
            self.investoracno = self.subact = self.productid = self.bs = self.ordertype = ""
            self.price = self.orderqty = 0
            self.ordercondition = self.opencloseflag = self.ae = ""
            self.odrsrc = rules.ODRSRC
            self.odrmedia = rules.ODRMEDIA
            self.order_src = rules.ORDER_SRC
            self.infor_src = rules.INFOR_SRC
            self.device = self.flowgroup = self.tradedate = self.ip = ""
            self.id = "N"
            self.oridata = self.signdata = self.note = self.op = ""
            self.aeflag = "0"
            self.loginid = ""

    class Response300:
        """回報資料"""
        __slots__ = REPORT_FIELDS

        def __init__(self, data):
            if type(data) is not list:
                raise TypeError("data must be a list")
            if len(data) < 36:
                data[35]  # the index error of the first missing entry
            (self.tradeseq, self.networkid, self.orinetworkid, self.exectype, self.ordertime,
             self.orderno, self.productkind, self.brokerid, self.investoracno, self.subact,
             self.productid, self.bs, self.ordertype, price, orderqty, self.ordercondition,
             self.opencloseflag, befsqty, leavesqty, self.statuscode, self.orderstatus,
             self.ordernoserialno, self.orderreplyserialno, self.ae, self.odrsrc, self.odrmedia,
             self.order_src, self.flowgroup, self.tradedate, self.acccountdate, self.note, self.op,
             self.aeflag, self.loginid, self.sourcecode, oriseq) = data[:36]
            self.price = _parse_float(price)
            self.orderqty = _parse_number(orderqty)
            self.befsqty = _parse_number(befsqty)
            self.leavesqty = _parse_number(leavesqty)
            self.oriseq = oriseq.strip()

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
        if exectype == "0":
            clock, _ = now_texts()
            # The record as DOrderReply() and the assignments give it, in one call.
            self._SeqData[seq] = DOrderReply(
                obj.brokerid, obj.investoracno, "", clock.ordertime, obj.orderno, obj.subact,
                obj.productkind, obj.productid, obj.bs, obj.ordertype, obj.price, obj.orderqty, 0, 0, 0,
                obj.ordercondition, obj.opencloseflag, obj.ae, "", obj.odrmedia, obj.order_src,
                clock.tradedate, obj.note, obj.aeflag, obj.loginid, clock.mdate, Hmrules.ORDERING,
                Hmrules.START, seq, "1", obj.op)
        elif exectype in ("4", "M", "m", "5"):
            record = self._ordernoData[obj.orderno]
            if exectype == "4":
                record.rawstatus = "1"
                record.statuscode = Hmrules.ORDEREDCANCEL_CODE
                record.orderstatus = Hmrules.ORDERINGCANCEL
            elif exectype == "5":
                record.statuscode = Hmrules.START
                record.orderstatus = Hmrules.ORDERINGDEL
            else:
                record.rawstatus = "1"
                record.ordertype = obj.ordertype
                record.ordercondition = obj.ordercondition
                record.price = obj.price
                record.statuscode = Hmrules.ORDEREDCHANGE_CODE
                record.orderstatus = Hmrules.ORDERINGCHANGE
            record.note = obj.note
            self._NewSeqData[seq] = record
        frame, plain = msg("200", seq.encode(), self.convert_to_bytes(obj))
        return seq, frame, plain

    def convert_to_bytes(self, obj):
        return ("\x01".join(map(str, _request_values(obj))) + "\x01").encode()

    def convert_to_str(self, obj):
        return " ".join(map(str, _signed_values(obj))) + " "

    def parse_reply(self, obj, seq):
        oriseq, orderno, exectype = obj.oriseq, obj.orderno, obj.exectype
        record = self._SeqData.get(oriseq) if oriseq else None
        if record is None:
            record = self._ordernoData.get(orderno)
        if record is not None:
            self._known_report(record, obj, exectype)
        else:
            record = self._new_record(obj, seq, exectype)
        clock, _ = now_texts()
        record.orderno = orderno
        record.ordertime = obj.ordertime
        record.networkid = obj.networkid
        record.opencloseflag = obj.opencloseflag.strip()
        record.ordertype = obj.ordertype
        record.ordercondition = obj.ordercondition
        record.orderqty = obj.orderqty
        record.price = obj.price
        record.ae = obj.ae
        record.odrsrc = obj.odrsrc
        record.odrmedia = obj.odrmedia
        record.order_src = obj.order_src
        record.tradedate = obj.tradedate
        record.op = obj.op
        record.aeflag = obj.aeflag
        record.loginid = obj.loginid
        record.mdate = clock.mdate
        return record

    def _known_report(self, record, obj, exectype):
        rawstatus = record.rawstatus
        late = "e" in rawstatus
        if exectype in ("4", "5"):
            if record.orderqty > 0:
                potential_delqty = (record.orderqty - record.matchqty) - (
                    record.delqty + obj.befsqty - obj.leavesqty)
                if potential_delqty >= 0:
                    record.delqty += obj.befsqty - obj.leavesqty
                record.nomatchqty = record.orderqty - record.matchqty - record.delqty
            else:
                record.delqty += obj.befsqty - obj.leavesqty
        elif exectype == "0" and not late:
            record.nomatchqty = obj.leavesqty
        if record.statuscode != "9948":
            state = (self._state_late if late else self._state)(record, obj, exectype)
            if state is not None:
                record.orderstatus, record.statuscode = state
            if exectype == "0":
                record.rawstatus = rawstatus + "2"
            elif exectype in ("4", "5", "m"):
                rawstatus += "3"
                record.rawstatus = rawstatus if "2" in rawstatus else rawstatus + "E"
            elif exectype == "8":
                record.rawstatus = rawstatus + Hmrules.DELETE_ORDER
        if exectype == "0":
            if obj.orinetworkid:
                self._NetWorkidIndex[obj.orinetworkid] = record
            self._ordernoData[obj.orderno] = record

    @staticmethod
    def _state(record, obj, exectype):
        rules, matched = Hmrules, record.matchqty
        if exectype == "0":
            return rules.ORDERED, rules.ORDERED_CODE
        if exectype in ("4", "5"):
            if matched > 0:
                if obj.ordercondition == "R" and exectype == "5":
                    return rules.ORDEREDDEL, rules.ORDEREDDEL_CODE
                return rules.ORDEREDCANCEL, rules.ORDEREDCANCEL_CODE
            if exectype == "4" or record.nomatchqty == 0:
                return rules.ORDEREDCANCEL, rules.ORDEREDCANCEL_CODE
            return rules.ORDEREDDEL, rules.ORDEREDDEL_CODE
        if exectype == "m":
            if matched > 0 and record.orderqty - matched <= 0:
                return rules.MATCHED, rules.MATCHED_CODE
            return rules.ORDEREDCHANGE, rules.ORDEREDCHANGE_CODE
        if exectype == "8":
            return obj.orderstatus, obj.statuscode
        return None

    @staticmethod
    def _state_late(record, obj, exectype):
        rules, matched, condition = Hmrules, record.matchqty, obj.ordercondition
        left = record.orderqty - matched
        if exectype == "0":
            if condition == "R":
                if matched > 0:
                    return (rules.MATCHEDPART, rules.MATCHEDPART_CODE) if left > 0 else (
                        rules.MATCHED, rules.MATCHED_CODE)
                return (rules.ORDERED, rules.ORDERED_CODE) if record.delqty == 0 else None
            if condition in ("I", "F"):
                if matched > 0 and left <= 0:
                    return rules.MATCHED, rules.MATCHED_CODE
                return rules.ORDEREDCANCEL, rules.ORDEREDCANCEL_CODE
            return None
        if exectype == "4":
            return (rules.ORDEREDCANCEL, rules.ORDEREDCANCEL_CODE) if condition in ("I", "F") else None
        if exectype == "m":
            if condition in ("I", "F"):
                return (rules.MATCHED, rules.MATCHED_CODE) if left == 0 else (
                    rules.ORDEREDCANCEL, rules.ORDEREDCANCEL_CODE)
            if condition == "R":
                if matched > 0 and left == 0:
                    return rules.MATCHED, rules.MATCHED_CODE
                return rules.ORDEREDCHANGE, rules.ORDEREDCHANGE_CODE
        return None

    def _new_record(self, obj, seq, exectype):
        rules = Hmrules
        record = DOrderReply()
        record.productkind = obj.productkind
        record.brokerid = obj.brokerid
        record.investoracno = obj.investoracno
        record.subact = obj.subact
        record.productid = obj.productid
        record.bs = obj.bs
        record.seq = seq
        if exectype != "8":
            record.nomatchqty = obj.leavesqty
            if exectype in ("4", "5"):
                record.delqty = record.delqty + (obj.befsqty - obj.leavesqty)
        matched, left = record.matchqty, record.orderqty - record.matchqty
        if exectype == "0":
            state = rules.ORDERED, rules.ORDERED_CODE
        elif exectype in ("4", "5", "m") and matched > 0 and (left > 0 or exectype != "m"):
            state = (rules.MATCHEDPART, rules.MATCHEDPART_CODE) if left > 0 else (
                rules.MATCHED, rules.MATCHED_CODE)
        elif exectype == "4":
            state = rules.ORDEREDCANCEL, rules.ORDEREDCANCEL_CODE
        elif exectype == "5":
            state = rules.ORDEREDDEL, rules.ORDEREDDEL_CODE
        elif exectype == "m":
            state = rules.ORDEREDCHANGE, rules.ORDEREDCHANGE_CODE
        elif exectype == "8":
            state = obj.orderstatus, obj.statuscode
        else:
            state = None
        if state is not None:
            record.orderstatus, record.statuscode = state
        if exectype == "0":
            record.rawstatus += "2"
        elif exectype in ("4", "5", "m"):
            record.rawstatus += "3"
            if "2" not in record.rawstatus:
                record.rawstatus += "E"
        trimmed = seq.strip()
        if trimmed:
            self._SeqData[trimmed] = record
        if obj.orinetworkid:
            self._NetWorkidIndex[obj.orinetworkid] = record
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


class PyHmdeal(OrderClient):
    LOG_FILE = "pyorder-hmdeal.txt"
    LIMIT_SETTING = "hmdeal_limit_counts"

    def __init__(self, settings, address):
        super().__init__(settings, address)
        self._replylogic = Hmrules()

    def _refuse(self, response, code, errormsg):
        response.errorcode = code
        response.errormsg = errormsg
        self.report("order - " + errormsg)
        return response

    def order(self, obj):
        response = DOrderResponse()
        if self._enabled == False:  # noqa: E712 - a value equal to false, as the rule says
            return self._refuse(response, "MSG011", Error.MSG011)
        logger = self.logger
        logger.log("order " + repr(obj) + " begin")
        if self._limmiter.check_count_by_minute() == False:  # noqa: E712
            return self._refuse(response, "MSG012", Error.MSG012)
        response.note = obj.note
        link = self._wirelink
        if link.connected == False:  # noqa: E712
            return self._refuse(response, "MSG014", Error.MSG014)
        settings = self._usersettings
        actno = obj.actno
        account = settings.accounts.get(actno)
        if account is None:
            return self._refuse(response, "MSG005", Error.MSG005)
        if account.alloworder == False:  # noqa: E712
            return self._refuse(response, "MSG016", "不允許下單")
        send = Hmrules.Send200()
        send.exectype = Hmrules.NEW_ORDER
        send.orderno = ""
        productid = obj.productid
        send.productkind = _get_productkind(productid)
        send.brokerid = account.company
        send.investoracno = actno
        send.subact = obj.subactno
        send.productid = productid
        send.bs = obj.bs
        send.ordertype = obj.ordertype
        send.price = obj.price
        send.orderqty = obj.orderqty
        send.ordercondition = obj.ordercondition
        send.opencloseflag = "2" if obj.hmdeal == "Y" else obj.opencloseflag
        send.note = obj.note
        send.loginid = settings.userid
        checkmode = settings.checkmode
        if checkmode == "1" or checkmode == "2":
            send.id = settings.signid
            send.oridata = Hmrules.convert_to_str(None, send)
            result = Sign().sign(settings.signid, send.oridata, settings.ca_path, settings.ca_password)
            if result.isok == True:  # noqa: E712
                send.signdata = result.sign_data
            else:
                text = "orderSend -sign error " + str(result.errorcode) + " " + str(result.errormsg)
                logger.log(text)
                return self._refuse(response, "MSG016", text)
        try:
            seq, frame, plain = self._replylogic.order_send(send)
            logger.log("order -seq " + seq + " data " + repr(plain))
            link.socket.sendall(frame)
        except Exception as error:
            text = "orderSend -Exception " + str(error)
            logger.log(text)
            return self._refuse(response, "MSG016", text)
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
                if function == "300":
                    record = self._replylogic.parse_reply(Hmrules.Response300(fields),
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
