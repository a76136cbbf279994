// Memory for the large planes of values (an image as read, the pyramid's levels), left
// uninitialised: its pages are first touched by the threads that fill them, in parallel,
// instead of being zeroed by one thread before the work starts.
#pragma once

#include <cstddef>
#include <memory>

namespace look {

// A plane of `count` uninitialised values of T (a trivial type); throws std::bad_alloc when
// the system has no memory for it.
template <typename T>
std::shared_ptr<T[]> NewPlane(std::size_t count) {
    return std::shared_ptr<T[]>(new T[count]);
}

}  // namespace look
