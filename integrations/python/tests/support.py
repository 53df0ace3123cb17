"""Shared pieces of the norb Python tests: test data and the norb tool."""
import os
import subprocess
import sys
import tempfile

DATA = os.environ.get("NORB_TEST_DATA_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..", "tests", "data"))
TOOL = os.environ.get("NORB_TOOL")


def data(name):
    return os.path.join(DATA, name)


def run_tool(args):
    """Runs the norb command-line tool; returns its exit status and what it printed."""
    done = subprocess.run([TOOL] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def run_python(code, env=None):
    """Runs code in a fresh Python (this one, with this environment and the
    changes in env; a value of None removes the variable); returns its exit
    status and what it printed."""
    full = dict(os.environ)
    for name, value in (env or {}).items():
        if value is None:
            full.pop(name, None)
        else:
            full[name] = value
    done = subprocess.run([sys.executable, "-c", code], env=full, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace")


class ScratchDir:
    def __enter__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="norb-py-")
        return self._dir.name

    def __exit__(self, *exc):
        self._dir.cleanup()
        return False
