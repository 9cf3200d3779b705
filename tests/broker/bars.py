"""The web API's historical bar area: "/Bar" (domestic futures and options)
and "/Bar_fmarket" (foreign).

An area of ``webapi.WebApi``; ``register_bars`` sets its state and routes.
The market-data clients ask these on the login reply's
"technical_analysis_ip" (``api.url``).
Nothing is answered yet: an unregistered route gets 404 "not found". The
market-data client that fetches bars adds its route and the bars it answers
with here, domestic and foreign each in their section.
"""

from __future__ import annotations


class Bars:
    def register_bars(self):
        pass

    # ---- domestic bars ("/Bar") ------------------------------------------------------

    # ---- foreign bars ("/Bar_fmarket") -----------------------------------------------
