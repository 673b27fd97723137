#pragma once
// Turns object spaces into the reader's plain objects.
#include "base/result.h"
#include "onenote_reader/objects.h"
#include "onenote_reader/reader.h"
#include "onenote_reader/store.h"

namespace onenote_reader::detail {

base::Result<Section, Error> read_section_store(Store& store, std::string name, Budget& budget);
base::Result<Toc, Error> read_toc_store(Store& store);

}  // namespace onenote_reader::detail
