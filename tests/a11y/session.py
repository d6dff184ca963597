"""A private desktop session for a screen reader: an X server, a D-Bus session bus, the AT-SPI
bus, speech-dispatcher with its dummy output (nothing is spoken) and Orca with a debug log.
Nothing is shared with the machine's own session: every socket and folder is in a temporary
folder, the display is one that Xvfb found free. Every wait is bounded, and stop() ends every
process the session started, with whatever those processes started in turn."""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time


class SessionError(Exception):
    pass


_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def wait_for(what, predicate, timeout):
    """Polls predicate until it returns something true, at most timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise SessionError("timed out after %g s waiting for %s" % (timeout, what))
        time.sleep(0.05)


class Session:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="cgi-lf-a11y.")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("DBUS_", "AT_SPI", "SPEECHD", "XDG_", "QT_", "WAYLAND"))}
        self.procs = []  # (name, Popen), each the leader of its own process group
        self.orca_log = os.path.join(self.tmp, "orca-debug.out")
        self._log_offset = 0

    # ---- processes

    def spawn(self, name, argv, **kw):
        log = open(os.path.join(self.tmp, name + ".log"), "ab")
        # Each in a process group of its own, which stop() ends with whatever the process
        # started; and each killed by the kernel should this script die without its cleanup.
        proc = subprocess.Popen(argv, env=kw.pop("env", self.env), stdin=subprocess.DEVNULL,
                                stdout=kw.pop("stdout", log), stderr=log,
                                start_new_session=True, preexec_fn=_die_with_parent, **kw)
        self.procs.append((name, proc))
        return proc

    def alive(self, proc):
        return proc.poll() is None

    def stop(self):
        # The last started first: the program before Orca, Orca before its buses.
        for name, proc in reversed(self.procs):
            for sig, grace in ((signal.SIGTERM, 3), (signal.SIGKILL, 3)):
                try:
                    os.killpg(proc.pid, sig)
                except ProcessLookupError:
                    pass
                try:
                    proc.wait(grace)
                    break
                except subprocess.TimeoutExpired:
                    continue
            # What the process started in its group (D-Bus-activated services, speech
            # modules) goes with it.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.procs = []

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- the session

    def start(self):
        self._start_x()
        self._start_dbus()
        self._start_atspi()
        self._start_speech()
        self._start_orca()

    def _start_x(self):
        r, w = os.pipe()
        self.spawn("xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                            "-nolisten", "tcp"], pass_fds=(w,))
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()  # Xvfb writes it once it listens
        if not number:
            raise SessionError("Xvfb did not start: " + self.read("xvfb.log"))
        self.env["DISPLAY"] = ":" + number
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime
        for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/.config"),
                         ("XDG_DATA_HOME", "home/.local/share"),
                         ("XDG_CACHE_HOME", "home/.cache")):
            path = os.path.join(self.tmp, sub)
            os.makedirs(path, exist_ok=True)
            self.env[var] = path
        # Orca's own words (role names, "row 2 of 3") in English, whatever the machine's locale.
        self.env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("LANGUAGE", None)
        # No dconf: settings live and die with this session.
        self.env["GSETTINGS_BACKEND"] = "memory"
        self.env["NO_AT_BRIDGE"] = "0"

    def _start_dbus(self):
        r, w = os.pipe()
        self.spawn("dbus-session", ["dbus-daemon", "--session", "--nofork",
                                    "--print-address=%d" % w], pass_fds=(w,))
        os.close(w)
        with os.fdopen(r) as f:
            address = f.readline().strip()
        if not address:
            raise SessionError("dbus-daemon did not start: " + self.read("dbus-session.log"))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_atspi(self):
        self.spawn("atspi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately",
                             "--a11y=1", "--screen-reader=1"])
        # The launcher owns org.a11y.Bus on the session bus once its own bus runs. Asked
        # before, the session bus would start a second launcher of its own.
        def owned():
            out = self.dbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus")
            return out == "boolean true"
        wait_for("the AT-SPI bus launcher", owned, 15)
        # Found through the session bus by everyone, and not set as AT_SPI_BUS_ADDRESS: given
        # that, Qt 6.4 connects to the bus but never registers its application there.
        self.atspi_address = self.dbus_call("org.a11y.Bus", "/org/a11y/bus",
                                            "org.a11y.Bus.GetAddress")

    def dbus_call(self, dest, path, method, *args):
        out = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                              "--dest=" + dest, path, method, *args],
                             env=self.env, capture_output=True, text=True, timeout=10)
        return out.stdout.strip() if out.returncode == 0 else None

    def _start_speech(self):
        conf = os.path.join(self.tmp, "speechd")
        os.makedirs(os.path.join(conf, "modules"))
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            # libao's null driver (chosen in HOME's .libao) takes the sound, if any comes.
            f.write('AddModule "dummy" "sd_dummy" ""\nDefaultModule dummy\n'
                    'AudioOutputMethod "libao"\nLogLevel 3\n')
        with open(os.path.join(self.env["HOME"], ".libao"), "w") as f:
            f.write("default_driver=null\n")
        sock = os.path.join(self.tmp, "speechd.sock")
        os.makedirs(os.path.join(self.tmp, "speechd-log"))
        self.spawn("speechd", ["speech-dispatcher", "--run-single", "--timeout", "0",
                               "--communication-method", "unix_socket",
                               "--socket-path", sock, "--config-dir", conf,
                               "--log-dir", os.path.join(self.tmp, "speechd-log"),
                               "--pid-file", os.path.join(self.tmp, "speechd.pid")])
        wait_for("speech-dispatcher's socket", lambda: os.path.exists(sock), 15)
        self.env["SPEECHD_ADDRESS"] = "unix_socket:" + sock

    def _start_orca(self):
        prefs = os.path.join(self.env["XDG_DATA_HOME"], "orca")
        os.makedirs(prefs, exist_ok=True)
        here = os.path.dirname(os.path.abspath(__file__))
        self.spawn("orca", ["/usr/bin/python3", os.path.join(here, "run_orca.py"), prefs, self.orca_log])
        wait_for("Orca to start", lambda: "SPEECH OUTPUT: 'Screen reader on.'" in self.read_log()
                 or "ORCA: ATSPI registry initialized." in self.read_log()
                 and "SPEECH OUTPUT" in self.read_log(), 30)

    # ---- reading

    def read(self, name):
        try:
            with open(os.path.join(self.tmp, name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def read_log(self):
        try:
            with open(self.orca_log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def spoken(self, since=0):
        """The utterances of Orca's log from offset since on, in order."""
        return re.findall(r"SPEECH OUTPUT: '(.*?)'", self.read_log()[since:])

    def mark(self):
        return len(self.read_log())
