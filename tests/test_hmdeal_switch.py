"""Domestic order client: a server switch right after connecting leaves
nothing of the retired connection: no subscription under its sequence
prefix on the new line, no write failure reported."""
import pytest

from hmdeal_env import *  # noqa: F401,F403
from hmdeal_env import ACCOUNTS, new_order, wait_until


@pytest.mark.parametrize("prefixes", ["{:05d}".format, lambda n: f"SW{n % 1000:03d}"],
                         ids=["digits", "letters"])  # letters are a prefix like digits
def test_a_switch_right_after_connecting_hands_on_nothing_of_the_old_connection(trader, service, prefixes):
    service.fresh_prefix = prefixes
    _, client, seen = trader(wait=False)
    rounds = 30
    for round_ in range(1, rounds + 1):
        service.wait_connection(round_)
        assert client.set_sever_by_name("main") is True
    last = service.wait_connection(rounds + 1)
    wait_until(lambda: sum(1 for s in service.subscriptions if s.connection is last) == len(ACCOUNTS))
    for subscription in service.subscriptions:
        assert subscription.seq.startswith(subscription.connection.seq_prefix.decode())
    prefix = last.seq_prefix.decode()
    wait_until(lambda: client._wirelink.connected)
    response = client.order(new_order())
    assert response.issend and response.seq == prefix + "0003", response
    wait_until(lambda: client._replylogic._SeqData[response.seq].orderno)
    assert [text for text in seen.errors if "Errno" in text or "connect" in text or "prefix" in text] == []
