"""Starts the command line of each launcher file (menu entry, Dolphin's service menu, Nemo's actions) as
its launcher would, and checks that cgi-lf runs in the folder given, with no arguments.

Usage: actions.py DIST_DIR. The menu entry and the service menu go through GLib's own desktop-entry
launcher, which follows the same Exec rules as KIO; Nemo's actions through Nemo's expansion (the
path quoted by Quote=double, its specials escaped) and GLib's command-line parser, which Nemo uses.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("GLib", "2.0")
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

DIST = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

# Folder names a user may really have, each a way to break a command line that is not quoted right.
FOLDER_NAMES = [
    "scripts",
    "cgi bin",
    "Bob's scripts",
    'the "old" site',
    "$HOME",
    "`id`",
    "$(id)",
    "back\\slash",
    "back\\\\two",
    "100%",
    "%f %F %P",
    "-C",
    "--help",
    "Скрипты",
    "new\nline",
    "tab\there",
    "semi;colon & pipe|",
    "glob*?[a]",
    "~",
    "  spaces  ",
]

# The program's stand-in: writes where it runs and what it was given.
PROBE = """#!/usr/bin/python3
import json, os, sys
with open(os.environ["CGI_LF_PROBE"], "w") as f:
    json.dump({"cwd": os.getcwd(), "args": sys.argv[1:]}, f)
"""


def string_or_none(key_file, group, key):
    try:
        return key_file.get_string(group, key)
    except GLib.Error:
        return None


def read_key_file(path):
    key_file = GLib.KeyFile()
    key_file.load_from_file(path, GLib.KeyFileFlags.NONE)
    return key_file


class LauncherFiles(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cgi-lf-actions-")
        bin_dir = os.path.join(self.tmp, "bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "cgi-lf"), "w") as f:
            f.write(PROBE)
        os.chmod(os.path.join(bin_dir, "cgi-lf"), 0o755)
        self.saved_env = dict(os.environ)
        os.environ["PATH"] = bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        self.probe = os.path.join(self.tmp, "probe.json")
        os.environ["CGI_LF_PROBE"] = self.probe
        self.root = os.path.join(self.tmp, "folders")
        os.mkdir(self.root)

    def tearDown(self):
        os.environ.clear()
        os.environ.update(self.saved_env)
        shutil.rmtree(self.tmp)

    def folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def started(self):
        """What the stand-in wrote, waiting for it a few seconds (launchers spawn and return)."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.path.exists(self.probe):
                try:
                    with open(self.probe) as f:
                        run = json.load(f)
                except json.JSONDecodeError:
                    run = None  # caught half-written
                if run is not None:
                    os.unlink(self.probe)
                    return run
            time.sleep(0.02)
        self.fail("cgi-lf was not started")

    def assertStartedIn(self, folder):
        run = self.started()
        self.assertEqual(run["cwd"], os.path.realpath(folder))
        self.assertEqual(run["args"], [], "the program takes no arguments")

    def launch_desktop_exec(self, exec_value, files):
        """Launches an Exec value (raw, as in the file) through GLib's desktop-entry launcher."""
        entry = os.path.join(self.tmp, "probe.desktop")
        key_file = GLib.KeyFile()
        key_file.set_string("Desktop Entry", "Type", "Application")
        key_file.set_string("Desktop Entry", "Name", "probe")
        key_file.set_value("Desktop Entry", "Exec", exec_value)
        key_file.save_to_file(entry)
        app = Gio.DesktopAppInfo.new_from_filename(entry)
        self.assertIsNotNone(app, "GLib cannot load an entry with Exec=" + exec_value)
        app.launch([Gio.File.new_for_path(f) for f in files], None)

    def launch_nemo_action(self, action_path, selection, shown_folder):
        """Runs a Nemo action the way Nemo does: tokens expanded, the result parsed and spawned."""
        key_file = read_key_file(action_path)
        group = "Nemo Action"
        self.assertEqual(string_or_none(key_file, group, "Quote"), "double", "this test models Nemo's Quote=double expansion")

        def quoted(path):
            # Inside double quotes these four keep a special meaning; Nemo escapes them.
            escaped = "".join("\\" + c if c in '\\"$`' else c for c in path)
            return '"' + escaped + '"'

        command = key_file.get_string(group, "Exec")
        expanded, i = "", 0
        while i < len(command):
            token = command[i : i + 2]
            if token == "%F":
                # With nothing selected, Nemo puts the folder shown in the selection's place.
                expanded += " ".join(quoted(p) for p in selection) if selection else quoted(shown_folder)
                i += 2
            elif token == "%P":
                expanded += quoted(shown_folder)
                i += 2
            elif token == "%%":
                expanded += "%"
                i += 2
            else:
                expanded += command[i]
                i += 1
        ok, argv = GLib.shell_parse_argv(expanded)
        self.assertTrue(ok)
        # What g_spawn_command_line_async does with argv: run it, the program looked up in PATH.
        subprocess.run(argv, check=True)

    def test_menu_entry_starts_the_program_in_the_home_folder(self):
        # Launched from another folder, as Dolphin's launcher runs in /, and with a home whose
        # name a command line could break on.
        home = self.folder("home of a user's $HOME")
        os.environ["HOME"] = home
        os.chdir(self.folder("elsewhere"))
        try:
            app = Gio.DesktopAppInfo.new_from_filename(os.path.join(DIST, "cgi-lf.desktop"))
            self.assertIsNotNone(app)
            app.launch([], None)
            self.assertStartedIn(home)
        finally:
            os.chdir("/")

    def test_dolphin_service_menu_starts_the_program_in_the_folder(self):
        menu = read_key_file(os.path.join(DIST, "cgi-lf-here.desktop"))
        actions = menu.get_string_list("Desktop Entry", "Actions")
        self.assertEqual(len(actions), 1)
        exec_value = menu.get_value("Desktop Action " + actions[0], "Exec")
        os.chdir("/")
        for name in FOLDER_NAMES:
            with self.subTest(folder=name):
                folder = self.folder(name)
                self.launch_desktop_exec(exec_value, [folder])
                self.assertStartedIn(folder)

    def test_nemo_action_on_the_folder_shown(self):
        action = os.path.join(DIST, "cgi-lf-here.nemo_action")
        os.chdir("/")
        for name in FOLDER_NAMES:
            with self.subTest(folder=name):
                folder = self.folder(name)
                self.launch_nemo_action(action, [], folder)
                self.assertStartedIn(folder)

    def test_nemo_action_on_a_selected_folder(self):
        action = os.path.join(DIST, "cgi-lf-folder.nemo_action")
        os.chdir("/")
        for name in FOLDER_NAMES:
            with self.subTest(folder=name):
                folder = self.folder(name)
                # Nemo is showing the folder above the one selected.
                self.launch_nemo_action(action, [folder], self.root)
                self.assertStartedIn(folder)


if __name__ == "__main__":
    if DIST is None:
        sys.exit("usage: actions.py DIST_DIR")
    unittest.main(verbosity=2)
