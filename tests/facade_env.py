"""Helpers of the facade tests: the test user's secrets, log reading, a
login call, and stand-in clients that record how the facade drives them.

Plain helpers only; the fixtures built on them live in conftest.py. The
package under test is imported where a helper needs it, so conftest.py can
import this module in a build without the facade.
"""

CLIENTS = ("hmdeal", "ovdeal", "hmtape", "ovtape", "eqtape", "hmledger", "ovledger")
CLASSES = ("Hmdeal", "Ovdeal", "Hmtape", "Ovtape", "Eqtape", "Hmledger", "Ovledger")
CLOSE_ORDER = ("hmdeal", "ovdeal", "hmledger", "ovledger", "hmtape", "ovtape", "eqtape")

PASSWORD = "pw-密碼-1234"
CA_PASSWORD = "ca-secret-5678"


def log_lines(workdir, name="velmora.txt"):
    """The texts of a log file, without their time stamps."""
    from velmora.core import logger as logger_module

    logger_module.flush()
    path = workdir / "logs" / name
    if not path.exists():
        return []
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("] ", 1)[1] for line in f]


def login(f, api, userid="u1", password=PASSWORD, ca_path="user.p12", ca_password=CA_PASSWORD):
    return f.login(api.url, userid, password, ca_path, ca_password)


# --------------------------------------------------------------------------
# Stand-in clients


class Journal(list):
    """Every (event, client name) the stand-in clients saw, in order."""


def make_client_class(name, journal, fail_start=None, fail_close=None):
    class Client:
        def __init__(self):
            object.__setattr__(self, "name", name)
            object.__setattr__(self, "on_error", None)
            object.__setattr__(self, "_usersettings", None)
            object.__setattr__(self, "started", 0)

        def __setattr__(self, key, value):
            journal.append((key, name))
            object.__setattr__(self, key, value)

        def start(self):
            journal.append(("start", name))
            if fail_start == name:
                raise RuntimeError(name + " cannot start")
            object.__setattr__(self, "started", self.started + 1)
            settings = self._usersettings
            if name in ("hmledger", "ovledger") and not getattr(settings, "auth_" + name):
                self.on_error("不允許連線")

        def close(self):
            journal.append(("close", name))
            if fail_close == name:
                raise RuntimeError(name + " cannot close")

    Client.__name__ = Client.__qualname__ = name.capitalize()
    return Client
