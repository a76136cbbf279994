// Runs a command and reports its peak resident memory: greyview_peak_rss CMD [ARG]...
// The child inherits the standard streams; the figure, in KiB, goes to standard error as
// "peak_rss_kib N", and the exit code is the child's.
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: greyview_peak_rss CMD [ARG]...\n");
        return 2;
    }
    const pid_t child = ::fork();
    if (child < 0) return 127;
    if (child == 0) {
        ::execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        ::_exit(127);
    }
    int status = 0;
    rusage usage = {};
    if (::wait4(child, &status, 0, &usage) != child) return 127;
    std::fprintf(stderr, "peak_rss_kib %ld\n", usage.ru_maxrss);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
