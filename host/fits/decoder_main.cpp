// greyview-fits-decoder: decodes one image of a FITS file for greyview's programs, in a process
// of its own, so that CFITSIO failing on a hostile file (a crash, an abort, a loop that never
// ends, memory it should not take) fails this process only. The request, the descriptors and
// the report are described in host/fits_client/decoder_protocol.h; the program is started by
// host::FitsDecoder and by nothing else.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "host/cores.h"
#include "host/fits/cfitsio_image.h"
#include "host/fits/decoder_sandbox.h"
#include "host/fits_client/decoder_protocol.h"
#include "host/posix.h"
#include "pc/fits_units.h"

namespace {

void WriteReport(const host::decoder::Report& report) {
    (void)host::WriteAll(1, host::decoder::EncodeReport(report));
}

// The shared memory sized to `bytes` and mapped; nullptr when it cannot be had.
std::uint8_t* SharedMemory(std::uint64_t bytes) {
    if (bytes == 0) bytes = 1;
    if (::ftruncate(host::decoder::kSharedFd, static_cast<off_t>(bytes)) != 0) return nullptr;
    void* address = ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE,
                           MAP_SHARED, host::decoder::kSharedFd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(address);
}

#ifdef GREYVIEW_DECODER_FAULTS
// Test builds only: the faults a real file cannot be counted on to cause, asked for by the
// name of a card in the file's first block ("GVFAULT = 'crash'", 'abort', 'memory', 'hang').
void InjectFault() {
    std::string block(pc::kFitsBlockBytes, ' ');
    if (::pread(host::decoder::kImageFd, block.data(), block.size(), 0) <= 0) return;
    const std::size_t at = block.find("GVFAULT =");
    const std::size_t open = block.find('\'', at);
    if (at == std::string::npos || open == std::string::npos) return;
    const std::string fault = block.substr(open + 1, block.find('\'', open + 1) - open - 1);
    if (fault == "crash") std::raise(SIGSEGV);
    if (fault == "abort") std::abort();
    if (fault == "memory") {
        std::vector<std::vector<char>> held;
        for (;;)
            held.emplace_back(std::size_t{1} << 26, 'x');
    }
    if (fault == "hang") {
        volatile bool forever = true;
        while (forever) {}
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    host::decoder::Request request;
    std::string why;
    if (!host::decoder::ParseRequestArguments(arguments, request, why)) {
        WriteReport({.answer = host::decoder::Answer::kRefused, .reason = why});
        return 2;
    }
    if (request.threads > 0) host::LimitUsableCores(request.threads);
    host::DecoderSandbox sandbox;
    if (!sandbox.Enter(request.parent)) return 1;
    sandbox.Filter();  // where the kernel has none, the limits below still hold
    host::decoder::Report report;
    try {
        report = host::DecodeFitsImage(host::decoder::kImageFd, request, SharedMemory,
                                       [&](std::uint64_t bytes) {
                                           sandbox.LimitResources(bytes);
#ifdef GREYVIEW_DECODER_FAULTS
                                           InjectFault();
#endif
                                       });
    } catch (const std::bad_alloc&) {
        report = {.answer = host::decoder::Answer::kRefused,
                  .reason = "its image needs more memory than the decoder may use"};
    }
    WriteReport(report);
    return 0;
}
