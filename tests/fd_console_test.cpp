// The standard descriptors a program is started without: each is taken by /dev/null opened the
// wrong way round, so no file the program opens lands there and the console still meets a
// closed descriptor (EBADF) where it reads its input or writes its outputs.
#include "host/fd_console.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Probe {
    bool occupied = false;  // something holds the descriptor
    int error = 0;          // errno of the read (descriptor 0) or write (1, 2) tried on it
};

TEST(GuardStandardDescriptors, AClosedOneIsHeldYetStaysClosedToTheConsole) {
    for (const int fd : {0, 1, 2}) {
        const int saved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        ::close(fd);
        host::GuardStandardDescriptors();
        Probe probe;
        probe.occupied = ::fcntl(fd, F_GETFD) != -1;
        char byte = 'x';
        const ssize_t n = fd == 0 ? ::read(fd, &byte, 1) : ::write(fd, &byte, 1);
        probe.error = n < 0 ? errno : 0;
        ::dup2(saved, fd);
        ::close(saved);
        // Checked only now that the outputs are back.
        EXPECT_TRUE(probe.occupied) << "descriptor " << fd;
        EXPECT_EQ(probe.error, EBADF) << "descriptor " << fd;
    }
}

// An open descriptor is left as it is.
TEST(GuardStandardDescriptors, AnOpenOneIsLeftAlone) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
    ::dup2(ends[0], 0);
    host::GuardStandardDescriptors();
    ASSERT_EQ(::write(ends[1], "y", 1), 1);
    char byte = 0;
    const ssize_t n = ::read(0, &byte, 1);
    ::dup2(saved, 0);
    for (const int fd : {saved, ends[0], ends[1]})
        ::close(fd);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(byte, 'y');
}

}  // namespace
