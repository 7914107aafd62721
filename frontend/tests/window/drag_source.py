"""A small toolkit window that offers files as a drag source, as a file manager does: the
window tests start it beside the program's window and drag from it with the real mouse.

    drag_source.py X Y FILE...

It stands at (X, Y) on the screen and offers FILEs as a "text/uri-list". It prints "ready X Y"
(the screen point to press on) once it is shown, and "ended" after each drag it started."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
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
