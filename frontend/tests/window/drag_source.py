"""A small toolkit window that offers files as a file manager does, dragged or copied: the
window tests start it beside the program's window and drag from it with the real mouse, or
paste what it copied with the real keys.

    drag_source.py X Y FILE...
    drag_source.py --copy FILE...

The first stands at (X, Y) on the screen and offers FILEs as a "text/uri-list". It prints
"ready X Y" (the screen point to press on) once it is shown, and "ended" after each drag it
started. The second owns the clipboard with FILEs as a file manager's copy offers them
("x-special/gnome-copied-files", "text/uri-list" and their paths as text), prints "ready" and
serves them until another program takes the clipboard; then it prints "lost" and ends."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def copy(paths):
    uris = [GLib.filename_to_uri(path, None) for path in paths]
    offered = {
        "x-special/gnome-copied-files": ("copy\n" + "\n".join(uris)).encode(),
        "text/uri-list": "".join(uri + "\r\n" for uri in uris).encode(),
        "text/plain": "\n".join(paths).encode(),
        "UTF8_STRING": "\n".join(paths).encode(),
    }
    window = Gtk.Window(title="copied files")
    window.realize()
    clipboard = Gdk.Atom.intern("CLIPBOARD", False)
    for i, target in enumerate(offered):
        Gtk.selection_add_target(window, clipboard, Gdk.Atom.intern(target, False), i)

    def get(_widget, data, _info, _time):
        target = data.get_target().name()
        if target in offered:
            data.set(data.get_target(), 8, offered[target])

    def lost(*_):
        print("lost", flush=True)
        Gtk.main_quit()
        return True

    window.connect("selection-get", get)
    window.connect("selection-clear-event", lost)
    if not Gtk.selection_owner_set(window, clipboard, Gdk.CURRENT_TIME):
        raise SystemExit("the clipboard could not be taken")
    print("ready", flush=True)
    Gtk.main()


def main():
    if sys.argv[1] == "--copy":
        copy(sys.argv[2:])
        return
    x, y = int(sys.argv[1]), int(sys.argv[2])
    uris = [GLib.filename_to_uri(path, None) for path in sys.argv[3:]]
    window = Gtk.Window(title="drag source")
    window.set_default_size(120, 60)
    window.set_decorated(False)
    window.move(x, y)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="files"))
    window.add(area)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    targets = Gtk.TargetList.new([])
    targets.add_uri_targets(0)
    area.drag_source_set_target_list(targets)
    area.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
    area.connect("drag-end", lambda *_: print("ended", flush=True))

    def shown(*_):
        _, left, top = window.get_window().get_origin()
        print(f"ready {left + 60} {top + 30}", flush=True)
        return False

    window.connect("map-event", shown)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
