"""Seeded walks of an order client against the simulated order service:
orders, fills (with and without the order's number in the frame), repeated
fills, replayed acknowledgements, reconnects and the working-order reload.
After every step each order has one record, the very one the script was
handed first, holding the service's quantities, and every fill reached
on_match once. The logics alone are walked far more often in
test_order_model.py; these walks add what only the client does."""
import random


class ClientWalk:
    def __init__(self, side, client, seen, service, seed):
        self.side, self.client, self.seen, self.service = side, client, seen, service
        self.random = random.Random(seed)
        self.orders = {}      # orderno -> (record first handed out, the service's order, sequence number)
        self.frames = []      # fill frames sent, for repeats
        self.connections = 1
        self.client._wirelink.reconnect_interval = 0.05

    def replies(self):
        return len(self.seen.replies)

    def new_order(self):
        count = self.replies()
        response = self.client.order(self.side.new_order(qty=self.random.randint(1, 4)))
        assert response.issend, response.errormsg
        self.seen.wait(lambda: self.replies() > count and self.seen.replies[-1].orderno)
        record = self.seen.replies[-1]
        self.orders[record.orderno] = (record, self.side.orders(self.service)[record.orderno], response.seq)

    def fill(self, orderno, reload_meanwhile=False):
        record, order, seq = self.orders[orderno]
        if order.leaves == 0:
            return
        frame = self.side.fill_frame(self.service, order, self.random.randint(1, order.leaves),
                                     seq=seq if self.random.random() < 0.5 else "")
        self.frames.append(frame)
        if reload_meanwhile:
            # The web's figures already count the fill whose report is still on its way.
            self.reload()
        count = len(self.seen.matches)
        self.service.latest.push(frame)
        self.seen.wait(lambda: len(self.seen.matches) > count)

    def replay(self, orderno):
        """A repeated fill, then an acknowledgement sent again."""
        record, order, seq = self.orders[orderno]
        count = self.replies()
        frames = [self.random.choice(self.frames)] if self.frames else []
        self.service.latest.push(*frames, self.side.ack_frame(self.service, order, seq))
        self.seen.wait(lambda: self.replies() > count)

    def reconnect(self):
        self.service.latest.close()
        self.connections += 1
        self.service.wait_connection(self.connections)
        self.service.wait_subscriptions(self.connections * len(self.client._usersettings.accounts))
        self.seen.wait(lambda: self.client._wirelink.connected)

    def reload(self):
        self.client.reload_working_orders()

    def reload_racing_fill(self, orderno):
        self.fill(orderno, reload_meanwhile=True)

    def step(self, kinds):
        kind = self.random.choice(kinds if self.orders else ["order"])
        if kind == "order":
            self.new_order()
        elif kind in ("fill", "replay", "reload_racing_fill"):
            getattr(self, kind)(self.random.choice(sorted(self.orders)))
        else:
            getattr(self, kind)()
        self.check()

    def check(self):
        logic = self.client._replylogic
        for orderno, (record, order, seq) in self.orders.items():
            # (A reload keeps working orders only: a done one may leave the index.)
            assert logic._ordernoData.get(orderno, record) is record, f"{orderno}: a second record"
            assert all(r is record for r in self.seen.replies if r.orderno == orderno)
            assert (record.matchqty, record.nomatchqty) == (order.filled, order.leaves), (
                orderno, record.matchqty, record.nomatchqty, order.filled, order.leaves)
            if order.leaves == 0:
                assert record.orderstatus == "完全成交"
        seqs = [seq for _, _, seq in self.orders.values()]
        assert len(set(seqs)) == len(seqs), "a sequence number used twice"
        execids = [match.matchseq for match in self.seen.matches]
        assert len(set(execids)) == len(execids), "a fill reached on_match twice"
        # Connection losses are reported as such; a report or fill must never fail.
        unexpected = [e for e in self.seen.errors if e.startswith("wirelink_on_message")]
        assert unexpected == [], unexpected


STEPS = ["order", "fill", "fill", "replay"]
WALKS = {
    "new prefix": (STEPS + ["reconnect"], None),
    "same prefix": (STEPS + ["reconnect"], b"77777"),
    "reload": (STEPS + ["reload"], None),
    "reload racing fills": (STEPS + ["reload", "reload_racing_fill", "reload_racing_fill"], None),
}


def walk_client(side, trader, service, walk, seed, steps=12):
    """One seeded walk of the kind named in WALKS through a fresh client."""
    kinds, prefix = WALKS[walk]
    service.seq_prefix = prefix
    _, client, seen = trader(api_intervalseconds=0)
    walker = ClientWalk(side, client, seen, service, seed)
    for _ in range(steps):
        walker.step(kinds)
