#pragma once
// Logging facade: level, target, message and fields. Tests capture records
// because some diagnostic texts are behaviour. Never log secrets or note text.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

using Sink = std::function<void(const Record&)>;

// Replaces the process-wide sink; returns the previous one. An empty sink
// restores the default (warnings and errors to stderr).
Sink set_sink(Sink sink);

void emit(Level level, std::string_view target, std::string message,
          std::vector<std::pair<std::string, std::string>> fields = {});

inline void warn(std::string_view target, std::string message) {
  emit(Level::Warn, target, std::move(message));
}
inline void error(std::string_view target, std::string message) {
  emit(Level::Error, target, std::move(message));
}
inline void debug(std::string_view target, std::string message) {
  emit(Level::Debug, target, std::move(message));
}

// Collects every record while alive (for tests).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<Record> records() const;

 private:
  Sink previous_;
  struct State;
  State* state_;
};

}  // namespace base::log
