// The machine's own files, with the reads of each open file served from a buffer: for programs
// that read whole files a row at a time (the viewer, greyview-export), where a system call per
// row costs more than the row. Opening and the get-attributes service are the real
// files' own, so names are found and refused exactly as there. The files must not change while
// they are read.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "host/real_files.h"
#include "pc/dos/host_files.h"

namespace host {

class BufferedFiles : public pc::dos::HostFiles {
public:
    // Each open file's buffer holds up to `buffer_bytes`. With `first_fill` (smaller), a file's
    // first read from the system asks for that many bytes and each further one for twice the
    // last, up to `buffer_bytes`: a file opened only for its first bytes (a header looked at,
    // then closed) costs a small read instead of a whole buffer.
    explicit BufferedFiles(std::size_t buffer_bytes = std::size_t{1} << 18,
                           std::size_t first_fill = 0)
        : buffer_bytes_(buffer_bytes), first_fill_(first_fill) {}

    std::unique_ptr<pc::dos::HostFile> Open(std::string_view name, pc::dos::Access access,
                                            pc::dos::DosError& error) override;

    pc::dos::DosError GetAttributes(std::string_view name, std::uint8_t& attributes) override {
        return real_.GetAttributes(name, attributes);
    }

    // Every file opened so far, by device and inode.
    OpenedFiles& opened() { return real_.opened(); }

private:
    RealFiles real_;
    std::size_t buffer_bytes_;
    std::size_t first_fill_;
};

}  // namespace host
