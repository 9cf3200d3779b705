"""Background log files: never block, never raise, never keep the process alive."""
import subprocess
import sys
import threading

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


def test_unwritable_directory_raises_at_construction_only(workdir):
    (workdir / "file").write_text("")
    try:
        BackgroundLogger(str(workdir / "file") + "/logs", log_file_name="a.txt")
    except OSError:
        pass
    else:
        raise AssertionError("a directory that cannot be made must fail the constructor")


def test_open_logger_does_not_keep_process_alive(workdir):
    script = (
        "from velmora.core.logger import BackgroundLogger\n"
        "log = BackgroundLogger('logs', log_file_name='exit.txt')\n"
        "for i in range(1000): log.log('line %d' % i)\n"
    )
    subprocess.run([sys.executable, "-c", script], cwd=workdir, timeout=30, check=True)
    assert len((workdir / "logs" / "exit.txt").read_text().splitlines()) == 1000
