// Files held in memory, for tests and in-process runs: made in code, and able to fail on
// demand where a real file cannot (a device error at a chosen read).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pc/dos/host_files.h"

namespace pc::dos {

class MemoryFiles : public HostFiles {
public:
    void Add(const std::string& name, std::vector<std::uint8_t> bytes);
    void AddDirectory(const std::string& name);
    const std::vector<std::uint8_t>* Find(const std::string& name) const;

    // The next read of `name` (counting from now, 1 = the very next) fails as a device error.
    void FailRead(const std::string& name, int nth_read = 1);
    // Every read of `name` that reaches byte `position` fails as a device error: a bad place on
    // the disk, the same whatever the order of the reads.
    void FailReadsOf(const std::string& name, std::uint64_t position);
    // Opening `name` fails with `error`.
    void FailOpen(const std::string& name, DosError error);
    // Opening `name` for reading and writing fails with access denied, as on a read-only disk.
    void MakeReadOnly(const std::string& name);

    std::unique_ptr<HostFile> Open(std::string_view name, Access access, DosError& error) override;
    DosError GetAttributes(std::string_view name, std::uint8_t& attributes) override;

    int open_files() const { return *open_files_; }

    // Device errors given so far by FailRead.
    int device_errors() const { return *device_errors_; }

    // Accesses of each opened file: how the program opened it.
    std::vector<std::pair<std::string, Access>> opened;

private:
    struct Entry {
        std::shared_ptr<std::vector<std::uint8_t>> bytes;
        int fail_after_reads = 0;  // 0: never fails
        std::uint64_t bad_byte = UINT64_MAX;
        DosError open_error = DosError::kNone;
        bool read_only = false;
    };

    std::map<std::string, Entry, std::less<>> files_;
    std::set<std::string, std::less<>> directories_;
    std::shared_ptr<int> open_files_ = std::make_shared<int>(0);
    std::shared_ptr<int> device_errors_ = std::make_shared<int>(0);
    std::shared_ptr<std::mutex> reads_ = std::make_shared<std::mutex>();
};

}  // namespace pc::dos
