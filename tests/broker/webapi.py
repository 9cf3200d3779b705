"""The broker's web API under "/KVTX_webapi", simulated: ``WebApi(server)``.

Plain Python on top of ``web.WebServer``; it never imports the package's native code.

``WebApi(server, prefix="/KVTX_webapi")`` registers the routes of every area
on a started or not yet started ``WebServer``. ``api.url`` is the base address
a script gives to ``login`` (the server's ``url``); the routes live under
``api.base``. The areas, one module each, share the api's state:

* login.py (``Login``): users, "/login", the certificate check "/VA", the
  service addresses of the login reply;
* catalogues.py (``Catalogues``): products, contracts, exchanges;
* history.py (``History``): order history, nothing answered yet;
* bars.py (``Bars``): historical bars, nothing answered yet.

Each area has a ``register_<area>`` method that sets its state and routes; a
new area is one more module, base class and call below. The account service
"/WS_GetJson" stands apart (accounts.py, ``AccountService``).

Failure switches: ``api.fail(route, status=500, body=None, times=None)`` and
``api.answer(route, body, times=None)`` (status 200 with that body, e.g. a text
that is not JSON) install a ``web.Switch`` for one route (given without the
prefix); ``.remove()`` undoes one, ``server.clear_switches()`` all.
"""

from __future__ import annotations

from .bars import Bars
from .catalogues import Catalogues
from .history import History
from .login import Login


class WebApi(Login, Catalogues, History, Bars):
    def __init__(self, server, prefix="/KVTX_webapi"):
        self.server = server
        self.base = prefix
        self.register_login()
        self.register_catalogues()
        self.register_history()
        self.register_bars()

    @property
    def url(self):
        return self.server.url

    # switches -------------------------------------------------------------

    def fail(self, route, status=500, body=None, times=None):
        return self.server.switch(self.base + route, "POST", status=status,
                                  body=body if body is not None else "simulated failure",
                                  times=times)

    def answer(self, route, body, times=None):
        return self.server.switch(self.base + route, "POST", status=200, body=body, times=times)
