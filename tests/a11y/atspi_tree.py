"""atspi_tree.py PID: prints the AT-SPI tree of the application of process PID, one object a
line, indented by depth: its role, its name in quotes, its states and, for the focused object,
a star. Reads the bus of AT_SPI_BUS_ADDRESS (or the session's)."""

import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def dump(obj, depth, out):
    try:
        role = obj.get_role_name()
        name = obj.get_name() or ""
        states = obj.get_state_set()
        focused = states.contains(Atspi.StateType.FOCUSED)
        state_names = sorted(Atspi.StateType(s).value_nick for s in states.get_states())
        count = obj.get_child_count()
    except gi.repository.GLib.Error as e:
        out.append("  " * depth + "<gone: %s>" % e.message)
        return
    out.append("%s%s '%s' [%s]%s" % ("  " * depth, role, name, " ".join(state_names),
                                      " *" if focused else ""))
    if depth > 6 or count > 50:
        return
    for i in range(count):
        child = obj.get_child_at_index(i)
        if child is not None:
            dump(child, depth + 1, out)


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            dump(app, 0, out)
    print("\n".join(out))
    return 0 if out else 1


if __name__ == "__main__":
    sys.exit(main())
