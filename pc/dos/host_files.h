// The host's file system as the PC's DOS sees it. The real one (host/) opens files of the
// machine; the in-memory one (pc/dos/memory_files.h) holds files made in code and can fail on
// demand, for faults that real files cannot produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pc/dos/dos_error.h"

namespace pc::dos {

// DOS file attribute bits.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrVolumeLabel = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

// The host's '/' separates the folders of a name, where DOS has '\'.
inline constexpr char kPathSeparator = '/';

// `name` in `folder`: a separator goes between the two unless the folder is empty or already
// ends in one.
inline std::string InFolder(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != kPathSeparator) path.push_back(kPathSeparator);
    path.append(name);
    return path;
}

enum class Access : std::uint8_t { kRead, kReadWrite };

class HostFile {
public:
    virtual ~HostFile() = default;
    // Reads up to buffer.size() bytes from the current position; `got` is what arrived (less
    // only at the end of the file). An error leaves `got` as far as the read came.
    virtual DosError Read(std::span<std::uint8_t> buffer, std::size_t& got) = 0;
    // Sets the position; beyond the end is allowed (reads there deliver nothing).
    virtual DosError Seek(std::uint64_t position) = 0;
    // Reads up to buffer.size() bytes from byte `position` on, as Read does, but leaves the
    // current position alone. Safe from several threads at once, while no other operation runs
    // on the file.
    virtual DosError ReadAt(std::uint64_t position, std::span<std::uint8_t> buffer,
                            std::size_t& got) const = 0;
    // The file's size in bytes, as it is now.
    virtual DosError Size(std::uint64_t& bytes) const = 0;
    virtual DosError Close() = 0;
};

// A file whose reads in order are reads at its own position: Read reads there and moves on by
// what arrived, Seek sets the position.
class PositionedFile : public HostFile {
public:
    DosError Read(std::span<std::uint8_t> buffer, std::size_t& got) final {
        const DosError error = ReadAt(position_, buffer, got);
        position_ += got;
        return error;
    }

    DosError Seek(std::uint64_t position) override {
        position_ = position;
        return DosError::kNone;
    }

private:
    std::uint64_t position_ = 0;
};

class HostFiles {
public:
    virtual ~HostFiles() = default;
    // Opens a regular file. Directories, FIFOs and devices fail as a missing file does, at
    // once and without blocking.
    virtual std::unique_ptr<HostFile> Open(std::string_view name, Access access,
                                           DosError& error) = 0;
    // The get-attributes service: a directory has kAttrDirectory; anything that is neither a
    // directory nor a regular file is reported missing.
    virtual DosError GetAttributes(std::string_view name, std::uint8_t& attributes) = 0;
};

}  // namespace pc::dos
