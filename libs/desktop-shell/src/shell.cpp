/*
 * Runs the desktop shell: a GTK application whose WebKit windows load embedded assets over the app
 * scheme and call native commands over the ipc scheme. serve_ipc checks the caller, wraps the
 * request in an Invocation and gives it to the shell's own plugin commands or to the on_command
 * hook; the answer returns to WebKit on the main context. Shell::Impl holds the windows by label
 * and the listener ids, which emit consults before it evaluates a script in the windows. run
 * creates the application object, so create_window can work only after it, for example from the
 * on_ready hook.
 */
#include "desktop_shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "native.h"
#include "strict_json/strict_json.h"

namespace desktop_shell {

namespace {

// Has no trailing slash, as in an Origin header. The URL checks below add the slash, so that a
// host such as localhost2 does not pass as a prefix match.
constexpr std::string_view kPageOrigin = "app://localhost";

// Returns the text as a quoted JSON literal, so a"b becomes "a\"b". Invalid UTF-8 is replaced
// instead of making dump throw, which matters because error messages from elsewhere pass through
// here.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool starts_with(std::string_view s, std::string_view head) {
  return s.size() >= head.size() && s.substr(0, head.size()) == head;
}

// Heap box that carries a std::function through the plain gpointer of a GLib callback.
struct Posted {
  std::function<void()> fn;
};

// G_SOURCE_REMOVE makes this a one-shot. The box is left alone here because GLib calls free_posted
// for it afterwards.
gboolean run_posted(gpointer data) {
  auto* p = static_cast<Posted*>(data);
  p->fn();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

// Runs fn on the default main context. A caller that already owns that context, such as a GTK
// signal handler, has fn run before this returns; from a worker thread it is queued for the main
// loop. Code after a call must therefore not count on fn being delayed.
void post_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)},
                             free_posted);
}

// Answers a scheme request from memory and drops every reference made here. An empty content_type
// sets no type at all, as for the 204 reply to a preflight; csp is sent only for pages and cors
// only for ipc replies.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                    std::string data, const std::optional<std::string>& csp, bool cors) {
  // The string moves to the heap and GBytes borrows its buffer, so the body is not copied again.
  // WebKit may read the stream after this function returns; the string is deleted when the last
  // reference to the bytes goes.
  auto* owned = new std::string(std::move(data));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // A status outside this list, such as 500, gets the reason Error.
  const char* reason = status == 200 ? "OK" : status == 204 ? "No Content" : status == 400 ? "Bad Request"
                       : status == 403 ? "Forbidden" : status == 404 ? "Not Found" : "Error";
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  if (!content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!content_type.empty()) {
    soup_message_headers_replace(headers, "Content-Type", std::string(content_type).c_str());
  }
  if (csp) soup_message_headers_replace(headers, "Content-Security-Policy", csp->c_str());
  // The page's origin is app and the commands live under ipc, so without these headers the page's
  // fetch could not read the reply, not even a 403.
  if (cors) {
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
    soup_message_headers_replace(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_replace(headers, "Access-Control-Allow-Headers", "Content-Type");
  }
  // The response takes ownership of the headers, which is why they get no unref below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Reads the whole request body in chunks of up to 64 KiB. A request without a body gives an empty
// string.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (in == nullptr) return body;
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    // Zero is the end of the stream and a negative count is an error; both end the loop with what
    // has been read so far.
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  return body;
}

}  // namespace

bool ipc_caller_allowed(std::string_view window_label, std::string_view view_uri,
                        std::string_view origin, std::string_view method, std::string_view request_uri) {
  return window_label == "main" && method == "POST" && starts_with(view_uri, "app://localhost/") &&
         origin == kPageOrigin && starts_with(request_uri, "ipc://localhost/");
}

// ---------------------------------------------------------------- Invocation

struct Invocation::Impl {
  // The name after percent decoding, for example plugin:event|listen.
  std::string command;
  std::string body;
  // True when the body is raw bytes, false when it is JSON text.
  bool bytes = false;
  std::string label;
  // Owns one reference, taken in serve_ipc. Null for a detached invocation, and again once an
  // answer has been given.
  WebKitURISchemeRequest* request = nullptr;
  // When set, receives the answer in place of a WebKit request.
  Invocation::Sink sink;
  // Atomic because a command may answer from a worker thread while another holder of the
  // invocation also tries.
  std::atomic<bool> answered{false};

  // Delivers the first answer and ignores later ones: exchange returns the old value, so of two
  // racing callers exactly one sees false and goes on. A sink is called directly on the answering
  // thread, whereas a WebKit request is finished on the main context.
  void answer(int status, std::string_view type, std::string data) {
    if (answered.exchange(true)) return;
    if (sink) {
      sink(status, type, std::move(data));
      return;
    }
    // The request reference passes to the closure, which drops it after finishing the response.
    WebKitURISchemeRequest* r = request;
    request = nullptr;
    // type is only a view and the closure may run after the caller's string is gone, so it takes a
    // copy.
    std::string t(type);
    post_main([r, status, t = std::move(t), data = std::move(data)]() mutable {
      finish_request(r, status, t, std::move(data), std::nullopt, true);
      g_object_unref(r);
    });
  }
};

Invocation::Invocation(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Last resort for a command that dropped its invocation without answering: the page's promise is
// rejected instead of staying pending forever. This runs when the last shared pointer goes, on
// whatever thread that is.
Invocation::~Invocation() {
  if (!impl_->answered.load()) {
    impl_->answer(400, "application/json", json_string("internal error: the command gave no answer"));
  }
}
const std::string& Invocation::command() const { return impl_->command; }
bool Invocation::body_is_bytes() const { return impl_->bytes; }
const std::string& Invocation::body() const { return impl_->body; }
const std::string& Invocation::window_label() const { return impl_->label; }
// The text must already be valid JSON, since the page parses it as it stands; a command without a
// result sends null.
void Invocation::resolve_json(std::string json_text) {
  impl_->answer(200, "application/json", std::move(json_text));
}
// The octet-stream type is what makes the page hand its caller a Uint8Array instead of parsed
// JSON.
void Invocation::resolve_bytes(std::string bytes) {
  impl_->answer(200, "application/octet-stream", std::move(bytes));
}
// Status 400 makes the page's invoke throw, with this JSON parsed as the reason. Use reject_text
// for plain text, which quotes it first.
void Invocation::reject(std::string json_text) {
  impl_->answer(400, "application/json", std::move(json_text));
}
void Invocation::reject_text(std::string_view text) { reject(json_string(text)); }
bool Invocation::answered() const { return impl_->answered.load(); }

// Builds an invocation with no WebKit request behind it. Its answer, including the one the
// destructor gives, goes to sink, so a sink has to be supplied for any invocation that will be
// answered or dropped.
std::shared_ptr<Invocation> Invocation::detached(std::string command, std::string body, bool bytes,
                                                 std::string window_label, Sink sink) {
  auto impl = std::make_unique<Impl>();
  impl->command = std::move(command);
  impl->body = std::move(body);
  impl->bytes = bytes;
  impl->label = std::move(window_label);
  impl->sink = std::move(sink);
  return std::make_shared<Invocation>(std::move(impl));
}

// -------------------------------------------------------------------- Window

Window::Window(std::string label, std::unique_ptr<Native> native)
    : label_(std::move(label)), native_(std::move(native)) {}
Window::~Window() = default;

// GTK returns null for a window without a title, which becomes an empty string here.
std::string Window::title() const {
  const char* t = gtk_window_get_title(GTK_WINDOW(native_->window));
  return t ? t : "";
}
void Window::set_title(std::string_view title) {
  gtk_window_set_title(GTK_WINDOW(native_->window), std::string(title).c_str());
}
// Acts like the user closing the window: it raises delete-event, so the on_close_requested hook
// can still refuse.
void Window::close() { gtk_window_close(GTK_WINDOW(native_->window)); }
// Restores a minimised window first, then raises it and asks for focus.
void Window::present() {
  gtk_window_deiconify(GTK_WINDOW(native_->window));
  gtk_window_present(GTK_WINDOW(native_->window));
}
// Empty until the view has a URI. serve_ipc relies on this value to tell which page is calling.
std::string Window::uri() const {
  const char* u = webkit_web_view_get_uri(native_->view);
  return u ? u : "";
}

void Window::print() {
  WebKitPrintOperation* op = webkit_print_operation_new(native_->view);
  // The dialog runs its own loop; a chosen print carries on after it.
  WebKitPrintOperationResponse r = webkit_print_operation_run_dialog(op, GTK_WINDOW(native_->window));
  // A chosen print is still running when the dialog returns, so the operation is released by its
  // finished signal. After a cancel no such signal is waited for, and it is released at once.
  if (r == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer) { g_object_unref(o); }),
                     nullptr);
  } else {
    g_object_unref(op);
  }
}

namespace {

// One answer per print: WebKit reports a failure with "failed" and then
// "finished" as well.
struct PdfDone {
  // May be called with no value for success or with a message for failure; an empty function is
  // allowed.
  std::function<void(std::optional<std::string>)> done;
  bool sent = false;
  void send(std::optional<std::string> failure) {
    if (sent) return;
    sent = true;
    if (done) done(std::move(failure));
  }
};

// Reports the error but does not free the data, because on_print_finished still needs it.
void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  static_cast<PdfDone*>(data)->send(error && error->message ? error->message : "printing failed");
}

// The one place that frees the PdfDone and the operation. After a failure its send does nothing,
// as sent is already true.
void on_print_finished(WebKitPrintOperation* op, gpointer data) {
  auto* d = static_cast<PdfDone*>(data);
  d->send(std::nullopt);
  delete d;
  g_object_unref(op);
}

}  // namespace

// Prints the view to a PDF file at page.output_uri without a dialog. It returns before the file is
// written; done is called once, with no value on success or with the error message.
void Window::print_to_pdf(const PdfPage& page, std::function<void(std::optional<std::string>)> done) {
  // The paper is described upright and the orientation turns it. A page 297 wide and 210 high
  // becomes 210 by 297 paper in landscape, and so does a 210 by 297 page with the landscape flag.
  // Passing the wide size as it is together with landscape would turn it twice.
  double short_side = std::min(page.width_mm, page.height_mm);
  double long_side = std::max(page.width_mm, page.height_mm);
  GtkPaperSize* paper = gtk_paper_size_new_custom("velkora", "Velkora", short_side, long_side, GTK_UNIT_MM);
  GtkPageOrientation orientation = page.width_mm > page.height_mm || page.landscape
                                       ? GTK_PAGE_ORIENTATION_LANDSCAPE
                                       : GTK_PAGE_ORIENTATION_PORTRAIT;
  GtkPrintSettings* settings = gtk_print_settings_new();
  // This is the name of GTK's file printer; the format and the output URI set below are options of
  // that printer.
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, page.output_uri.c_str());
  gtk_print_settings_set_paper_size(settings, paper);
  gtk_print_settings_set_orientation(settings, orientation);
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_page_setup_set_orientation(setup, orientation);
  // Zero margins leave the whole sheet to the page, so any spacing has to come from its own
  // styles.
  gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);

  WebKitPrintOperation* op = webkit_print_operation_new(native_->view);
  webkit_print_operation_set_print_settings(op, settings);
  webkit_print_operation_set_page_setup(op, setup);
  // The handlers hold the operation until "finished".
  auto* d = new PdfDone{std::move(done)};
  g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), d);
  g_signal_connect(op, "finished", G_CALLBACK(on_print_finished), d);
  webkit_print_operation_print(op);
  // The operation holds its own references to the setup and the settings, so the local ones can go
  // now.
  g_object_unref(setup);
  g_object_unref(settings);
  gtk_paper_size_free(paper);
}

namespace {
// Carries the callback through WebKit's gpointer until deliver takes it back.
struct EvalDone {
  std::function<void(bool, std::string)> done;
};
// Common end of evaluate and call_async. It takes ownership of all three arguments, and each path
// below has to release value and error. A null value means the script failed, and done then gets
// false with the message.
void deliver(EvalDone* raw, JSCValue* value, GError* error) {
  std::unique_ptr<EvalDone> d(raw);
  // Callers such as emit want no result, but what WebKit returned must still be freed.
  if (!d->done) {
    if (error) g_error_free(error);
    if (value) g_object_unref(value);
    return;
  }
  if (value == nullptr) {
    std::string msg = error ? error->message : "script failed";
    if (error) g_error_free(error);
    d->done(false, msg);
    return;
  }
  // JSON has no undefined, so a script that returns nothing reports null, as does a value that
  // cannot be written as JSON.
  char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  std::string text = json ? json : "null";
  g_free(json);
  g_object_unref(value);
  d->done(true, text);
}
// Each start function needs its own finish function, which is why on_called exists beside this
// one.
void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  deliver(static_cast<EvalDone*>(data), value, error);
}
void on_called(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  deliver(static_cast<EvalDone*>(data), value, error);
}
}  // namespace

// Runs body as the body of an async JavaScript function, so it may use await and must return its
// result. done is called later with true and JSON, or with false and a message.
void Window::call_async(std::string body, std::function<void(bool, std::string)> done) {
  webkit_web_view_call_async_javascript_function(native_->view, body.c_str(),
                                                 static_cast<gssize>(body.size()), nullptr, nullptr,
                                                 nullptr, nullptr, on_called,
                                                 new EvalDone{std::move(done)});
}

// Runs script as plain top-level code; its result is the value of the last expression. Use
// call_async when the script has to await something.
void Window::evaluate(std::string script, std::function<void(bool, std::string)> done) {
  webkit_web_view_evaluate_javascript(native_->view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, on_evaluated,
                                      new EvalDone{std::move(done)});
}

// --------------------------------------------------------------------- Shell

struct Shell::Impl {
  // Back pointer for the scheme callbacks, which receive only the Impl.
  Shell* shell = nullptr;
  GtkApplication* app = nullptr;
  // Set by the first command line; later ones are handovers from further launches.
  bool started = false;
  // Owns the windows. std::less<> lets Shell::window look up a string_view without building a
  // string.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  // Page listeners: id -> event.
  mutable std::mutex listeners_mutex;
  std::map<std::uint64_t, std::string> listeners;
  // Starts at 1, so 0 is never a listener id; unlisten uses 0 for a missing or malformed id.
  std::uint64_t next_listener = 1;

  // Returns null for a view that create_window did not make, such as a blob window. The policy and
  // ipc checks depend on that.
  Window* window_of(WebKitWebView* view) {
    for (auto& [label, w] : windows) {
      if (w->native()->view == view) return w.get();
    }
    return nullptr;
  }

  void serve_page(WebKitURISchemeRequest* request);
  void serve_ipc(WebKitURISchemeRequest* request);
  void run_shell_command(const InvocationPtr& inv, Window& window);
};

namespace {

void app_scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<Shell::Impl*>(data)->serve_page(request);
}
void ipc_scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<Shell::Impl*>(data)->serve_ipc(request);
}

}  // namespace

// Serves an embedded asset for an app URL. An asset that is missing and one that cannot be
// unpacked both end as a not-found error.
void Shell::Impl::serve_page(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Only the one host: other hosts of the scheme are other origins.
  if (!starts_with(uri ? uri : "", "app://localhost/") && std::string_view(uri ? uri : "") != kPageOrigin) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const Asset* asset = resolve_asset(shell->options().assets, path ? path : "");
  std::optional<std::string> bytes = asset ? unpack(*asset) : std::nullopt;
  if (!bytes) {
    std::fprintf(stderr, "velkora: asset %s not found\n", path ? path : "");
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset %s not found", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // The type comes from the key of the asset that was found rather than from the requested path,
  // since resolve_asset makes the choice.
  finish_request(request, 200, mime_type(asset->key), std::move(*bytes), shell->options().csp, false);
}

// Entry point for every command of a page. It checks the caller, builds the Invocation and
// dispatches by name: the plugin: prefix goes to the shell's own commands and all other names go
// to on_command.
void Shell::Impl::serve_ipc(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view m = method ? method : "";
  // A preflight carries no command, so it is answered before the caller check and runs nothing.
  if (m == "OPTIONS") {
    finish_request(request, 204, "", "", std::nullopt, true);
    return;
  }
  // Only the main view, showing the embedded page, reaches a command.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* win = window_of(view);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A request without an Origin header, or from a view outside the window map, is refused before
  // ipc_caller_allowed is asked.
  bool allowed = win != nullptr && origin != nullptr &&
                 ipc_caller_allowed(win->label(), win->uri(), origin, m, uri ? uri : "");
  if (!allowed) {
    finish_request(request, 403, "application/json", json_string("forbidden"), std::nullopt, true);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view p = path ? path : "";
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  auto impl = std::make_unique<Invocation::Impl>();
  // The page encodes the name, so plugin%3Aevent%7Clisten turns back into plugin:event|listen
  // here, before any comparison.
  impl->command = percent_decode_lossy(p);
  const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  // Matches the page script: JSON goes out as a string, which fetch labels text/plain, while a
  // byte array has no type. A missing type therefore means bytes.
  impl->bytes = !(type && starts_with(type, "text/plain"));
  impl->body = read_body(request);
  impl->label = win->label();
  // The extra reference keeps the request alive after this callback returns, so that a command can
  // answer later from another thread.
  impl->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  auto inv = std::make_shared<Invocation>(std::move(impl));
  const std::string& name = inv->command();
  if (starts_with(name, "plugin:")) {
    const auto& permitted = shell->options().permitted;
    // Without a permitted hook every plugin: command is refused.
    if (!permitted || !permitted(name, win->label())) {
      inv->reject_text(name + " not allowed on window \"" + win->label() + "\"");
      return;
    }
    run_shell_command(inv, *win);
    return;
  }
  bool handled = false;
  try {
    // The hook shares ownership of inv and may keep it to answer later. Returning true only claims
    // the command.
    handled = shell->options().on_command && shell->options().on_command(*shell, inv);
  } catch (const std::exception& e) {
    // If the hook had already answered before it threw, this rejection is ignored.
    inv->reject_text(std::string("internal error: ") + e.what());
    return;
  }
  // A claimed but unanswered command is left alone here; should nobody keep the invocation, its
  // destructor rejects it.
  if (!handled && !inv->answered()) inv->reject_text("Command " + name + " not found");
}

// Runs the commands built into the shell. The caller has already checked the permission, and every
// branch answers inv before returning.
void Shell::Impl::run_shell_command(const InvocationPtr& inv, Window& window) {
  const std::string& name = inv->command();
  // A byte body leaves this object empty, so a command that needs a field reports it as missing.
  nlohmann::json args = nlohmann::json::object();
  if (!inv->body_is_bytes()) {
    auto parsed = strict_json::parse(inv->body());
    if (!parsed) {
      inv->reject_text("bad arguments: " + parsed.error().message);
      return;
    }
    args = std::move(*parsed);
  }
  // Gives the string under key, or nothing when the arguments are no object, the key is absent or
  // the value has another type.
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (name == "plugin:window|set_title") {
    auto title = text_arg("title");
    if (!title) {
      inv->reject_text("bad arguments: missing field `title`");
      return;
    }
    window.set_title(*title);
    inv->resolve_json("null");
  } else if (name == "plugin:event|listen") {
    auto event = text_arg("event");
    if (!event) {
      inv->reject_text("bad arguments: missing field `event`");
      return;
    }
    std::uint64_t id;
    {
      // The lock covers both the new id and its entry, because Shell::listeners reads the same
      // map. The answer is sent after the lock is released.
      std::lock_guard<std::mutex> lock(listeners_mutex);
      id = next_listener++;
      listeners.emplace(id, *event);
    }
    // The page files its handler under this number and sends it back to unlisten.
    inv->resolve_json(std::to_string(id));
  } else if (name == "plugin:event|unlisten") {
    std::uint64_t id = 0;
    // A missing, negative or non-integer id stays 0, which erases nothing; the command still
    // succeeds.
    if (args.is_object() && args.contains("id") && args["id"].is_number_unsigned()) id = args["id"].get<std::uint64_t>();
    {
      std::lock_guard<std::mutex> lock(listeners_mutex);
      listeners.erase(id);
    }
    inv->resolve_json("null");
  } else {
    inv->reject_text("Command " + name + " not found");
  }
}

namespace {

// GTK reads TRUE as handled, which keeps the window open, so the hook's answer is inverted.
// Without a hook the window closes.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  Shell* shell = static_cast<Shell*>(g_object_get_data(G_OBJECT(w->native()->window), "velkora-shell"));
  const auto& hook = shell->options().on_close_requested;
  bool allow = !hook || hook(*shell, *w);
  return allow ? FALSE : TRUE;
}

// Removes the closed window from the map. Other toplevels, such as blob windows, do not connect
// this signal.
void on_window_destroy(GtkWidget* widget, gpointer) {
  Shell* shell = static_cast<Shell*>(g_object_get_data(G_OBJECT(widget), "velkora-shell"));
  auto& windows = shell->impl().windows;
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->second->native()->window == widget) {
      // The view goes with its window.
      auto owned = std::move(it->second);
      // The entry leaves the map before the Window is deleted, so window_of and Shell::window can
      // no longer return it. The iterator is invalid after this, hence the break.
      windows.erase(it);
      post_main([w = owned.release()] { delete w; });
      break;
    }
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // A new page has none of the old page's listeners.
    Window* started = shell->impl().window_of(view);
    // Only a load in the main window clears the listeners, as only that window may call listen.
    // next_listener is not reset, so an id from the old page never names a listener of the new
    // one.
    if (started == nullptr || started->label() != "main") return;
    std::lock_guard<std::mutex> lock(shell->impl().listeners_mutex);
    shell->impl().listeners.clear();
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  Window* w = shell->impl().window_of(view);
  // Called after every finished load, so again after a reload.
  if (w && shell->options().on_page_loaded) shell->options().on_page_loaded(*shell, *w);
}

// Turns a file URI into a local path with its percent escapes decoded. Other schemes and malformed
// URIs give nothing.
std::optional<std::string> file_path_of(std::string_view uri) {
  if (!starts_with(uri, "file://")) return std::nullopt;
  char* path = g_filename_from_uri(std::string(uri).c_str(), nullptr, nullptr);
  if (path == nullptr) return std::nullopt;
  std::string p = path;
  g_free(path);
  return p;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

// Decides where a view may go, for shell windows and blob windows alike. TRUE tells WebKit that
// the decision has been made here; FALSE leaves it to the default.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // A response decision is not a navigation decision, so it has to leave before the cast below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Only the page's own blob: URLs open, in a window of their own.
    if (starts_with(uri, "blob:app://localhost/")) {
      // Allowing the action makes WebKit emit create, where on_create builds the window.
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  Window* w = shell->impl().window_of(view);
  if (w == nullptr) {
    // A blob window shows its blob and goes nowhere else.
    if (starts_with(uri, "blob:app://localhost/")) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  if (starts_with(uri, "app://localhost/") || uri == "app://localhost") {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The page's own blob in place of the page is a download (an <a
  // download>); it goes through the save dialog.
  if (starts_with(uri, "blob:app://localhost/")) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // Everything else is refused, web links included. The refusal comes before the hook, so the page
  // stays in place whatever the hook does with the file.
  webkit_policy_decision_ignore(decision);
  // A file the page left: WebKit would open it in place of the page.
  if (auto path = file_path_of(uri); path && w->label() == "main" && shell->options().on_files_dropped) {
    shell->options().on_files_dropped(*shell, {std::filesystem::path(*path)});
  }
  return TRUE;
}

// The blob window is shown only now, when WebKit says the view is ready, which avoids an empty
// window.
void on_blob_ready(WebKitWebView* view, gpointer) {
  GtkWidget* win = gtk_widget_get_toplevel(GTK_WIDGET(view));
  gtk_widget_show_all(win);
}

// Builds the window for a blob URL the page opened. Returning null opens nothing.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (uri == nullptr || !starts_with(uri, "blob:app://localhost/")) return nullptr;
  // A plain view without the page interface; the ipc scheme refuses it
  // anyway, since it is not the main view.
  WebKitUserContentManager* plain = webkit_user_content_manager_new();
  // A view returned from create has to be related to the one that asked for it.
  GtkWidget* child = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view,
                                             "user-content-manager", plain, nullptr));
  g_object_unref(plain);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 900, 700);
  gtk_container_add(GTK_CONTAINER(win), child);
  // The same policy handler serves this view. window_of does not find it, so it takes the branch
  // for blob windows.
  g_signal_connect(child, "decide-policy", G_CALLBACK(on_decide_policy), data);
  g_signal_connect(child, "ready-to-show", G_CALLBACK(on_blob_ready), nullptr);
  return child;
}

// Runs in the primary instance for its own launch and for each later launch that GApplication
// forwards. The first call sets up the plugins and then calls on_ready, so on_ready may rely on
// every plugin setup having run; later calls pass arguments and working directory to on_handover.
gint on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  auto& impl = shell->impl();
  if (!impl.started) {
    impl.started = true;
    for (const auto& plugin : shell->options().plugins) {
      if (plugin.setup) plugin.setup(*shell);
    }
    if (shell->options().on_ready) shell->options().on_ready(*shell);
  } else if (shell->options().on_handover) {
    shell->options().on_handover(*shell, std::move(args), cwd ? cwd : "");
  }
  return 0;
}

}  // namespace

Shell::Shell(ShellOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  impl_->shell = this;
}

// Windows go before the application reference that they were created with.
Shell::~Shell() {
  impl_->windows.clear();
  if (impl_->app) g_object_unref(impl_->app);
}

// Blocks in the main loop and returns the exit status. With unique set, a second launch with the
// same app_id hands its command line to the running process and ends.
int Shell::run(int argc, char** argv) {
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!options_.unique) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  impl_->app = gtk_application_new(options_.app_id.c_str(), flags);
  g_signal_connect(impl_->app, "command-line", G_CALLBACK(on_command_line), this);
  // startup comes before the first command-line, so both schemes are registered before any window
  // loads a page. ipc is marked CORS enabled because the page fetches it from another origin.
  g_signal_connect(impl_->app, "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* self = static_cast<Shell*>(data);
                     WebKitWebContext* ctx = webkit_web_context_get_default();
                     WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
                     webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
                     webkit_security_manager_register_uri_scheme_as_secure(sm, "ipc");
                     webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "ipc");
                     webkit_web_context_register_uri_scheme(ctx, "app", app_scheme_cb, self->impl_.get(), nullptr);
                     webkit_web_context_register_uri_scheme(ctx, "ipc", ipc_scheme_cb, self->impl_.get(), nullptr);
                   }),
                   this);
  return g_application_run(G_APPLICATION(impl_->app), argc, argv);
}

// Opens a window with the page interface injected and starts loading o.url. The label is the map
// key, so each open window needs one of its own. The returned pointer is owned by the map and ends
// when the window is destroyed.
Window* Shell::create_window(const WindowOptions& o) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto add_script = [ucm](const std::string& source) {
    // Scripts go into the top frame only, at document start, so they run before the page's own
    // code and are not added to frames inside it.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                      nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  };
  // Comes first so that the plugin scripts can already use the page interface.
  add_script(std::string(page_interface_script()));
  for (const auto& plugin : options_.plugins) {
    if (!plugin.init_script.empty()) add_script(plugin.init_script);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  GtkWidget* win = gtk_application_window_new(impl_->app);
  gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), o.width, o.height);
  GdkGeometry geometry{};
  geometry.min_width = o.min_width;
  geometry.min_height = o.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_object_set_data(G_OBJECT(win), "velkora-shell", this);
  // The pixels must be square RGBA: a size of 32 needs 32 * 32 * 4 = 4096 bytes, and any other
  // length leaves the window without this icon. The cast comes first so that the product is
  // computed in size_t.
  if (o.icon_size > 0 && o.icon_rgba.size() == static_cast<std::size_t>(o.icon_size) * o.icon_size * 4) {
    // The pixbuf borrows the pixels and has no function to free them, so icon_rgba has to outlive
    // the icon.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(o.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, o.icon_size,
                                               o.icon_size, o.icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(win), icon);
    g_object_unref(icon);
  }

  auto native = std::make_unique<Window::Native>();
  native->window = win;
  native->view = view;
  auto window = std::make_unique<Window>(o.label, std::move(native));
  Window* raw = window.get();
  // Moving the unique_ptr does not move the Window, so raw stays valid for the handlers below.
  impl_->windows[o.label] = std::move(window);

  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), raw);
  g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  watch_downloads(*this, view);
  gtk_widget_show_all(win);
  // Comes last, so the policy, load and download handlers are in place before the first
  // navigation.
  webkit_web_view_load_uri(view, o.url.c_str());
  return raw;
}

Window* Shell::window(std::string_view label) {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

// Does nothing before run has created the application.
void Shell::quit() {
  if (impl_->app) g_application_quit(G_APPLICATION(impl_->app));
}

void Shell::post(std::function<void()> fn) { post_main(std::move(fn)); }

// Runs a type-erased task body and turns an exception into a rejection of inv, so none leaves this
// function. If the body answered before it threw, the first answer stands.
void Shell::run_task(Invocation& inv, void (*call)(void*), void* body) {
  try {
    call(body);
  } catch (const std::exception& e) {
    inv.reject_text(std::string("internal error: ") + e.what());
  } catch (...) {
    inv.reject_text("internal error: unknown exception");
  }
}

// May be called from a worker thread, since the map of windows is touched only inside the posted
// closure. payload_json is pasted into the script unquoted, so it must be valid JSON; the event
// name is quoted here.
void Shell::emit(std::string event, std::string payload_json) {
  post_main([this, event = std::move(event), payload = std::move(payload_json)] {
    // Skips building and running a script when no page has asked for the event.
    if (listeners(event) == 0) return;
    std::string script = "window.__VELKORA_SHELL__ && window.__VELKORA_SHELL__.emit(" + json_string(event) +
                         ", " + payload + ");";
    // Every window gets the script, and each page's emit then picks the handlers registered for
    // that event.
    for (auto& [label, w] : impl_->windows) w->evaluate(script);
  });
}

std::vector<std::string> Shell::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& plugin : options_.plugins) names.push_back(plugin.name);
  return names;
}

// Adds only a name to the plugin list; the single instance itself comes from the unique option in
// run.
Plugin single_instance_plugin() { return {"single-instance", {}, nullptr}; }

std::size_t Shell::listeners(std::string_view event) const {
  std::lock_guard<std::mutex> lock(impl_->listeners_mutex);
  std::size_t n = 0;
  // The comparison counts as 1 or 0, so n ends as the number of listeners for this event; two
  // handlers on the same event count twice.
  for (const auto& [id, e] : impl_->listeners) n += e == event;
  return n;
}

}  // namespace desktop_shell
