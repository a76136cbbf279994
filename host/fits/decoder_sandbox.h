// What the decoder process gives up before it reads a file: a parent that dies takes it along,
// the system calls it may make are filtered (no file is opened, no process started, nothing
// sent over a network; where the kernel offers seccomp), and its address space is limited to
// what the image needs plus a margin.
//
// Threads. The decoding may start threads at any time, one per usable core (host::UsableCores)
// at most: the filter lets clone through for threads only (the new task shares the memory, the
// descriptors, the file-system context and the signal handlers), each thread has a stack of
// kThreadStackBytes, and every thread allocates from the one heap of the process, so that the
// address-space limit holds one stack per core and no heap reservation of a thread's own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

inline constexpr std::size_t kThreadStackBytes = std::size_t{4} << 20;

class DecoderSandbox {
public:
    // Ties the process to `parent` (false when that process is gone already), keeps a view of
    // the process's own memory use for the limit, and sets the threads' stacks and heap.
    bool Enter(std::int64_t parent);
    // Installs the system-call filter: reads, writes to standard output and error, memory
    // management, sizing the shared memory, threads, ending. False when the kernel has no
    // filter.
    bool Filter();
    // Limits the address space to what it is now plus `bytes` plus a margin and the threads'
    // stacks, and the processor time (of all threads together) to 20 s plus 1 s for every
    // 32 MiB of `bytes`.
    void LimitResources(std::uint64_t bytes) const;

private:
    int statm_fd_ = -1;  // /proc/self/statm, opened before the filter
};

}  // namespace host
