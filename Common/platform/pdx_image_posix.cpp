// The image is read from the module's own ELF header, which the linker names __ehdr_start: its
// loadable segments, where the loader placed them.
#include "pdx_image.h"

#include <elf.h>
#include <link.h>
#include <stdint.h>

extern "C" {
extern const ElfW(Ehdr) __ehdr_start __attribute__((weak, visibility("hidden")));
}

namespace {

struct Segment {
  uintptr_t start;
  uintptr_t end;
};

const int kMaxSegments = 16;

struct Image {
  Segment segments[kMaxSegments];
  int count = 0;
  Image() {
    const ElfW(Ehdr) *header = &__ehdr_start;
    if (header == nullptr) return;
    const uintptr_t base = reinterpret_cast<uintptr_t>(header);
    const ElfW(Phdr) *ph = reinterpret_cast<const ElfW(Phdr) *>(base + header->e_phoff);
    // The header lies at the start of the first loadable segment: the load bias follows from it.
    uintptr_t bias = 0;
    bool haveBias = false;
    for (int i = 0; i < header->e_phnum && count < kMaxSegments; ++i) {
      if (ph[i].p_type != PT_LOAD) continue;
      if (!haveBias) {
        if (ph[i].p_offset != 0) return;  // an unusual layout: tell nothing
        bias = base - (uintptr_t)ph[i].p_vaddr;
        haveBias = true;
      }
      if (!(ph[i].p_flags & PF_R)) continue;
      segments[count].start = bias + (uintptr_t)ph[i].p_vaddr;
      segments[count].end = segments[count].start + (uintptr_t)ph[i].p_memsz;
      ++count;
    }
  }
};

}  // namespace

size_t PdxOwnImageBytesFrom(const void *address) {
  static const Image image;
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  for (int i = 0; i < image.count; ++i)
    if (a >= image.segments[i].start && a < image.segments[i].end) return image.segments[i].end - a;
  return 0;
}
