"""Background log files: never block, never raise, never keep the process alive."""
import subprocess
import sys
import threading

import pytest

from velmora.core import logger as logger_module
from velmora.core.logger import BackgroundLogger


def read_lines(path):
    logger_module.flush()
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("] ", 1)[1] for line in f]


def test_creates_directory_and_writes_texts_and_errors(workdir):
    log = BackgroundLogger(str(workdir) + "/logs", log_file_name="hmtape.txt")
    assert log
    log.log("start -OK")
    log.log(ValueError("bad frame"))
    log.log("查詢 -timeout")
    log.close()
    log.log("after close")  # returns quietly
    log.close()
    assert read_lines(workdir / "logs" / "hmtape.txt") == ["start -OK", "bad frame", "查詢 -timeout"]


def test_many_threads_write_whole_lines(workdir):
    log = BackgroundLogger(str(workdir) + "/logs", log_file_name="busy.txt")

    def writer(n):
        for i in range(500):
            log.log(f"thread{n} line{i} " + "x" * 50)

    threads = [threading.Thread(target=writer, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    log.close()
    lines = read_lines(workdir / "logs" / "busy.txt")
    assert len(lines) == 4000
    assert all(line.endswith("x" * 50) for line in lines)


@pytest.mark.parametrize("blocker,directory", [
    ("file", "file/logs"),  # a parent that is a file
    ("logs", "logs"),       # the directory itself is a file: every line would be lost
])
def test_unmakeable_directory_raises_at_construction_only(workdir, blocker, directory):
    (workdir / blocker).write_text("")
    with pytest.raises(OSError):
        BackgroundLogger(str(workdir / directory), log_file_name="a.txt")


def test_text_without_utf8_form_is_written_escaped(workdir):
    log = BackgroundLogger(str(workdir) + "/logs", log_file_name="odd.txt")
    log.log("bad \udc80 text")
    log.log("next")
    log.close()
    assert read_lines(workdir / "logs" / "odd.txt") == ["bad \\udc80 text", "next"]


@pytest.mark.parametrize("text,written", [
    ("login -url http://h userid u1\n[2024-01-01 09:00:00.000] login -OK",
     "login -url http://h userid u1\\n[2024-01-01 09:00:00.000] login -OK"),
    ("a\r\nb", "a\\r\\nb"),
    ("tab\there", "tab\\there"),
    ("nul\x00 esc\x1b del\x7f", "nul\\x00 esc\\x1b del\\x7f"),
    ("nel\x85 csi\x9b", "nel\\x85 csi\\x9b"),
    ("ls\u2028ps\u2029", "ls\\u2028ps\\u2029"),
    ("vt\x0bff\x0cfs\x1c", "vt\\x0bff\\x0cfs\\x1c"),
    ("帳號 ü \u2027 \xa0 ok", "帳號 ü \u2027 \xa0 ok"),  # printable text stays as it is
    (ValueError("bad\nframe"), "bad\\nframe"),
])
def test_one_call_is_one_line(workdir, text, written):
    # A text from outside (a user id, a server's reply) cannot forge a line.
    log = BackgroundLogger(str(workdir) + "/logs", log_file_name="one.txt")
    log.log(text)
    log.log("next")
    log.close()
    logger_module.flush()
    raw = (workdir / "logs" / "one.txt").read_text(encoding="utf-8")
    assert raw.count("\n") == 2 and len(raw.splitlines()) == 2
    assert read_lines(workdir / "logs" / "one.txt") == [written, "next"]


def test_two_loggers_on_one_file_keep_lines_whole(workdir):
    # A client started again opens a second logger on its file.
    first = BackgroundLogger(str(workdir) + "/logs", log_file_name="same.txt")
    second = BackgroundLogger(str(workdir) + "/logs", log_file_name="same.txt")
    for i in range(300):
        first.log("a" * 3000)
        second.log("b" * 3000)
    first.close()
    second.close()
    lines = read_lines(workdir / "logs" / "same.txt")
    assert sorted(lines) == ["a" * 3000] * 300 + ["b" * 3000] * 300


def test_open_logger_does_not_keep_process_alive(workdir):
    script = (
        "from velmora.core.logger import BackgroundLogger\n"
        "log = BackgroundLogger('logs', log_file_name='exit.txt')\n"
        "for i in range(1000): log.log('line %d' % i)\n"
    )
    subprocess.run([sys.executable, "-c", script], cwd=workdir, timeout=30, check=True)
    assert len((workdir / "logs" / "exit.txt").read_text().splitlines()) == 1000


@pytest.mark.parametrize("pause", [0.0, 0.1])
def test_lines_reach_the_disk_without_a_flush(workdir, pause):
    # The writer gathers lines in rounds and sleeps when none come: a line
    # logged after a quiet spell wakes it, and a burst is written in the
    # round after it, without anyone asking.
    import time

    log = BackgroundLogger(str(workdir / "logs"), log_file_name="quiet.txt")
    time.sleep(pause)
    for i in range(3):
        log.log(f"line {i}")
    path = workdir / "logs" / "quiet.txt"
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if path.exists() and path.read_text(encoding="utf-8").count("\n") == 3:
            break
        time.sleep(0.01)
    assert path.read_text(encoding="utf-8").endswith("line 2\n")
    log.close()
