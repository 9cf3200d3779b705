"""Seeded walks of the domestic order client against the simulated order
service (order_walk_env.py): orders, fills, repeated fills, replayed
acknowledgements, reconnects with a new or the same prefix, the reload."""
import pytest

from hmdeal_env import *  # noqa: F401,F403
from hmdeal_env import new_order

from order_walk_env import WALKS, walk_client


class Side:
    new_order = staticmethod(new_order)

    @staticmethod
    def orders(service):
        return service.orders

    @staticmethod
    def fill_frame(service, order, qty, seq):
        return service.fill_frame(order, qty, seq=seq)

    @staticmethod
    def ack_frame(service, order, seq):
        return service.report_frame(order, "0", befsqty=0, leavesqty=order.orderqty, oriseq=seq, seq=seq)


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("walk", list(WALKS))
def test_client_walks_keep_every_record_true(trader, service, walk, seed):
    walk_client(Side, trader, service, walk, seed)
