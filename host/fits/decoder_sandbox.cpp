#include "host/fits/decoder_sandbox.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "host/cores.h"
#include "host/fits_client/decoder_protocol.h"

namespace host {

namespace {

constexpr std::uint64_t kMarginBytes = std::uint64_t{64} << 20;
constexpr rlim_t kBaseSeconds = 20;
constexpr std::uint64_t kBytesPerSecond = std::uint64_t{1} << 25;
// What makes a clone a thread of this process: it shares the memory, the signal handlers, the
// descriptors and the file-system context. No new process, and no namespace (the kernel refuses
// every new namespace together with these).
constexpr scmp_datum_t kThreadClone =
    CLONE_VM | CLONE_SIGHAND | CLONE_THREAD | CLONE_FILES | CLONE_FS;

}  // namespace

bool DecoderSandbox::Enter(std::int64_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return false;
    statm_fd_ = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    // Threads allocate from the process's one heap: a heap of their own reserves 64 MiB of
    // address space each, which the limit would have to hold for every core.
    ::mallopt(M_ARENA_MAX, 1);
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) == 0) {
        ::pthread_attr_setstacksize(&attributes, kThreadStackBytes);
        ::pthread_setattr_default_np(&attributes);
        ::pthread_attr_destroy(&attributes);
    }
    return true;
}

bool DecoderSandbox::Filter() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (filter == nullptr) return false;
    bool fine = true;
    const auto allow = [&](int call) {
        fine = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0 && fine;
    };
    for (const int call : {SCMP_SYS(read),
                           SCMP_SYS(pread64),
                           SCMP_SYS(lseek),
                           SCMP_SYS(fstat),
                           SCMP_SYS(newfstatat),
                           SCMP_SYS(mmap),
                           SCMP_SYS(munmap),
                           SCMP_SYS(mremap),
                           SCMP_SYS(mprotect),
                           SCMP_SYS(brk),
                           SCMP_SYS(madvise),
                           SCMP_SYS(close),
                           SCMP_SYS(exit),
                           SCMP_SYS(exit_group),
                           SCMP_SYS(rt_sigreturn),
                           SCMP_SYS(rt_sigprocmask),
                           SCMP_SYS(rt_sigaction),
                           SCMP_SYS(futex),
                           SCMP_SYS(getpid),
                           SCMP_SYS(gettid),
                           SCMP_SYS(clock_gettime),
                           SCMP_SYS(getrandom),
                           SCMP_SYS(sysinfo),
                           SCMP_SYS(sigaltstack),
                           SCMP_SYS(set_robust_list),
                           SCMP_SYS(rseq),
                           SCMP_SYS(sched_yield)}) {
        allow(call);
    }
    // The comparisons built as values: the library's SCMP_CMP macro is a C compound literal.
    const auto allow_when = [&](int call, unsigned argument, scmp_compare op, scmp_datum_t a,
                                scmp_datum_t b) {
        const scmp_arg_cmp comparison{.arg = argument, .op = op, .datum_a = a, .datum_b = b};
        fine = seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, 1, &comparison) == 0 && fine;
    };
    const auto allow_if = [&](int call, unsigned argument, scmp_datum_t value) {
        allow_when(call, argument, SCMP_CMP_EQ, value, 0);
    };
    // Threads: clone with the flags of a thread (its first argument), and clone3, whose flags
    // lie in memory the filter cannot read, answered as a kernel without it would be, so that
    // the C library starts its threads with clone.
    allow_when(SCMP_SYS(clone), 0, SCMP_CMP_MASKED_EQ, kThreadClone, kThreadClone);
    fine = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0 && fine;
    // The cores a task may run on, of any thread: the C library asks it of a thread by its id
    // when it describes the thread's attributes (as the address sanitizer has it do in every
    // thread it starts).
    allow(SCMP_SYS(sched_getaffinity));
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
    const std::uint64_t stacks = std::uint64_t{UsableCores()} * kThreadStackBytes;
    const std::uint64_t most = now + bytes + kMarginBytes + stacks;
    const rlimit limit = {.rlim_cur = most, .rlim_max = most};
    ::setrlimit(RLIMIT_AS, &limit);
}

}  // namespace host
