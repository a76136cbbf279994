// The host's POSIX kit: the owned descriptor, the whole write, the path split.
#include "host/posix.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks the host's descriptor and path helpers on real kernel objects: /dev/null for ownership,
// pipes for long writes, /dev/full for a failing one. IsOpen asks the kernel about a number, so a
// close is seen from outside its owner. In the pipe tests a second thread drains the read end
// while the main thread writes; the write end is then closed, the thread joined and the bytes
// compared.
bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesWhatItOwnsOnceAndNothingElse) {
    int raw = -1;
    {
        host::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        raw = fd.get();
        ASSERT_TRUE(IsOpen(raw));
        const host::UniqueFd moved = std::move(fd);
        EXPECT_EQ(moved.get(), raw);
    }
    // This must come before the next open, which could be given the same number again.
    EXPECT_FALSE(IsOpen(raw));

    host::UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int released = kept.Release();
    // After Release there is nothing left to close, so the test has to close the number itself.
    kept.Reset();
    EXPECT_TRUE(IsOpen(released));
    ::close(released);

    host::UniqueFd closed(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(closed.Close(), 0);
    EXPECT_EQ(closed.Close(), EBADF);     // as close(-1) answers
    const host::UniqueFd here(AT_FDCWD);  // never closed
}

// More than a pipe holds, so the writer is taken in parts while the reader drains the pipe.
TEST(WriteAll, WritesEverythingInPartsAndSaysWhyItCannot) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const host::UniqueFd reader(ends[0]);
    host::UniqueFd writer(ends[1]);
    // 1 MiB against the 64 KiB a Linux pipe holds by default. The pattern repeats every 251 bytes,
    // so a lost or doubled block of 4096 would shift it and show.
    std::string text(1 << 20, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7 % 251);
    std::string got;
    std::thread drain([&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(reader.get(), buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
    });
    EXPECT_EQ(host::WriteAll(writer.get(), text), 0);
    // The reader's loop ends at a read of 0, which needs the write end closed; joining first would
    // wait for ever.
    writer.Reset();
    drain.join();
    EXPECT_EQ(got, text);

    const host::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid());
    EXPECT_EQ(host::WriteAll(full.get(), "x"), ENOSPC);
    EXPECT_EQ(host::WriteAll(-1, "x"), EBADF);
    EXPECT_EQ(host::WriteAll(-1, ""), 0);  // nothing to write is never a failure
    int calls = 0;
    // The callback's first answer is false (1 > 1), and that alone ends the call with ECANCELED in
    // place of the device's ENOSPC.
    EXPECT_EQ(host::WriteAll(full.get(), "x", [&] { return ++calls > 1; }), ECANCELED);
    EXPECT_EQ(calls, 1);
}

// More pieces than one call of the system takes, empty ones among them, arrive whole and in order.
TEST(WriteAll, WritesPiecesInOrder) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const host::UniqueFd reader(ends[0]);
    host::UniqueFd writer(ends[1]);
    std::string text;
    std::vector<iovec> pieces;
    // Sized once, because the pieces point into these strings and a growing vector would move the
    // short ones.
    std::vector<std::string> parts(3 * IOV_MAX);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Piece 302 is "qq"; pieces 0, 7 and 300 are empty.
        parts[i] = std::string(i % 7 == 0 ? 0 : i % 300, static_cast<char>('a' + i % 26));
        text += parts[i];
        pieces.push_back({.iov_base = parts[i].data(), .iov_len = parts[i].size()});
    }
    std::string got;
    std::thread drain([&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(reader.get(), buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
    });
    EXPECT_EQ(host::WriteAll(writer.get(), pieces), 0);
    writer.Reset();
    drain.join();
    EXPECT_EQ(got, text);

    const host::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    char x = 'x';
    std::vector<iovec> one = {{.iov_base = &x, .iov_len = 1}};
    EXPECT_EQ(host::WriteAll(full.get(), one), ENOSPC);
    std::vector<iovec> none = {{.iov_base = &x, .iov_len = 0}};
    EXPECT_EQ(host::WriteAll(-1, none), 0);  // nothing to write is never a failure
}

TEST(SplitPath, SplitsAtTheLastSlash) {
    // In each case head and name joined give the path back. Folder drops one slash from the head,
    // so "d//" gives "d/", but keeps a lone "/" and turns an empty head into ".".
    struct Case {
        const char* path;
        const char* head;
        const char* name;
        const char* folder;
    };

    const Case cases[] = {
        {"", "", "", "."},
        {"a.png", "", "a.png", "."},
        {"/a.png", "/", "a.png", "/"},
        {"d/a.png", "d/", "a.png", "d"},
        {"/d/e/a.png", "/d/e/", "a.png", "/d/e"},
        {"d//a.png", "d//", "a.png", "d/"},
        {"d/", "d/", "", "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const host::PathParts parts = host::SplitPath(c.path);
        EXPECT_EQ(parts.head, c.head);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.Folder(), c.folder);
    }
}

}  // namespace
