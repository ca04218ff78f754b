#!/usr/bin/python3
"""Reads an application's open menu over AT-SPI, as a screen reader does.

  atspi_menu.py APP dump          prints the open menu as JSON: each entry with
                                  its role, name, states, index in its parent
                                  and its children (role, name, actions)
  atspi_menu.py APP press NAME    performs the first action of the first
                                  object in the open menu named NAME
  atspi_menu.py APP speak         prints the menu as a screen reader would
                                  read it, one object a line

APP is the application's accessible name. The script presses Down (xdotool)
until an entry of the open menu takes the focus, so the first entry the
keyboard reaches is highlighted afterwards.

Exits 77 when AT-SPI cannot be used here (no pyatspi, no accessibility bus),
1 when the application or its open menu does not show within the time.
"""

import json
import subprocess
import sys

try:
    import pyatspi
except ImportError:
    print("pyatspi is not installed (Debian: python3-pyatspi)", file=sys.stderr)
    sys.exit(77)

STATES = {
    "focusable": pyatspi.STATE_FOCUSABLE,
    "focused": pyatspi.STATE_FOCUSED,
    "checkable": pyatspi.STATE_CHECKABLE,
    "checked": pyatspi.STATE_CHECKED,
    "enabled": pyatspi.STATE_ENABLED,
    "sensitive": pyatspi.STATE_SENSITIVE,
    "busy": pyatspi.STATE_BUSY,
    "showing": pyatspi.STATE_SHOWING,
    "read-only": pyatspi.STATE_READ_ONLY,
}


def states(obj):
    s = obj.getState()
    return sorted(name for name, state in STATES.items() if s.contains(state))


def actions(obj):
    try:
        action = obj.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def describe(obj, depth):
    entry = {
        "role": obj.getRoleName(),
        "name": obj.name,
        "description": obj.description,
        "states": states(obj),
        "index": obj.getIndexInParent(),
        "actions": actions(obj),
    }
    if depth > 0:
        entry["children"] = [describe(obj.getChildAtIndex(i), depth - 1)
                             for i in range(obj.childCount)]
    return entry


def open_menu(app_name, seconds):
    """The open menu, met as a screen reader meets it: Qt lists no popup
    among an application's windows, so the menu is found from the entry
    that takes the focus when the keyboard moves into it (xdotool's Down)."""
    from gi.repository import GLib

    found = []

    def focused(event):
        source = event.source
        if not event.detail1 or source is None:
            return
        try:
            if source.getApplication().name != app_name:
                return
            parent = source.parent
            # Qt's menus are popup menus, GTK's menus.
            while parent is not None and parent.getRole() not in (pyatspi.ROLE_POPUP_MENU,
                                                                  pyatspi.ROLE_MENU):
                parent = parent.parent
        except Exception:
            return
        if parent is not None and not found:
            found.append(parent)
            pyatspi.Registry.stop()

    tries = [0]

    def nudge():
        # An application that joined the bus after the listener was
        # registered never heard of it: register again now and then.
        tries[0] += 1
        if tries[0] % 6 == 0:
            pyatspi.Registry.deregisterEventListener(focused, "object:state-changed:focused")
            pyatspi.Registry.registerEventListener(focused, "object:state-changed:focused")
        subprocess.run(["xdotool", "key", "Down"], check=False)
        return not found

    def give_up():
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(focused, "object:state-changed:focused")
    GLib.timeout_add(500, nudge)
    GLib.timeout_add(int(seconds * 1000), give_up)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(focused, "object:state-changed:focused")
    return found[0] if found else None


def find(obj, name):
    if obj.name == name and actions(obj):
        return obj
    for i in range(obj.childCount):
        found = find(obj.getChildAtIndex(i), name)
        if found is not None:
            return found
    return None


def speak(menu):
    # What a screen reader says for each object: name, role, states that
    # change its meaning.
    lines = []

    def say(obj, indent):
        words = [obj.name, obj.getRoleName()]
        s = obj.getState()
        if s.contains(pyatspi.STATE_CHECKABLE):
            words.append("checked" if s.contains(pyatspi.STATE_CHECKED) else "not checked")
        if not s.contains(pyatspi.STATE_SENSITIVE) and obj.getRole() != pyatspi.ROLE_LABEL:
            words.append("unavailable")
        if obj.description:
            words.append(obj.description)
        lines.append("  " * indent + ". ".join(w for w in words if w))
        for i in range(obj.childCount):
            child = obj.getChildAtIndex(i)
            if child.getRole() != pyatspi.ROLE_POPUP_MENU:
                say(child, indent + 1)

    for i in range(menu.childCount):
        say(menu.getChildAtIndex(i), 0)
    return "\n".join(lines)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    app_name, command = sys.argv[1], sys.argv[2]
    menu = open_menu(app_name, 20)
    if menu is None:
        print("no open menu of " + app_name + " over AT-SPI", file=sys.stderr)
        return 1
    if command == "dump":
        print(json.dumps(describe(menu, 3), indent=1))
        return 0
    if command == "speak":
        print(speak(menu))
        return 0
    if command == "press" and len(sys.argv) == 4:
        target = find(menu, sys.argv[3])
        if target is None:
            print("nothing named " + sys.argv[3] + " with an action", file=sys.stderr)
            return 1
        target.queryAction().doAction(0)
        print("pressed")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
