"""atspi_events.py PID: prints, one a line and as they come, the focus events that the
application of process PID sends over AT-SPI: "focused NAME" for each object that says it took
the focus (object:state-changed:focused with detail 1). Runs until it is ended."""

import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

pid = int(sys.argv[1])


def on_event(event):
    try:
        if event.detail1 == 1 and event.source.get_process_id() == pid:
            print("focused " + (event.source.get_name() or ""), flush=True)
    except gi.repository.GLib.Error:
        pass


listener = Atspi.EventListener.new(on_event)
listener.register("object:state-changed:focused")
print("listening", flush=True)
Atspi.event_main()
