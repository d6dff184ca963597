"""tst_orca.py CGI_LF SLOW_WRITES: the window as a screen reader user meets it. Runs Orca in a private
session (session.py), starts CGI_LF in a folder of scripts, drives it with xdotool and checks
what Orca said: the script that Enter converts at start and whenever the list gets the focus,
each newly current script on the arrow keys, "ГОТОВО!" after a conversion by Enter in the list
and by Space on the button, a failure's message read out, the list after scripts are made
and removed in its folder, and a long conversion (1 GiB): its start, its end, and a cancel.
SLOW_WRITES is the library of tests/support/StopAtWrite.cpp, preloaded so that each write of a
conversion takes 1 ms more: the long conversion lasts for seconds however fast the machine is.
It also checks the objects a
screen reader sees (atspi_tree.py): the window a frame named by its title, the list named after
its header, its hidden row headers nameless. Prints what Orca said in each case."""

import os
import re
import signal
import subprocess
import sys
import time

from session import Session, SessionError, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Убрать chr(13) из CGI"
DONE = "ГОТОВО!"
WAIT = 10  # seconds for Orca to say what is awaited

failures = []


def fail(what):
    print("FAIL: " + what, flush=True)
    failures.append(what)


class Driver:
    def __init__(self, session, program, slow_writes, folder):
        self.s = session
        # A sanitized program wants its run-time library first; the preloaded one only wraps
        # write.
        asan = ":".join(o for o in (session.env.get("ASAN_OPTIONS", ""),
                                    "verify_asan_link_order=0") if o)
        env = dict(session.env, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", LD_PRELOAD=slow_writes,
                   CGI_LF_WRITE_DELAY_US="1000", ASAN_OPTIONS=asan)
        self.mark = session.mark()
        self.app = session.spawn("cgi-lf", [program], env=env, cwd=folder)
        self.wid = wait_for("the main window", lambda: self.window(TITLE), WAIT)
        # The focus events themselves, as any screen reader gets them: Orca looks past one
        # that names the wrong cell, others need not.
        self.events = session.spawn("atspi-events", ["/usr/bin/python3",
                                                     os.path.join(HERE, "atspi_events.py"),
                                                     str(self.app.pid)])
        wait_for("the AT-SPI event listener", lambda: "listening" in self.focus_events(), WAIT)
        self.events_mark = 0
        self.focus(self.wid)

    def xdotool(self, *args):
        out = subprocess.run(["xdotool", *args], env=self.s.env, capture_output=True,
                             text=True, timeout=WAIT)
        return out.stdout.split() if out.returncode == 0 else []

    def window(self, title):
        """The program's visible window of that title, if there is one."""
        for wid in self.xdotool("search", "--onlyvisible", "--pid", str(self.app.pid)):
            out = subprocess.run(["xdotool", "getwindowname", wid], env=self.s.env,
                                 capture_output=True, text=True, timeout=WAIT)
            if out.stdout.rstrip("\n") == title:
                return wid
        return None

    def focus(self, wid):
        # No window manager runs here: the focus is given directly, once the window is viewable.
        def focused():
            self.xdotool("windowfocus", "--sync", wid)
            return self.xdotool("getwindowfocus") == [wid]
        wait_for("the focus on window %s" % wid, focused, WAIT)

    def focus_events(self):
        return self.s.read("atspi-events.log")

    def focused(self, name, label):
        """Checks that the last object to take the focus since the last key is name."""
        events = self.focus_events()[self.events_mark:].split("\n")
        said = [e[len("focused "):] for e in events if e.startswith("focused ")]
        if not said or said[-1] != name:
            fail("%s: the focus events name %s, not %s last" % (label, said, name))

    def key(self, name):
        self.events_mark = len(self.focus_events())
        self.mark = self.s.mark()
        self.xdotool("key", name)

    def heard(self, pattern, label, wait=WAIT):
        """Waits for an utterance since the last key that matches pattern; prints what Orca
        said meanwhile, and fails the case when nothing matches in time."""
        regex = re.compile(pattern)
        try:
            wait_for(label, lambda: any(regex.search(u) for u in self.s.spoken(self.mark)), wait)
            # What Orca says next in the same breath belongs to this case too.
            time.sleep(0.5)
            ok = True
        except SessionError:
            ok = False
        said = [u for u in self.s.spoken(self.mark) if not u.endswith(" ")]  # not key echo
        print("%-44s Orca: %s" % (label, " | ".join("'%s'" % u for u in said) or "(nothing)"),
              flush=True)
        if not ok:
            fail("%s: Orca did not say /%s/" % (label, pattern))
        self.last, self.mark = self.mark, self.s.mark()
        return ok

    def tree(self):
        out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "atspi_tree.py"),
                              str(self.app.pid)], env=self.s.env, capture_output=True,
                             text=True, timeout=30)
        return out.stdout


def content(path):
    with open(path, "rb") as f:
        return f.read()


def wait_content(path, want):
    try:
        wait_for("%s to hold %r" % (path, want), lambda: content(path) == want, WAIT)
        return True
    except SessionError:
        fail("%s holds %r, not %r" % (os.path.basename(path), content(path), want))
        return False


BIG_BLOCKS = 1024  # of 1 MiB: 1 GiB, a few seconds of work
BIG_BLOCK = b"".join((b"print 'line %05d';" % i).ljust(30) + b"\r\n" for i in range(1 << 15))
assert len(BIG_BLOCK) == 1 << 20


def write_big(path):
    with open(path, "wb") as f:
        for _ in range(BIG_BLOCKS):
            f.write(BIG_BLOCK)


def unchanged_big(path):
    with open(path, "rb") as f:
        return all(f.read(len(BIG_BLOCK)) == BIG_BLOCK for _ in range(BIG_BLOCKS)) and not f.read(1)


def check_tree(tree):
    print("The window to AT-SPI:\n" + tree, flush=True)
    lines = tree.splitlines()
    if len(lines) < 2 or not re.match(r"  frame '%s' " % re.escape(TITLE), lines[1]):
        fail("the window is not a frame named %r" % TITLE)
    if not any(re.match(r"    table 'Имя файла' ", line) for line in lines):
        fail("the list is no table named 'Имя файла'")
    # Qt counts a hidden row header for each row: it must have nothing to read out.
    if any(re.match(r"\s*table row header (?!'' )", line) or
           ("row header" in line and " showing" in line) for line in lines):
        fail("a row header with a name, or shown, is in the tree")


def stop_on_signal(signum, frame):
    raise SessionError("stopped by signal %d" % signum)


def run(program, slow_writes):
    # ctest's timeout, ^C or a hung step: the session is cleaned up in every case.
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM):
        signal.signal(signum, stop_on_signal)
    signal.alarm(240)
    session = Session()
    try:
        session.start()
        folder = os.path.join(session.tmp, "scripts")
        os.mkdir(folder)
        for name in ("a.cgi", "b.cgi", "c.cgi"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"x\r\ny\r\n")
        # Saved on Windows for Windows: its interpreter line and no execute bit, both noted.
        with open(os.path.join(folder, "b.cgi"), "wb") as f:
            f.write(b"#!C:\\Perl\\bin\\perl.exe\r\ny\r\n")
        os.chmod(os.path.join(folder, "b.cgi"), 0o644)
        # Refused with a message: no write bit is read-only, even for root.
        os.chmod(os.path.join(folder, "c.cgi"), 0o444)
        # Long work: one converted, one cancelled.
        for name in ("y.cgi", "z.cgi"):
            write_big(os.path.join(folder, name))

        d = Driver(session, program, slow_writes, folder)
        d.heard(r"\ba\.cgi\b", "At start")
        d.focused("a.cgi", "At start")
        check_tree(d.tree())

        d.key("Down")
        d.heard(r"\bb\.cgi\b", "Down")
        d.focused("b.cgi", "Down")
        d.key("Down")
        d.heard(r"\bc\.cgi\b", "Down")
        d.focused("c.cgi", "Down")
        d.key("Up")
        d.heard(r"\bb\.cgi\b", "Up")
        d.focused("b.cgi", "Up")
        # Orca's where-am-I (the keypad's Enter, which Orca keeps): the cell, its column's
        # header and its place, and no row header (the rows have none on the screen).
        d.key("KP_Enter")
        if d.heard(r"row 2 of 5", "Where am I"):
            numbers = [u for u in session.spoken(d.last) if re.fullmatch(r"\d+\.?", u)]
            if numbers:
                fail("where-am-I read hidden row headers: %s" % numbers)

        d.key("Return")
        # "ГОТОВО!", then the notes on what else keeps b.cgi from running.
        notes = (r"«b\.cgi»: строка #! указывает на «C:\\Perl\\bin\\perl\.exe» — на этом сервере "
                 r"такой программы нет; укажите путь вроде /usr/bin/perl\.",
                 r"У файла «b\.cgi» нет права на выполнение: веб-сервер его не запустит "
                 r"\(chmod \+x\)\.")
        if d.heard(notes[1], "Enter in the list (b.cgi converted, noted)"):
            said = "\n".join(session.spoken(d.last))
            if not re.search(re.escape(DONE) + r".*" + notes[0] + r".*" + notes[1], said, re.S):
                fail("not heard in order: ГОТОВО!, the interpreter line's note, the mode's note")
        wait_content(os.path.join(folder, "b.cgi"), b"#!C:\\Perl\\bin\\perl.exe\ny\n")
        d.key("Return")
        d.heard("notification " + re.escape(TITLE), "Enter again (the button ready)")

        d.key("Tab")
        d.heard(r"push button", "Tab to the button")
        d.key("shift+Tab")
        d.heard(r"\bb\.cgi\b", "Shift+Tab back to the list")
        d.focused("b.cgi", "Shift+Tab back to the list")
        d.key("Up")
        d.heard(r"\ba\.cgi\b", "Up")
        d.focused("a.cgi", "Up")
        d.key("Tab")
        d.heard(r"push button", "Tab to the button")
        d.key("space")
        d.heard(DONE, "Space on the button (a.cgi converted)")
        wait_content(os.path.join(folder, "a.cgi"), b"x\ny\n")
        d.key("space")
        d.heard("notification " + re.escape(TITLE), "Space again (the button ready)")

        d.key("shift+Tab")
        d.heard(r"\ba\.cgi\b", "Shift+Tab back to the list")
        d.key("Down")
        d.heard(r"\bb\.cgi\b", "Down")
        d.key("Down")
        d.heard(r"\bc\.cgi\b", "Down")
        d.key("Return")
        d.heard(r"c\.cgi.*только для чтения", "Enter on the read-only c.cgi")
        wait_content(os.path.join(folder, "c.cgi"), b"x\r\ny\r\n")
        box = d.window("cgi-lf")
        if box is None:
            fail("no message box titled cgi-lf")
        else:
            d.key("Return")
            # The box gone, the main window takes the focus back (no window manager here
            # to give it).
            try:
                wait_for("the message box to close", lambda: d.window("cgi-lf") is None, WAIT)
                d.focus(d.wid)
            except SessionError as e:
                fail(str(e))
            d.heard(r"\bc\.cgi\b", "The message box closed")

        # The list follows its folder, and says so: a script made meanwhile is the next row
        # down, and one removed is gone from the top.
        d.mark = session.mark()
        with open(os.path.join(folder, "d.cgi"), "wb") as f:
            f.write(b"x\r\n")
        os.unlink(os.path.join(folder, "a.cgi"))
        d.heard(r"Список обновлён\. Сценариев: 5\. Выбран: c\.cgi\.", "d.cgi made, a.cgi removed")
        d.key("Down")
        d.heard(r"\bd\.cgi\b", "Down to d.cgi, made meanwhile")
        d.focused("d.cgi", "Down to d.cgi, made meanwhile")
        d.key("Home")
        d.heard(r"\bb\.cgi\b", "Home to b.cgi, a.cgi gone")
        d.focused("b.cgi", "Home to b.cgi, a.cgi gone")
        d.key("F5")
        d.heard(r"Список обновлён\. Сценариев: 5\. Выбран: b\.cgi\.", "F5")

        d.key("End")
        d.heard(r"\bz\.cgi\b", "End")
        d.key("Return")
        # The size, or, on a machine so loaded that the progress shows before the script's
        # size is known, the name alone.
        d.heard(r"Преобразование «z\.cgi»(…|: [0-9, \xa0]+ МБ из 1\xa0024,0 МБ)",
                "Enter on z.cgi (1 GiB): the start")
        # Heard in the same breath when the work was quick.
        if not any(DONE in u for u in session.spoken(d.last)):
            d.heard(DONE, "The long conversion's end", 120)
        if os.path.getsize(os.path.join(folder, "z.cgi")) != BIG_BLOCKS * (len(BIG_BLOCK) - (1 << 15)):
            fail("z.cgi was not converted")
        d.key("Return")
        d.heard("notification " + re.escape(TITLE), "Enter again (the button ready)")

        d.key("Up")
        d.heard(r"\by\.cgi\b", "Up")
        d.key("Return")
        d.heard(r"Преобразование «y\.cgi»", "Enter on y.cgi (1 GiB): the start")
        progress = d.window("cgi-lf")
        if progress is None:
            fail("no progress window titled cgi-lf")
        else:
            d.focus(progress)
            d.key("Escape")
            d.heard(r"Преобразование отменено\. Файл «y\.cgi» не изменён\.", "Escape: the cancel")
            box = d.window("cgi-lf")
            if box is not None:
                d.focus(box)
                d.key("Return")
            try:
                wait_for("the message box to close", lambda: d.window("cgi-lf") is None, WAIT)
                d.focus(d.wid)
            except SessionError as e:
                fail(str(e))
        if not unchanged_big(os.path.join(folder, "y.cgi")):
            fail("y.cgi changed, though its conversion was cancelled")
        if sorted(os.listdir(folder)) != ["b.cgi", "c.cgi", "d.cgi", "y.cgi", "z.cgi"]:
            fail("left in the folder: %s" % sorted(os.listdir(folder)))
    except SessionError as e:
        fail(str(e))
    finally:
        if failures:
            for name in ("cgi-lf", "orca", "speechd", "atspi"):
                text = session.read(name + ".log")
                if text:
                    print("---- %s.log (end)\n%s" % (name, text[-3000:]))
        session.cleanup()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("All checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))
