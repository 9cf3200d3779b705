"""The HTTP client wrapper of every web request, and the account service's return codes.

REPLY_SIZE_LIMIT: bytes that a reply body may hold once decoded (None: no limit); a
larger reply fails the request. Each thread keeps its connections to the servers it
talks to."""

from dataclasses import dataclass
from typing import Any

REPLY_SIZE_LIMIT: int | None

class WebHeaders(dict[str, str]):
    """Reply headers; names match whatever their case."""
    def get(self, key: str, default: Any = ...) -> Any: ...

class WebReply:
    """A reply of the web service: status_code, content (bytes), text, headers, url, json()."""
    status_code: int
    content: bytes
    headers: WebHeaders
    url: str
    @property
    def text(self) -> str: ...
    def json(self) -> Any: ...

@dataclass
class HttpResponse:
    """Outcome of one web request: ok, statuscode, errormessage, data."""
    ok: bool
    statuscode: int | str
    errormessage: Any
    data: Any

SystemCodeMapping: list[dict[str, str]]

def map_return_code_to_contents(return_code: Any) -> str: ...

class Weblink:
    """Client of one web service base address."""
    url: str
    path: str
    systemcode: str
    timeout: float
    def __init__(
        self,
        url: str,
        path: str,
        systemcode: str = ...,
        timeout: float = ...,
    ) -> None: ...
    def change_url(self, url: str) -> None: ...
    def connect_test(self) -> HttpResponse: ...
    def query(self, fucntion: str, request: Any) -> HttpResponse: ...
    def post(self, route: str, data: Any) -> HttpResponse: ...
    def get(
        self,
        route: str,
        params: dict[str, Any] | None = ...,
        token: str = ...,
    ) -> HttpResponse: ...
