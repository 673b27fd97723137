#pragma once
// Cabinet extraction into memory through libmspack.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "onenote_reader/error.h"
#include "onenote_reader/limits.h"

namespace onenote_reader {

// Entry name ("\" turned into "/") to bytes. Names are data: nothing here
// touches the file system.
using CabinetFiles = std::map<std::string, std::vector<std::uint8_t>>;

base::Result<CabinetFiles, Error> extract_cabinet(std::span<const std::uint8_t> bytes, const ReadLimits& limits);

}  // namespace onenote_reader
