#!/usr/bin/python3
# Prints the AT-SPI events a screen reader acts on, one a line:
# TYPE|ROLE|NAME|DETAIL1. "ready" once it listens. Ends with its input.
import sys
import threading

import pyatspi

KINDS = [
    "object:state-changed:showing",
    "object:state-changed:focused",
    "object:text-changed:insert",
    "object:text-caret-moved",
]


def report(event):
    try:
        role = event.source.getRoleName()
        name = event.source.name
    except Exception:
        role, name = "?", "?"
    name = (name or "").replace("\n", "\\n")
    print(f"{event.type}|{role}|{name}|{event.detail1}", flush=True)


def main():
    for kind in KINDS:
        pyatspi.Registry.registerEventListener(report, kind)
    # The caller closes our input when it is done.
    threading.Thread(target=lambda: (sys.stdin.read(), pyatspi.Registry.stop()), daemon=True).start()
    print("ready", flush=True)
    pyatspi.Registry.start()


main()
