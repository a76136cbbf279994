// Memory for the large planes of values (an image as read, the pyramid's levels): left
// uninitialised, so that its pages are first touched by the threads that fill them instead of
// being zeroed by one, and advised into huge pages where the system offers them on request,
// which makes the page faults of a plane of some hundred megabytes a few hundred instead of tens
// of thousands.
#pragma once

#include <cstddef>
#include <memory>

namespace look {

// `bytes` bytes of uninitialised memory, aligned for any value; throws std::bad_alloc when the
// system has none.
std::shared_ptr<void> PlaneBytes(std::size_t bytes);

// A plane of `count` uninitialised values of T (a trivial type).
template <typename T>
std::shared_ptr<T[]> NewPlane(std::size_t count) {
    std::shared_ptr<void> bytes = PlaneBytes(count * sizeof(T));
    T* first = static_cast<T*>(bytes.get());
    return std::shared_ptr<T[]>(std::move(bytes), first);
}

}  // namespace look
