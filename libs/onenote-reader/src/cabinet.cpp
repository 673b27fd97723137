/*
 * Unpacks a cabinet held in memory by giving libmspack a set of file callbacks that work on byte
 * buffers instead of the disk. The input span is served under one fixed name, and the entry being
 * extracted is collected under another. extract_cabinet first checks the declared sizes of all
 * entries against the limits, then extracts them one after another, pointing the shared MemSystem
 * at a fresh buffer each time. The write callback holds each entry to its declared size.
 */
#include "onenote_reader/cabinet.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <mspack.h>

#include "unicode/unicode.h"

namespace onenote_reader {

namespace {

constexpr const char* kInputName = "notebook.onepkg";
constexpr const char* kOutputName = "entry";

// One open handle. Either `in` and `pos` are used (reading) or `out`, `limit` and `over`
// (writing), as `output` tells.
struct MemFile {
  bool output = false;
  std::span<const std::uint8_t> in;
  std::size_t pos = 0;
  std::vector<std::uint8_t>* out = nullptr;
  std::uint64_t limit = 0;
  bool* over = nullptr;
};

struct MemSystem {
  mspack_system sys{};  // first member: libmspack passes this pointer back
  std::span<const std::uint8_t> input;
  std::vector<std::uint8_t>* target = nullptr;
  std::uint64_t target_limit = 0;
  bool over = false;
};

// Accepts just two pairs of name and mode. The output can be opened only while `target` is set,
// that is during an extract call; anything else gets null, which libmspack takes as a failed open.
mspack_file* mem_open(mspack_system* self, const char* name, int mode) {
  auto* ms = reinterpret_cast<MemSystem*>(self);
  auto* f = new (std::nothrow) MemFile();
  if (!f) return nullptr;
  if (mode == MSPACK_SYS_OPEN_READ && std::strcmp(name, kInputName) == 0) {
    f->in = ms->input;
  } else if (mode == MSPACK_SYS_OPEN_WRITE && std::strcmp(name, kOutputName) == 0 && ms->target) {
    f->output = true;
    f->out = ms->target;
    f->limit = ms->target_limit;
    f->over = &ms->over;
  } else {
    delete f;
    return nullptr;
  }
  return reinterpret_cast<mspack_file*>(f);
}

void mem_close(mspack_file* file) { delete reinterpret_cast<MemFile*>(file); }

int mem_read(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<MemFile*>(file);
  if (f->output || bytes < 0) return -1;
  // Short reads are normal: with 10 bytes left and 4096 asked for, 10 are copied, and at the end
  // the result is 0, meaning end of file. The subtraction cannot wrap because `pos` never passes
  // the size.
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes), f->in.size() - f->pos);
  if (n) std::memcpy(buffer, f->in.data() + f->pos, n);
  f->pos += n;
  return static_cast<int>(n);
}

int mem_write(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<MemFile*>(file);
  if (!f->output || bytes < 0) return -1;
  // The inner min keeps the unsigned subtraction from wrapping. With a limit of 100 and 90 bytes
  // held, 10 more fit and 11 are refused whole. `over` records the reason, which libmspack's error
  // code would not show.
  if (static_cast<std::uint64_t>(bytes) > f->limit - std::min<std::uint64_t>(f->limit, f->out->size())) {
    *f->over = true;
    return -1;
  }
  auto* p = static_cast<const std::uint8_t*>(buffer);
  f->out->insert(f->out->end(), p, p + bytes);
  return bytes;
}

int mem_seek(mspack_file* file, off_t offset, int mode) {
  auto* f = reinterpret_cast<MemFile*>(file);
  if (f->output) return -1;
  long long base = mode == MSPACK_SYS_SEEK_START ? 0
                   : mode == MSPACK_SYS_SEEK_CUR ? static_cast<long long>(f->pos)
                                                 : static_cast<long long>(f->in.size());
  long long to = base + static_cast<long long>(offset);
  // The position just past the last byte is allowed. Rejecting anything beyond it keeps the rule
  // that mem_read relies on.
  if (to < 0 || to > static_cast<long long>(f->in.size())) return -1;
  f->pos = static_cast<std::size_t>(to);
  return 0;
}

off_t mem_tell(mspack_file* file) {
  auto* f = reinterpret_cast<MemFile*>(file);
  // Output is only ever appended, so its size is its position.
  return static_cast<off_t>(f->output ? f->out->size() : f->pos);
}

void mem_message(mspack_file*, const char*, ...) {}
void* mem_alloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void mem_free(void* p) { std::free(p); }
// libmspack passes the source first, memmove takes the destination first.
void mem_copy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

struct CabCloser {
  mscab_decompressor* d;
  mscabd_cabinet* cab;
  // The cabinet is closed before the decompressor that owns the close call is destroyed. Both
  // still use the callbacks, so the MemSystem has to be declared before this object and so outlive
  // it.
  ~CabCloser() {
    if (cab) d->close(d, cab);
    if (d) mspack_destroy_cab_decompressor(d);
  }
};

std::string entry_name(const mscabd_file* f) {
  std::string raw = f->filename ? f->filename : "";
  std::string name;
  if (f->attribs & MSCAB_ATTRIB_UTF_NAME) {
    name = unicode::sanitize_utf8(raw);
  } else {
    // Without the UTF flag each byte becomes the code point of the same value, so 0xE9 turns into
    // "é". The unsigned type stops bytes from 0x80 up becoming negative.
    for (unsigned char c : raw) unicode::append_utf8(name, c);
  }
  // Safe to do bytewise after decoding, since UTF-8 never uses the backslash byte inside a longer
  // character.
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

}  // namespace

base::Result<CabinetFiles, Error> extract_cabinet(std::span<const std::uint8_t> bytes, const ReadLimits& limits) {
  MemSystem ms;
  ms.sys.open = mem_open;
  ms.sys.close = mem_close;
  ms.sys.read = mem_read;
  ms.sys.write = mem_write;
  ms.sys.seek = mem_seek;
  ms.sys.tell = mem_tell;
  ms.sys.message = mem_message;
  ms.sys.alloc = mem_alloc;
  ms.sys.free = mem_free;
  ms.sys.copy = mem_copy;
  ms.sys.null_ptr = nullptr;
  ms.input = bytes;
  CabCloser c{mspack_create_cab_decompressor(&ms.sys), nullptr};
  if (!c.d) return base::Err(Error::internal());
  c.cab = c.d->open(c.d, kInputName);
  if (!c.cab) return base::Err(Error::malformed_package("the cabinet cannot be read"));
  if (c.cab->prevcab || c.cab->nextcab || (c.cab->flags & (MSCAB_HDR_PREVCAB | MSCAB_HDR_NEXTCAB)))
    return base::Err(Error::malformed_package("the cabinet spans several files"));
  // Declared sizes first, so nothing is inflated past the caps.
  std::size_t count = 0;
  std::uint64_t total = 0;
  for (const mscabd_file* f = c.cab->files; f; f = f->next) {
    // The count includes repeated names. With a cap of 10,000 the 10,001st entry fails.
    if (++count > limits.max_cab_files || f->length > limits.max_cab_file_size) return base::Err(Error::too_large());
    total += f->length;
    if (total > limits.max_cab_total) return base::Err(Error::too_large());
  }
  CabinetFiles out;
  for (mscabd_file* f = c.cab->files; f; f = f->next) {
    std::string name = entry_name(f);
    // The first entry of a name wins. Names are compared after the slash change, so "a\b" and
    // "a/b" are the same entry.
    if (out.count(name)) continue;
    std::vector<std::uint8_t> data;
    data.reserve(f->length);
    ms.target = &data;
    ms.target_limit = f->length;
    int err = c.d->extract(c.d, f, kOutputName);
    ms.target = nullptr;
    // Tested before `err`, because a refused write makes the extraction fail as well and would
    // otherwise be reported as a malformed package.
    if (ms.over) return base::Err(Error::too_large());
    // The size check also catches an entry that ends short of its declared length.
    if (err != MSPACK_ERR_OK || data.size() != f->length) {
      return base::Err(Error::malformed_package("an entry of the cabinet cannot be extracted"));
    }
    out.emplace(std::move(name), std::move(data));
  }
  return out;
}

}  // namespace onenote_reader
