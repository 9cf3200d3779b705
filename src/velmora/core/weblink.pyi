"""The HTTP client wrapper of every web request, and the account service's return codes."""

from dataclasses import dataclass
from typing import Any

class WebHeaders(dict[str, str]):
    """Reply headers; names match whatever their case."""
    def get(self, key: Any, default: Any = ...) -> Any: ...

class WebReply:
    """A reply of the web service: status_code, content (bytes), text, headers, url, json()."""
    @property
    def text(self) -> Any: ...
    def json(self) -> Any: ...

@dataclass
class HttpResponse:
    """Outcome of one web request: ok, statuscode, errormessage, data."""
    ok: Any
    statuscode: Any
    errormessage: Any
    data: Any
SystemCodeMapping: list[Any]

def map_return_code_to_contents(return_code: Any) -> Any: ...

class Weblink:
    """Client of one web service base address."""
    def __init__(self, url: Any, path: Any, systemcode: Any = ..., timeout: Any = ...) -> None: ...
    def change_url(self, url: Any) -> None: ...
    def connect_test(self) -> Any: ...
    def query(self, fucntion: Any, request: Any) -> Any: ...
    def post(self, route: Any, data: Any) -> Any: ...
    def get(self, route: Any, params: Any = ..., token: Any = ...) -> Any: ...
