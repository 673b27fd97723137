#pragma once
// Command bodies: a framed body is a u32 little-endian length n, n bytes of
// JSON arguments and the payload after them; a JSON body holds the
// arguments alone. Replies of several byte strings are records, each a u32
// little-endian length and the bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_notes_lib/shell_error.h"
#include "base/result.h"

namespace app_notes_lib {

// Framed JSON nests at most this deep.
inline constexpr std::size_t kArgsMaxDepth = 127;

struct Nb {
  std::string notebook;
};
struct Doc {
  std::string doc;
};
struct Req {
  std::string request;
};
struct NbDoc {
  std::string notebook;
  std::string doc;
};
struct DocChunks {
  std::string doc;
  std::uint64_t max_bytes = 0;
};
struct NoArgs {};
struct DialogText {
  std::optional<std::string> title;
  std::optional<std::string> filter_name;
  bool operator==(const DialogText&) const = default;
};
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  bool operator==(const FileFilter&) const = default;
};
struct OpenArgs {
  std::optional<DialogText> dialog;
  std::vector<FileFilter> filters;
};
struct SaveArgs {
  std::string suggested_name;
  std::optional<DialogText> dialog;
};

// A command's body as the shell hands it over.
struct Body {
  bool raw = true;       // raw bytes, else a JSON text
  std::string_view data;

  static Body bytes(std::string_view b) { return {true, b}; }
  static Body json(std::string_view text) { return {false, text}; }
};

template <class T>
struct Framed {
  T args;
  std::string payload;
};

template <class T>
base::Result<Framed<T>, ShellError> args(Body body);

// Reads record T from a JSON value by the same rules (for the plain JSON
// arguments of other commands).
template <class T>
base::Result<T, std::string> read_record(const nlohmann::json& value, bool framed = false);

// Appends one record. A byte string longer than a record can hold fails the
// command instead of corrupting the records after it.
base::Result<void, ShellError> push_record(std::string& reply, std::string_view bytes);
inline constexpr std::string_view kReplyTooLarge = "reply too large";

}  // namespace app_notes_lib
