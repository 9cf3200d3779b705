"""The broker's account service, simulated: `AccountService(server)`.

One POST route ("/WS_GetJson" by default) on a `web.WebServer`. A request is
a form whose field "data" holds the JSON envelope {"ROOT": {"HEAD": {...,
"FUNCTION": code}, "BODY": ...}}; the reply is an envelope of the same shape
whose HEAD carries the RETURNCODE.

``AccountService(server, path="/WS_GetJson")`` registers POST ``path``.
``service.on(function, handler)`` with ``handler(envelope, request)``
returning a reply as routes do (a dict is the whole reply JSON);
``service.answer(function, returncode="0", data=None, body=NO_BODY)``
installs a fixed reply built by ``envelope_reply``. ``service.envelopes``
lists the parsed envelopes received. A function with no handler gets
RETURNCODE "999" without BODY.

``envelope_reply(returncode, data=None, body=NO_BODY, function="")``: the
reply JSON dict {"ROOT": {"HEAD": {...,"RETURNCODE": returncode}, "BODY":
{"DATA": data}}}; ``body`` (when given, even None) replaces the BODY value and
``body=OMIT`` leaves the BODY member out.

Where later behaviour goes: what the service answers to a function code by
itself, in every test, is a function ``handler(envelope, request)``
registered in ``FUNCTIONS`` with ``@FUNCTIONS.on(code)``, in the section below
for domestic or foreign accounts; each ``AccountService`` starts from a copy.
A test that needs one answer only calls ``service.on`` or ``service.answer``.

Plain Python: nothing here imports the package under test.
"""

from __future__ import annotations

import datetime as _dt
import json

from .handlers import Handlers

__all__ = ["AccountService", "FUNCTIONS", "envelope_reply", "NO_BODY", "OMIT"]

NO_BODY = object()   # envelope_reply: BODY is {"DATA": data}
OMIT = object()      # envelope_reply: no BODY member at all


def envelope_reply(returncode="0", data=None, body=NO_BODY, function=""):
    head = {"TIME": _dt.datetime.now().strftime("%H%M%S%f")[:9], "FUNCTION": function,
            "SYSTEMCODE": "API", "RETURNCODE": returncode}
    root = {"HEAD": head}
    if body is NO_BODY:
        root["BODY"] = {"DATA": data}
    elif body is not OMIT:
        root["BODY"] = body
    return {"ROOT": root}


# What the service answers by itself: function code -> handler(envelope, request).
FUNCTIONS = Handlers()


# ---- domestic accounts ------------------------------------------------------------


# ---- foreign accounts -------------------------------------------------------------


# ---- the service ------------------------------------------------------------------


class AccountService:
    def __init__(self, server, path="/WS_GetJson"):
        self.server = server
        self.path = path
        self.envelopes = []
        self._handlers = dict(FUNCTIONS)
        server.route("POST", path, self._serve)

    def on(self, function, handler):
        self._handlers[function] = handler
        return handler

    def answer(self, function, returncode="0", data=None, body=NO_BODY):
        reply = envelope_reply(returncode, data, body, function)
        self.on(function, lambda envelope, request: reply)

    def _serve(self, request):
        envelope = json.loads(request.form()["data"][0])
        self.envelopes.append(envelope)
        function = envelope["ROOT"]["HEAD"]["FUNCTION"]
        handler = self._handlers.get(function)
        if handler is None:
            return envelope_reply("999", body=OMIT, function=function)
        return handler(envelope, request)
