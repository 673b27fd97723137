#pragma once
// A local edit as a transaction hands it to the document state: the remote
// form of its content, its container and the id and lamport of its first atom.
#include <cstddef>

#include "mavo_common/id.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/op/content.h"

namespace mavo_internal::op {

struct RawOp {
  mavo_common::ID id;
  mavo_common::Lamport lamport = 0;
  ContainerIdx container;
  content::RawOpContent content;

  std::size_t atom_len() const { return content.atom_len(); }
};

}  // namespace mavo_internal::op
