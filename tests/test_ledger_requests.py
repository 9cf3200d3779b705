"""The domestic combination, split and netting requests against the simulated
account service: envelopes, strike texts, guards and the service's verdict."""
import decimal

import pytest

from broker.accounts import NOT_YOURS, OMIT, envelope_reply
from ledger_env import ACTNO, COMPANY, query_lines
from velmora.core.common import Response
from velmora.core.weblink import HttpResponse

STRIKE1 = "strikeprice1 必須為數值"
STRIKE2 = "strikeprice2 必須為數值"


def combine_args(strike1="18000", strike2=18100.0, actno=ACTNO, **changes):
    args = dict(type="3", actno=actno, comno1="TXO", comym1="202601", strikeprice1=strike1,
                callput1="C", bs1="B", qty1="1", comno2="TXO", comym2="202601",
                strikeprice2=strike2, callput2="C", bs2="S", qty2="1")
    args.update(changes)
    return args


@pytest.fixture
def hm(make_ledger):
    return make_ledger("hmledger")


def sent_bodies(ledger_service):
    return [envelope["ROOT"]["BODY"] for envelope in ledger_service.envelopes]


def test_combine_sends_its_envelope(workdir, web, ledger_service, ledger_events, hm):
    result = hm.get_combine("3", ACTNO, "TXO", "202601", "18000", "C", "B", 2, "TXO", "202602",
                            18100.5, "P", "S", "2")
    assert type(result) is Response and result == Response(ok=True, error="", data=None)
    [envelope] = ledger_service.envelopes
    assert envelope["ROOT"]["HEAD"]["FUNCTION"] == "119"
    sent = {"TAG0": COMPANY, "TAG1": ACTNO, "TAG2": "3", "TAG3": "0001", "TAG4": "0001",
            "TAG5": "TXO", "TAG6": "202601", "TAG7": "180000000", "TAG8": "C", "TAG9": "B",
            "TAG10": 2, "TAG11": "TXO", "TAG12": "202602", "TAG13": "181005000", "TAG14": "P",
            "TAG15": "S", "TAG16": "2", "TAG17": "", "TAG18": "", "TAG19": ""}
    assert list(envelope["ROOT"]["BODY"].items()) == list(sent.items())  # 2 stays a number
    rows = ledger_service.reply(envelope)["ROOT"]["BODY"]["DATA"]
    assert query_lines(workdir, "hmledger.txt") == [
        "get_combine actno1234567 comno1TXO , comym1 202601, strikeprice118000 ,callput1C,bs1B,"
        "qty12,comno2TXO,comym2202602,strikeprice218100.5,callput2P,bs2S,qty22 begin",
        f"combine -send {sent!r}", f"combine -response {HttpResponse(True, 200, '', rows)!r}"]
    assert ledger_events == []


def test_net_sends_its_envelope(workdir, web, ledger_service, ledger_events, hm):
    assert hm.get_net(actno=ACTNO) == Response(ok=True, error="")
    [envelope] = ledger_service.envelopes
    assert envelope["ROOT"]["HEAD"]["FUNCTION"] == "120"
    sent = {"TAG0": COMPANY, "TAG1": ACTNO, "TAG2": "2", "TAG3": "0001", "TAG4": "0001",
            **{f"TAG{i}": "" for i in range(5, 12)}}
    assert list(envelope["ROOT"]["BODY"].items()) == list(sent.items())
    lines = query_lines(workdir, "hmledger.txt")
    assert lines[:2] == ["get_net actno1234567  begin", f"net -send {sent!r}"]
    assert lines[2].startswith("net -response HttpResponse(ok=True, statuscode=200")


@pytest.mark.parametrize("strike, text", [
    ("12.5", "000125000"), (12.5, "000125000"), (0, "000000000"), ("0", "000000000"),
    (" 12.5\t", "000125000"), ("1e3", "010000000"), ("+5", "000050000"), (".5", "000005000"),
    ("5.", "000050000"), (0.00015, "000000001"),       # the double lies just below the tie
    (0.03125, "000000312"), (0.09375, "000000938"),     # exact ties go to the even digit
    ("99999.9999", "999999999"), (99999.99994, "999999999"), (-0.0, "000000000"),
    (True, "000010000"), (18000, "180000000"),
])
def test_strike_texts(workdir, web, ledger_service, hm, strike, text):
    assert hm.get_combine(**combine_args(strike1=strike, strike2=strike)).ok
    [body] = sent_bodies(ledger_service)
    assert (body["TAG7"], body["TAG13"]) == (text, text)


@pytest.mark.parametrize("strike", [
    "", "  ", "abc", "1,000", "1_000", "inf", "nan", "Infinity", "٣", "1e", "--1", "0x10",
    # Refused before sending: the field cannot hold them (a sign, or a tenth digit).
    "-12.5", -12.5, -0.00001, 100000, 99999.99996, 250000.5, "1e400", float("inf"), float("nan"),
    10 ** 400, -(10 ** 400),
])
@pytest.mark.parametrize("leg", [1, 2])
def test_strikes_that_are_no_strike_are_refused_before_sending(workdir, web, ledger_service,
                                                               ledger_events, hm, strike, leg):
    result = hm.get_combine(**combine_args(**{f"strike{leg}": strike}))
    message = STRIKE1 if leg == 1 else STRIKE2
    assert (result.ok, result.error, result.data) == (False, message, None)
    assert ledger_events.errors == [message]
    assert web.requests == []
    assert [line.split(" ")[0] for line in query_lines(workdir, "hmledger.txt")] == ["get_combine"]


@pytest.mark.parametrize("strike, kind", [(None, "NoneType"), ([1], "list"),
                                          (decimal.Decimal("1"), "Decimal")])
def test_a_strike_of_another_kind_takes_the_catch_all_path(workdir, web, ledger_service,
                                                           ledger_events, hm, strike, kind):
    result = hm.get_combine(**combine_args(strike2=strike))
    message = f"strikeprice2 must be a text or a number, not {kind}"
    assert (result.ok, result.error, result.data) == (False, message, None)
    assert ledger_events.errors == ["combine -Exception " + message]
    assert query_lines(workdir, "hmledger.txt")[-1] == "combine -Exception " + message
    assert web.requests == []


def test_guards_come_in_order(workdir, web, ledger_service, ledger_events, make_ledger):
    hm = make_ledger("hmledger", hmledger_limit_counts=3)
    # The account is looked up before the strikes; the first strike before the second.
    assert hm.get_combine(**combine_args("x", "y", actno="nobody")).error == "該帳號不允許操作!"
    assert hm.get_combine(**combine_args("x", "y")).error == STRIKE1
    assert hm.get_margin(ACTNO, "TWD").ok                      # one allowance for all requests
    assert hm.get_net(ACTNO).error == "超過每分鐘限制!"
    assert ledger_events.errors == ["該帳號不允許操作!", STRIKE1, "超過每分鐘限制!"]
    hm.close()
    assert hm.get_combine(**combine_args()).error == "不允許操作!"
    assert hm.get_net(ACTNO).error == "不允許操作!"
    assert len(web.requests) == 1


def test_wrong_argument_counts_are_refused(workdir, web, ledger_service, ledger_events, hm):
    with pytest.raises(TypeError):
        hm.get_combine(*list(combine_args().values())[:13])
    with pytest.raises(TypeError):
        hm.get_net()
    assert ledger_events == [] and web.requests == []


def verdict_rows(*rows):
    return lambda envelope, request: envelope_reply("0", data=list(rows))


@pytest.mark.parametrize("rows, result, reported", [
    ([{"TAG2": "00", "TAG3": ""}, {"TAG2": "99", "TAG3": "ignored"}],
     Response(ok=True, error=""), []),
    ([{"TAG2": "0", "TAG3": "部位不足"}], Response(ok=False, error="部位不足"), []),
    ([{"TAG2": 0, "TAG3": "代碼錯誤"}], Response(ok=False, error="代碼錯誤"), []),
    ([{"TAG2": "01", "TAG3": 17}], Response(ok=False, error=17), []),
    ([], Response(ok=False, error="沒有資料"), ["沒有資料"]),
    ([{"TAG3": "no status"}], Response(ok=False, error="'TAG2'"), ["combine -Exception 'TAG2'"]),
    ([{"TAG2": "01"}], Response(ok=False, error="'TAG3'"), ["combine -Exception 'TAG3'"]),
    ([["00"]], None, None),
])
def test_the_first_row_is_the_verdict(workdir, web, ledger_service, ledger_events, hm, rows,
                                      result, reported):
    ledger_service.on("119", verdict_rows(*rows))
    outcome = hm.get_combine(**combine_args())
    if result is None:                                         # a row that is not a map
        assert outcome.ok is False
        assert ledger_events.errors == ["combine -Exception " + outcome.error]
        return
    assert outcome == result
    assert ledger_events.errors == reported
    assert len(query_lines(workdir, "hmledger.txt")) == 3 + len(
        [text for text in reported if "-Exception" in text])


def test_the_service_refusals(workdir, web, ledger_service, ledger_events, hm):
    ledger_service.accounts[(COMPANY, ACTNO)].net_reply = ("01", "無可沖銷部位")
    assert hm.get_net(ACTNO) == Response(ok=False, error="無可沖銷部位")
    hm._usersettings.accounts["9999999"] = hm._usersettings.accounts[ACTNO]
    assert hm.get_combine(**combine_args(actno="9999999")) == Response(ok=False, error=NOT_YOURS)
    assert hm.get_combine(**combine_args(type="7")) == Response(ok=False, error="申請資料錯誤")
    ledger_service.answer("120", returncode="993", body=OMIT)
    assert hm.get_net(ACTNO) == Response(ok=False, error="DB連線錯誤")
    assert ledger_events.errors == [NOT_YOURS, "DB連線錯誤"]
