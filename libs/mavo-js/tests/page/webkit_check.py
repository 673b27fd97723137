#!/usr/bin/python3
# Opens the check page in a WebKitGTK view (run under xvfb-run -a) and
# prints what the page wrote into #out.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url = sys.argv[1]
timeout_s = int(sys.argv[2]) if len(sys.argv) > 2 else 30
result = {"text": None}
view = WebKit2.WebView()
window = Gtk.Window()
window.add(view)
window.show_all()


def poll():
    def done(v, task):
        try:
            value = v.evaluate_javascript_finish(task)
            text = value.to_string()
        except GLib.Error:
            text = "pending"
        if text != "pending":
            result["text"] = text
            Gtk.main_quit()

    view.evaluate_javascript("document.getElementById('out')?.textContent ?? 'pending'", -1, None, None, None, done)
    return True


def give_up():
    result["text"] = '{"ok": false, "error": "timeout"}'
    Gtk.main_quit()
    return False


view.load_uri(url)
GLib.timeout_add(100, poll)
GLib.timeout_add_seconds(timeout_s, give_up)
Gtk.main()
print(result["text"])
