"""Model-based walks over both order logics: seeded random sequences of what
an order service sends (acknowledgements, partial and full fills, reductions,
price changes, cancels, refusals, replayed and late acknowledgements,
repeated and unreadable fills, fills of orders placed elsewhere, reconnects
with a new or the same prefix) against a small model of what each order
truly is. After every step: one record per order and per order number, the
model's quantities and status, every fill delivered exactly once.

The logics are driven as the order clients' dispatch drives them (report
records built from report texts, then parse_reply / parse_match /
parse_error); the walks through the real clients and the simulated broker
are in test_order_model_hmdeal.py and test_order_model_ovdeal.py."""
import random

import pytest

from order_logic_env import CANCELLED, FACES, FILLED, WORKING

ORDERING = "委託中"
REFUSED = "中台回覆錯誤:"
WALKS = 1000
STEPS = 40
BLOCKS = 6


class Truth:
    """One order as the service knows it, and the messages it has sent."""

    def __init__(self, seq, orderno, qty, price):
        self.seq, self.orderno, self.qty, self.price = seq, orderno, qty, price
        self.filled = self.deleted = 0
        self.acknowledged = False   # an acknowledgement has reached the logic
        self.reached = False        # anything of the service has reached the logic
        self.refused = False
        self.done_by = None         # "fill" or "cancel"
        self.fills = []             # (execid, qty, cum, leaves) as sent
        self.record = None
        self.refused_change = False

    @property
    def open(self):
        return self.qty - self.filled - self.deleted


class Walk:
    def __init__(self, face_class, seed):
        self.face = face_class()
        self.random = random.Random(seed)
        self.orders, self.strangers = [], {}
        self.delivered = {}          # execid -> times parse_match handed the fill out
        self.numbers = iter(range(1, 10**6))
        self.seqs = set()
        self.log = []
        self.face.rules.set_beginseq(self.random.choice(PREFIXES))

    # ---- the service's events ------------------------------------------------------

    def new_order(self):
        qty, price = self.random.randint(1, 5), float(self.random.randint(100, 120))
        seq = self.face.book("0", qty=qty, price=price)
        assert seq not in self.seqs, "a sequence number handed out twice"
        self.seqs.add(seq)
        order = Truth(seq, f"A{next(self.numbers):04d}", qty, price)
        order.record = self.face.rules._SeqData[seq]
        self.orders.append(order)

    def refuse_new(self, order):
        assert self.face.refuse(order.seq) is order.record
        order.refused = True

    def acknowledge(self, order):
        record = self.face.report("0", orderno=order.orderno, seq=order.seq, orderqty=order.qty, before=0,
                                  leaves=order.qty, price=order.price)
        assert record is order.record
        order.acknowledged = order.reached = True

    def fill(self, order):
        qty = self.random.randint(1, order.open)
        order.filled += qty
        message = (f"X{next(self.numbers):06d}", qty, order.filled, order.open)
        order.fills.append(message)
        if self.random.random() < 0.25:
            self.garbled_fill(order, message)
        self.deliver(order, message)
        if order.open == 0:
            order.done_by = "fill"

    def garbled_fill(self, order, message):
        execid, qty, cum, leaves = message
        field, text = self.random.choice([("matchqty", "abc"), ("matchqty", "2x"), ("cumqty", "nan"),
                                          ("matchprice", "1e400"), ("leavesqty", "9" * 23),
                                          ("matchqty", "３")])
        with pytest.raises((ValueError, OverflowError)):
            self.face.fill(execid, orderno=order.orderno, seq=self.frame_seq(order), qty=qty, cum=cum,
                           leaves=leaves, **{field: text})

    def deliver(self, order, message):
        execid, qty, cum, leaves = message
        result = self.face.fill(execid, orderno=order.orderno, seq=self.frame_seq(order), qty=qty, cum=cum,
                                leaves=leaves, full=leaves == 0)
        if result is not None:
            assert result[0] is order.record
            self.delivered[execid] = self.delivered.get(execid, 0) + 1
        order.reached = True

    def repeat_fill(self, order):
        self.deliver(order, self.random.choice(order.fills))

    def frame_seq(self, order):
        # Fills carry the order's own number in the frame, or none once the
        # order's number is known (before, nothing could tell whose fill it is).
        return order.seq if not order.acknowledged or self.random.random() < 0.7 else ""

    def reduce(self, order):
        qty = self.random.randint(1, order.open - 1)
        seq = self.face.book("5", orderno=order.orderno, qty=qty)
        before = order.open
        order.deleted += qty
        assert self.face.report("5", orderno=order.orderno, seq=seq, orderqty=order.qty, before=before,
                                leaves=order.open, cum=order.filled, price=order.price) is order.record

    def cancel(self, order):
        seq = self.face.book("4", orderno=order.orderno)
        before = order.open
        if self.random.random() < 0.2:   # refused: the order goes on
            assert self.face.refuse(seq) is order.record
            order.refused_change = True
            return
        order.deleted += before
        order.done_by = "cancel"
        assert self.face.report("4", orderno=order.orderno, seq=seq, orderqty=order.qty, before=before,
                                leaves=0, cum=order.filled, price=order.price) is order.record

    def change(self, order):
        price = order.price + self.random.choice([-1.5, 0.5, 2.0])
        seq = self.face.book("m", orderno=order.orderno, price=price)
        if self.random.random() < 0.4:
            assert self.face.refuse(seq) is order.record
            assert order.record.price == order.price, "a refused change left its price"
            order.refused_change = True
            return
        order.price = price
        assert self.face.report("m", orderno=order.orderno, seq=seq, orderqty=order.qty, before=order.open,
                                leaves=order.open, cum=order.filled, price=price) is order.record
        assert order.record.price == price

    def reconnect(self):
        self.face.rules.set_beginseq(self.random.choice(PREFIXES))

    def stranger(self):
        """A fill of an order placed elsewhere, under a number this logic used."""
        orderno = f"Z{next(self.numbers):04d}"
        seq = self.random.choice(self.known_seqs())
        record, _ = self.face.fill(f"S{orderno}", orderno=orderno, seq=seq, qty=1, cum=1, leaves=0, full=True)
        assert all(record is not order.record for order in self.orders)
        self.strangers[orderno] = record
        self.delivered[f"S{orderno}"] = 1

    def known_seqs(self):
        # Numbers of orders whose order number the logic knows: a fill under the
        # number of an order still waiting for its acknowledgement is taken as
        # that order's (nothing could tell otherwise).
        return [order.seq for order in self.orders if order.acknowledged]

    # ---- one walk -------------------------------------------------------------------------

    def step(self):
        live = [o for o in self.orders if not o.refused and o.done_by is None]
        choices = [("new", None)] * 3 + [("reconnect", None)]
        if self.known_seqs():
            choices.append(("stranger", None))
        for order in self.orders:
            if order.refused:
                continue
            if order.reached:
                choices.append(("ack", order))  # a replayed or late acknowledgement
            if order.fills:
                choices.append(("repeat", order))
        for order in live:
            if not order.reached:
                choices += [("ack", order)] * 3 + [("refuse", order)]
            if order.open > 0:
                choices += [("fill", order)] * 3
            if order.acknowledged and order.open > 0:
                choices += [("cancel", order), ("change", order)]
            if order.acknowledged and order.open > 1:
                choices.append(("reduce", order))
        kind, order = self.random.choice(choices)
        self.log.append((kind, order and order.orderno))
        if order:
            order.refused_change = False
        action = {"new": self.new_order, "reconnect": self.reconnect, "stranger": self.stranger}.get(kind)
        if action:
            action()
        else:
            {"ack": self.acknowledge, "refuse": self.refuse_new, "fill": self.fill, "repeat": self.repeat_fill,
             "reduce": self.reduce, "cancel": self.cancel, "change": self.change}[kind](order)
        if order:
            self.check_order(order)
        self.check_indexes()

    def check_order(self, order):
        record = order.record
        assert self.face.rules._SeqData[order.seq] is record
        assert record.matchqty == order.filled
        if order.reached:
            assert (record.nomatchqty, record.delqty) == (order.open, order.deleted)
        else:
            assert (record.nomatchqty, record.delqty) == (0, 0)
        status = record.orderstatus
        if order.refused or order.refused_change:
            assert status.startswith(REFUSED) and record.statuscode == "9999"
        elif order.done_by:
            assert status == (FILLED if order.done_by == "fill" else CANCELLED)
        elif not order.reached:
            assert status == ORDERING
        else:
            assert status not in (FILLED, CANCELLED, ORDERING)
            if order.filled:
                assert status != WORKING

    def check_indexes(self):
        orders = self.face.rules._ordernoData
        held = list(orders.values())
        assert len({id(record) for record in held}) == len(held), "one record under two order numbers"
        for order in self.orders:
            if order.acknowledged:
                assert orders[order.orderno] is order.record
            elif order.orderno in orders:
                assert orders[order.orderno] is order.record
            assert (order.record.matchqty, self.face.rules._SeqData[order.seq]) == (order.filled, order.record)
        for orderno, record in self.strangers.items():
            assert orders[orderno] is record
        sent = {execid for order in self.orders for execid, *_ in order.fills} | {
            f"S{orderno}" for orderno in self.strangers}
        assert set(self.delivered) == sent and set(self.delivered.values()) <= {1}


PREFIXES = ["P1234", "P1235", "P1236"]


@pytest.mark.parametrize("face", FACES, ids=lambda f: f.name)
@pytest.mark.parametrize("block", range(BLOCKS))
def test_random_walks_keep_every_record_true(face, block):
    for walk_number in range(block * WALKS // BLOCKS, (block + 1) * WALKS // BLOCKS):
        walk = Walk(face, seed=walk_number)
        try:
            for _ in range(STEPS):
                walk.step()
        except AssertionError as failure:
            raise AssertionError(f"{face.name} walk {walk_number} after {walk.log}: {failure}") from failure
