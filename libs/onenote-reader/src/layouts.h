#pragma once
// The two file layouts behind `open_store`.
#include <memory>
#include <span>

#include "base/result.h"
#include "onenote_reader/store.h"

namespace onenote_reader::detail {

// The alternative packaging, from the start of its 1024-byte-less header.
base::Result<std::unique_ptr<Store>, Error> open_packaging(std::span<const std::uint8_t> bytes,
                                                           Budget& budget);
// The revision store; may hand over to a packaged copy after its last chunk.
base::Result<std::unique_ptr<Store>, Error> open_revision_store(std::span<const std::uint8_t> bytes,
                                                                Budget& budget);

// Builds an object from its property-set record once its stream ids are known.
base::Result<Object, Error> make_object(std::uint32_t jcid, std::span<const std::uint8_t> record,
                                        StreamIds ids);

}  // namespace onenote_reader::detail
