/*
 * Passes log records to one process-wide sink or, while none is set, prints those from Warn
 * upwards to stderr. A Capture installs a sink that stores records and puts the previous one back
 * when destroyed, so nested captures must end in reverse order.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>

namespace base::log {
namespace {

std::mutex& sink_mutex() {
  // Built on first use, so logging from another static's constructor finds it ready.
  static std::mutex m;
  return m;
}

Sink& current_sink() {
  static Sink sink;
  return sink;
}

const char* level_name(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "?";
}

}  // namespace

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  Sink prev = std::move(current_sink());
  current_sink() = std::move(sink);
  return prev;
}

void emit(Level level, std::string_view target, std::string message,
          std::vector<std::pair<std::string, std::string>> fields) {
  Record rec{level, std::string(target), std::move(message), std::move(fields)};
  Sink sink;
  {
    std::lock_guard lock(sink_mutex());
    // Copied under the lock but called outside it, so a sink may call set_sink without deadlock.
    sink = current_sink();
  }
  if (sink) {
    sink(rec);
    return;
  }
  if (level >= Level::Warn) {
    std::string line = std::string(level_name(level)) + " " + rec.target + ": " + rec.message;
    for (auto& [k, v] : rec.fields) line += " " + k + "=" + v;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// Has its own mutex because sinks run outside the sink lock and several threads may arrive at
// once.
struct Capture::State {
  std::mutex mutex;
  std::vector<Record> records;
};

Capture::Capture() : state_(new State) {
  State* st = state_;
  previous_ = set_sink([st](const Record& r) {
    std::lock_guard lock(st->mutex);
    st->records.push_back(r);
  });
}

Capture::~Capture() {
  // Comes before the delete because the capturing sink points at state_.
  set_sink(std::move(previous_));
  delete state_;
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

}  // namespace base::log
