// The baseline of the start-up measurement: a bare GTK window and web view
// loading app://localhost/index.html from the same embedded table, ending
// at its first finished load.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "app_notes_lib/assets.h"
#include "desktop_shell/assets.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  const auto* asset = desktop_shell::resolve_asset(app_notes_lib::assets::table(),
                                                   webkit_uri_scheme_request_get_path(request));
  // On the heap because the response may be read after this function returns. The GBytes below
  // takes over the string and deletes it when its last reference goes.
  auto* body = new std::string(*desktop_shell::unpack(*asset));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   std::string(desktop_shell::mime_type(asset->key)).c_str());
  // These two calls drop only the local references; the stream keeps the bytes, and WebKit keeps
  // the stream until it has been read.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void loaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // The signal also fires for earlier stages of a load, such as started and committed.
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("1\n");
  // _Exit does not flush stdio buffers, so without this the line could be lost when stdout is a
  // pipe.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "app");
  webkit_web_context_register_uri_scheme(ctx, "app", serve, nullptr, nullptr);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1200, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(loaded), nullptr);
  gtk_widget_show_all(win);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_main();
  // A finished load leaves through _Exit(0) in loaded, so getting here means that the page never
  // finished.
  return 1;
}
