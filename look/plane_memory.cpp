#include "look/plane_memory.h"

#include <new>
#include <sys/mman.h>

namespace look {

namespace {

// Below this a plane comes from the ordinary heap: a huge page would be mostly waste.
constexpr std::size_t kMappedFrom = std::size_t{4} << 20;

}  // namespace

std::shared_ptr<void> PlaneBytes(std::size_t bytes) {
    if (bytes < kMappedFrom) {
        return std::shared_ptr<void>(::operator new(bytes == 0 ? 1 : bytes),
                                     [](void* p) { ::operator delete(p); });
    }
    void* mapped =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    // Advice only: without huge pages the plane works the same, in small pages.
    (void)::madvise(mapped, bytes, MADV_HUGEPAGE);
    return std::shared_ptr<void>(mapped, [bytes](void* p) { ::munmap(p, bytes); });
}

}  // namespace look
