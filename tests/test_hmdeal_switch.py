"""Domestic order client: a server switch right after connecting leaves
nothing of the retired connection: no subscription under its sequence
prefix on the new line, no write failure reported."""
from hmdeal_env import *  # noqa: F401,F403
from hmdeal_env import ACCOUNTS, wait_until


def test_a_switch_right_after_connecting_hands_on_nothing_of_the_old_connection(trader, service):
    _, client, seen = trader(wait=False)
    rounds = 30
    for round_ in range(1, rounds + 1):
        service.wait_connection(round_)
        assert client.set_sever_by_name("main") is True
    last = service.wait_connection(rounds + 1)
    wait_until(lambda: sum(1 for s in service.subscriptions if s.connection is last) == len(ACCOUNTS))
    for subscription in service.subscriptions:
        assert subscription.seq.startswith(subscription.connection.seq_prefix.decode())
    assert [text for text in seen.errors if "Errno" in text or "connect" in text] == []
