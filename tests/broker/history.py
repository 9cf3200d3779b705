"""The web API's order history area: "/DOrderReply", "/DMatchReply" (domestic
orders and fills) and "/FOrderReply", "/FMatchReply" (foreign).

An area of ``webapi.WebApi``; ``register_history`` sets its state and routes.
The order clients ask these on the web API's base address (``api.url``).
Nothing is answered yet: an unregistered route gets 404 "not found". The
order client that queries its history adds its routes and the records they
answer with here, domestic and foreign each in their section.
"""

from __future__ import annotations


class History:
    def register_history(self):
        pass

    # ---- domestic orders and fills ("/DOrderReply", "/DMatchReply") ------------------

    # ---- foreign orders and fills ("/FOrderReply", "/FMatchReply") -------------------
