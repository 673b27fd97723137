/*
 * Declares the two entry points, which take a whole file in memory with its name and caps on the
 * read. Success yields a Read, the model with the warnings gathered on the way; failure yields a
 * OneNoteError.
 */
#pragma once
// Reading OneNote sections (.one) and notebook packages (.onepkg).
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "fmt_onenote/error.h"
#include "fmt_onenote/model.h"
#include "fmt_onenote/warn.h"
#include "onenote_reader/limits.h"

namespace fmt_onenote {

template <class T>
struct Read {
  T value;
  // Can be non-empty on success, because a dropped object costs a warning and does not fail the
  // read.
  std::vector<warn::ImportWarning> warnings;
};

base::Result<Read<model::OneNotebook>, OneNoteError> read_package(std::span<const std::uint8_t> bytes,
                                                                  std::string_view file_name,
                                                                  const onenote_reader::ReadLimits& limits = {});
base::Result<Read<model::OneSection>, OneNoteError> read_section(std::span<const std::uint8_t> bytes,
                                                                 std::string_view file_name,
                                                                 const onenote_reader::ReadLimits& limits = {});
OneNoteError classify(std::string_view message, std::span<const std::uint8_t> bytes);

}  // namespace fmt_onenote
