// Files the user picks or names through the system dialogs, and printing
// the page: the dialog, the wait for the user and the file work run
// together on the blocking pool; no managed state is locked meanwhile.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app_notes_lib/dialogs.h"
#include "app_notes_lib/file_commands.h"
#include "shell_plugin_velkora_mobile/pdf.h"

namespace app_notes_lib {

namespace fs = std::filesystem;
using desktop_shell::InvocationPtr;
namespace pdf = shell_plugin_velkora_mobile::pdf;

namespace {

// Commands that take a payload arrive as bytes and the others as JSON; args handles both once the
// body is marked with its kind.
Body body_of(const InvocationPtr& inv) {
  return inv->body_is_bytes() ? Body::bytes(inv->body()) : Body::json(inv->body());
}

// Reads to the end in pieces of up to 65536 bytes instead of trusting a size asked for beforehand,
// so a file that grows meanwhile is still read to its end. A folder can be opened this way, but
// its first read fails and is reported as an error.
base::Result<std::string, ShellError> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Err(ShellError::io(std::strerror(errno)));
  std::string bytes;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      int err = errno;
      ::close(fd);
      return base::Err(ShellError::io(std::strerror(err)));
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// A file name as the reply's JSON text, or null for none.
std::string name_or_null(const std::optional<std::string>& name) { return name ? json_text(*name) : "null"; }

}  // namespace

// The returned picker keeps a reference to the shell, so the shell must outlive it. It blocks
// until the user answers and therefore belongs on the blocking pool. A cancelled dialog gives an
// empty optional, not an error.
FolderPicker dialog_folder_picker(desktop_shell::Shell& shell) {
  return [&shell](const FolderPick& pick) -> base::Result<std::optional<fs::path>, ShellError> {
    desktop_shell::FileDialog d(shell);
    d.parent(pick.window_label);
    if (pick.title) d.title(*pick.title);
    if (pick.start) d.directory(*pick.start);
    auto answer = d.pick_folder();
    if (!answer) return std::optional<fs::path>{};
    BASE_TRY(path, into_path(*answer));
    return std::optional<fs::path>{std::move(path)};
  };
}

namespace cmd {

// The reply is a record with a JSON head such as {"name":"a.txt"}, followed by the raw file bytes.
// A cancelled dialog gives an empty reply, while an empty file still has its head, so the page can
// tell them apart.
void open_file(App& app, const InvocationPtr& inv) {
  auto a = args<OpenArgs>(body_of(inv));
  if (!a) return reject(inv, a.error());
  // The dialog is built before the job starts and copied into it, so the job does not need the
  // invocation or its arguments.
  auto dialog = open_dialog(*app.shell, inv->window_label(), a->args);
  using Opened = std::optional<std::pair<std::string, std::string>>;
  auto opened = blocking(*app.shell, [dialog]() mutable -> base::Result<Opened, ShellError> {
    auto answer = dialog.pick_file();
    if (!answer) return Opened{};
    BASE_TRY(path, into_path(*answer));
    BASE_TRY(bytes, read_file(path));
    // The name is sanitized for display, so it may differ from the real one on disk; the file is
    // read through the path itself.
    return Opened{{file_name_text(path), std::move(bytes)}};
  });
  if (!opened) return reject(inv, opened.error());
  std::string reply;
  if (*opened) {
    auto& [name, bytes] = **opened;
    nlohmann::json head = {{"name", name}};
    // The head goes through push_record, which can fail; nothing has been sent by then, so the
    // call can still be rejected.
    if (auto pushed = push_record(reply, head.dump()); !pushed) return reject(inv, pushed.error());
    reply += bytes;
  }
  inv->resolve_bytes(std::move(reply));
}

void save_file(App& app, const InvocationPtr& inv) {
  auto a = args<SaveArgs>(body_of(inv));
  if (!a) return reject(inv, a.error());
  auto dialog = save_dialog(*app.shell, inv->window_label(), a->args);
  // The payload moves into the job and must not be used afterwards. The target is written only
  // after the user has chosen it, so cancelling touches no file and answers null.
  auto saved = blocking(*app.shell, [dialog, bytes = std::move(a->payload)]() mutable
                        -> base::Result<std::optional<std::string>, ShellError> {
    auto answer = dialog.save_file();
    if (!answer) return std::optional<std::string>{};
    BASE_TRY(path, into_path(*answer));
    BASE_TRY_VOID(write_whole_file(path, bytes));
    return std::optional<std::string>{file_name_text(path)};
  });
  if (!saved) return reject(inv, saved.error());
  inv->resolve_json(name_or_null(*saved));
}

void print_webview(App& app, const InvocationPtr& inv) {
  std::string label = inv->window_label();
  // Checked while the call can still be rejected; the posted task has no way left to report a
  // missing window.
  if (app.shell->window(label) == nullptr) return inv->reject_text("window not found");
  inv->resolve_json("null");
  // The dialog runs its own loop: it opens once this call has answered.
  desktop_shell::Shell* shell = app.shell;
  // The task looks the window up again by label because it may have closed in the meantime. It
  // captures the label by value, not a window pointer.
  shell->post([shell, label] {
    if (desktop_shell::Window* w = shell->window(label)) w->print();
  });
}

void export_pdf(App& app, const InvocationPtr& inv) {
  auto a = JsonArgs::read(inv);
  if (!a) return;
  auto suggested = a->text("suggestedName");
  if (!suggested) return;
  const nlohmann::json* paper_arg = a->find("paper");
  if (paper_arg == nullptr) return a->fail("paper", "missing field `paper`");
  // The paper is parsed before any dialog opens, so malformed arguments are refused without
  // troubling the user.
  auto paper = pdf::read_paper(*paper_arg);
  if (!paper) return a->fail("paper", paper.error());
  auto text = a->dialog("dialog");
  if (!text) return;

  desktop_shell::FileDialog dialog(*app.shell);
  dialog.parent(inv->window_label()).add_filter("PDF", {"pdf"}).file_name(pdf::pdf_file_name(*suggested));
  // The outer value tells whether the argument could be read, the inner one whether the page sent
  // dialog texts at all.
  if (*text && (*text)->title) dialog.title(*(*text)->title);
  // Choosing and printing are two separate jobs, so a cancelled dialog answers null before any
  // print work begins.
  auto chosen = blocking(*app.shell, [dialog]() mutable -> base::Result<std::optional<fs::path>, ShellError> {
    auto answer = dialog.save_file();
    if (!answer) return std::optional<fs::path>{};
    BASE_TRY(path, into_path(*answer));
    return std::optional<fs::path>{std::move(path)};
  });
  if (!chosen) return reject(inv, chosen.error());
  if (!*chosen) return inv->resolve_json("null");
  const fs::path target = **chosen;

  desktop_shell::Shell& shell = *app.shell;
  std::string label = inv->window_label();
  // The job waits for the print, so it must not run on the thread that serves the window; blocking
  // returns only when it has ended, which keeps the captured shell reference valid.
  auto printed = blocking(shell, [&shell, label, target, paper = std::move(*paper)]() -> base::Result<void, ShellError> {
    // Checked on the chosen path, not on the temporary one beside it.
    BASE_TRY_VOID(pdf::check_paper(paper).map_error([](auto e) { return ShellError::message(e.to_string()); }));
    if (!target.is_absolute()) return base::Err(ShellError::message("not an absolute path: " + target.string()));
    return replace_file(target, [&](const fs::path& temp) -> base::Result<void, ShellError> {
      // The print makes the file itself; an empty placeholder must not
      // pass for a written PDF.
      std::error_code ec;
      // If the print reports success but leaves no file, commit then fails to open the name and
      // the old target stays as it was. The error code is ignored for the same reason: the
      // placeholder may already be gone.
      fs::remove(temp, ec);
      auto r = pdf::print_to_pdf(shell, label, temp, paper);
      if (!r) return base::Err(ShellError::message(r.error().to_string()));
      return {};
    });
  });
  if (!printed) return reject(inv, printed.error());
  std::string name = file_name_text(target);
  // A target without a usable name, such as one ending in "..", answers null as a cancelled dialog
  // does.
  inv->resolve_json(name.empty() ? "null" : json_text(name));
}

}  // namespace cmd
}  // namespace app_notes_lib
