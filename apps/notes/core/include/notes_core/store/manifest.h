/*
 * Carries a notebook's format tag, version, id and name, and converts them to JSON and back;
 * parsing can fail with a CoreError.
 */
#pragma once
// "notebook.json": what a notebook folder or backup says about itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "notes_core/host/error.h"

namespace notes_core::store {

inline constexpr std::uint32_t kFormatVersion = 1;

struct NotebookManifest {
  std::string format = "velkora-notes";
  std::uint32_t format_version = kFormatVersion;
  std::string notebook_id;
  std::string name;

  static NotebookManifest new_(std::string notebook_id, std::string name) {
    // Aggregate initialization goes by position, so these values must keep the order in which the
    // fields are declared.
    return NotebookManifest{"velkora-notes", kFormatVersion, std::move(notebook_id), std::move(name)};
  }
  static base::Result<NotebookManifest, host::CoreError> parse(std::string_view bytes);
  std::string to_json() const;
  bool operator==(const NotebookManifest&) const = default;
};

}  // namespace notes_core::store
