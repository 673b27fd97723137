#pragma once
// The GTK and WebKit objects behind a Window, for the shell's own sources.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop_shell/shell.h"

namespace desktop_shell {

struct Window::Native {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Sends the page's downloads through the save dialog (once per context).
void watch_downloads(Shell& shell, WebKitWebView* view);

}  // namespace desktop_shell
