#pragma once
// One file's object spaces, whichever of the two layouts it uses: each space
// is the objects of its chosen revision with dependencies and bases resolved.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "base/result.h"
#include "onenote_reader/error.h"
#include "onenote_reader/ids.h"
#include "onenote_reader/limits.h"
#include "onenote_reader/property_set.h"

namespace onenote_reader {

// What a read has used of its limits, shared by every file of the read.
struct Budget {
  ReadLimits limits;
  std::uint64_t objects = 0;
  std::uint64_t bytes = 0;
  bool take_objects(std::uint64_t n);
  bool take_bytes(std::uint64_t n);
};

enum class DataState { Present, Missing, Unreadable };

struct FileData {
  DataState state = DataState::Missing;
  std::span<const std::uint8_t> bytes;
  std::string extension;  // with its leading "." as stored
};

struct Object {
  std::uint32_t jcid = 0;
  PropertySet props;
  FileData file;  // for file-data objects
  bool is_file_data() const { return jcid & 0x00080000u; }
};

struct ObjectSpace {
  base::HashMap<ExGuid, Object> objects;
  std::vector<std::pair<std::uint32_t, ExGuid>> roots;  // role, object

  const Object* object(const ExGuid& id) const;
  const Object* root(std::uint32_t role) const;
};

enum class FileKind { Section, TableOfContents };

class Store {
 public:
  virtual ~Store() = default;
  FileKind kind() const { return kind_; }
  const CellId& root_cell() const { return root_; }
  // The object space a reference names; null when the file has none such.
  virtual base::Result<const ObjectSpace*, Error> space(const CellId& id) = 0;

 protected:
  FileKind kind_ = FileKind::Section;
  CellId root_;
};

// Opens either layout. `bytes` must outlive the store.
base::Result<std::unique_ptr<Store>, Error> open_store(std::span<const std::uint8_t> bytes,
                                                       Budget& budget);

namespace guids {
Guid file_type_section();
Guid file_type_toc();
Guid format_revision_store();
Guid format_packaging();
Guid schema_section();
Guid schema_toc();
}  // namespace guids

}  // namespace onenote_reader
