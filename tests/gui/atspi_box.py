#!/usr/bin/python3
"""Reads a message box of a running program over AT-SPI, as a screen reader
does, and checks that its message is spoken word for word.

  atspi_box.py ready
      Starts the registry of the accessibility bus (a program registers
      with it when it starts) and returns.
  atspi_box.py check APP TITLE TEXT
      Waits up to 20 s for an alert named TITLE, shown by the application
      named APP, that carries TEXT exactly, as the name of a label in view
      or as the alert's description. Prints what the alert carries and
      exits 1 if TEXT is not among it.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def showing(accessible):
    return accessible.get_state_set().contains(Atspi.StateType.SHOWING)


def descendants(accessible):
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            yield child
            yield from descendants(child)


def find_alert(app_name, title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != app_name:
            continue
        for accessible in descendants(app):
            if (accessible.get_role() == Atspi.Role.ALERT and accessible.get_name() == title
                    and showing(accessible)):
                return accessible
    return None


def spoken(alert):
    """What a screen reader reads of the alert besides its title: the
    labels in view, and the description."""
    texts = [("label", child.get_name()) for child in descendants(alert)
             if child.get_role() == Atspi.Role.LABEL and showing(child)]
    if alert.get_description():
        texts.append(("description", alert.get_description()))
    return texts


def check(app_name, title, text):
    alert = None
    for _ in range(200):
        try:
            alert = find_alert(app_name, title)
        except gi.repository.GLib.Error:
            alert = None
        if alert is not None:
            break
        time.sleep(0.1)
    if alert is None:
        print(f"no alert named {title!r} in {app_name}", file=sys.stderr)
        return 1
    texts = spoken(alert)
    if any(found == text for _, found in texts):
        return 0
    print(f"alert {title!r} does not carry {text!r}; it carries {texts!r}", file=sys.stderr)
    return 1


def main(argv):
    if argv[1:2] == ["ready"]:
        Atspi.get_desktop(0).get_child_count()
        return 0
    if argv[1:2] == ["check"] and len(argv) == 5:
        return check(argv[2], argv[3], argv[4])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
