#include "host/fits/decoder_sandbox.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "host/fits_client/decoder_protocol.h"

namespace host {

namespace {

constexpr std::uint64_t kMarginBytes = std::uint64_t{64} << 20;
constexpr rlim_t kBaseSeconds = 20;
constexpr std::uint64_t kBytesPerSecond = std::uint64_t{1} << 25;

}  // namespace

bool DecoderSandbox::Enter(std::int64_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return false;
    statm_fd_ = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    return true;
}

bool DecoderSandbox::Filter() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (filter == nullptr) return false;
    bool fine = true;
    const auto allow = [&](int call) {
        fine = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0 && fine;
    };
    for (const int call : {SCMP_SYS(read),          SCMP_SYS(pread64),
                           SCMP_SYS(lseek),         SCMP_SYS(fstat),
                           SCMP_SYS(newfstatat),    SCMP_SYS(mmap),
                           SCMP_SYS(munmap),        SCMP_SYS(mremap),
                           SCMP_SYS(mprotect),      SCMP_SYS(brk),
                           SCMP_SYS(madvise),       SCMP_SYS(close),
                           SCMP_SYS(exit),          SCMP_SYS(exit_group),
                           SCMP_SYS(rt_sigreturn),  SCMP_SYS(rt_sigprocmask),
                           SCMP_SYS(rt_sigaction),  SCMP_SYS(futex),
                           SCMP_SYS(getpid),        SCMP_SYS(gettid),
                           SCMP_SYS(clock_gettime), SCMP_SYS(getrandom),
                           SCMP_SYS(sysinfo),       SCMP_SYS(sigaltstack)}) {
        allow(call);
    }
    const auto allow_if = [&](int call, unsigned argument, scmp_datum_t value) {
        // The comparison built as a value: the library's SCMP_CMP macro is a C compound literal.
        const scmp_arg_cmp comparison{
            .arg = argument, .op = SCMP_CMP_EQ, .datum_a = value, .datum_b = 0};
        fine = seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, 1, &comparison) == 0 && fine;
    };
    allow_if(SCMP_SYS(write), 0, 1);
    allow_if(SCMP_SYS(write), 0, 2);
    allow_if(SCMP_SYS(ftruncate), 0, decoder::kSharedFd);
    allow_if(SCMP_SYS(prlimit64), 0, 0);
    allow_if(SCMP_SYS(tgkill), 0, static_cast<scmp_datum_t>(::getpid()));
    fine = fine && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return fine;
}

void DecoderSandbox::LimitResources(std::uint64_t bytes) const {
    // Processor time: 20 s and one more for every 32 MiB the image needs, many times what
    // decoding takes, so that a decoder caught in a loop ends (SIGXCPU) when nobody stops it.
    const rlim_t seconds = kBaseSeconds + bytes / kBytesPerSecond;
    const rlimit time = {.rlim_cur = seconds, .rlim_max = seconds + 1};
    ::setrlimit(RLIMIT_CPU, &time);
    // The sanitizers' shadow memory takes terabytes of address space: no limit there.
    if (decoder::kSanitizedBuild || statm_fd_ < 0) return;
    std::array<char, 128> text = {};
    const ssize_t got = ::pread(statm_fd_, text.data(), text.size() - 1, 0);
    if (got <= 0) return;
    std::uint64_t pages = 0;
    std::from_chars(text.data(), text.data() + got, pages);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t now = pages * static_cast<std::uint64_t>(page_size > 0 ? page_size : 4096);
    const rlimit limit = {.rlim_cur = now + bytes + kMarginBytes,
                          .rlim_max = now + bytes + kMarginBytes};
    ::setrlimit(RLIMIT_AS, &limit);
}

}  // namespace host
