// What the decoder process gives up before it reads a file: a parent that dies takes it along,
// the system calls it may make are filtered (no file is opened, no process started, nothing
// sent over a network; where the kernel offers seccomp), and its address space is limited to
// what the image needs plus a margin.
#pragma once

#include <cstdint>

namespace host {

class DecoderSandbox {
public:
    // Ties the process to `parent` (false when that process is gone already) and keeps a view
    // of the process's own memory use for the limit.
    bool Enter(std::int64_t parent);
    // Installs the system-call filter: reads, writes to standard output and error, memory
    // management, sizing the shared memory, ending. False when the kernel has no filter.
    bool Filter();
    // Limits the address space to what it is now plus `bytes` plus a margin, and the processor
    // time to 20 s plus 1 s for every 32 MiB of `bytes`.
    void LimitResources(std::uint64_t bytes) const;

private:
    int statm_fd_ = -1;  // /proc/self/statm, opened before the filter
};

}  // namespace host
