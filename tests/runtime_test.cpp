/*
 * Checks how Runtime reproduces a DOS program's run time: reading lines from text files and from
 * the console, ending a run with an exit code and an error line, and opening, seeking and reading
 * files of records. Each test builds a Runtime from a store of files, either a real temporary
 * folder or files in memory, and a StringConsole whose text is examined afterwards. A file is tied
 * to its name with Assign before it is opened. Calls expected to end the run are made inside
 * Execute, which turns that end into the exit code.
 */
#include "pc/dos/runtime.h"

#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/real_files.h"
#include "pc/dos/memory_files.h"
#include "tests/testing/case_name.h"
#include "tests/testing/support.h"

namespace {

using pc::dos::DosError;
using pc::dos::File;
using pc::dos::Runtime;
using pc::dos::StringConsole;
using pc::dos::TextFile;

// ---- Text-file lines --------------------------------------------------------------------------

struct TextLinesCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;  // the first lines read, in order
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct's raw bytes.
void PrintTo(const TextLinesCase& c, std::ostream* os) {
    *os << c.name;
}

// The split literals keep a hex escape from swallowing the next letter: "\x1Ac" would be read as
// one escape. In CrLfAcrossTwoBlocks the 65535 characters fill offsets 0 to 65534, so the CR is
// the last byte of the first 65536 and the LF opens the next block. In CtrlZInALaterBlock offset
// 140000 lies past two whole blocks (131072), so the end mark is met while the rest of a long line
// is being skipped.
const TextLinesCase kTextLinesCases[] = {
    {"CrLfEndsALine", "one\r\ntwo\r\n", {"one", "two", ""}},
    {"CrAloneEndsALine", "one\rtwo\r", {"one", "two", ""}},
    {"LfAloneIsAnOrdinaryCharacter", "one\ntwo\r\n", {"one\ntwo", ""}},
    {"LfBeforeCrIsPartOfTheLine", "512\n\r\nnext\r\n", {"512\n", "next"}},
    {"OnlyOneLfBelongsToTheLineEnd", "a\r\n\nb\r\n", {"a", "\nb"}},
    {"CtrlZEndsTheText",
     "a\r\nb\x1A"
     "c\r\nd\r\n",
     {"a", "b", "", ""}},
    {"CtrlZAtLineStart",
     "\x1A"
     "a\r\n",
     {"", "", ""}},
    {"PastTheEndIsEmpty", "last", {"last", "", ""}},
    {"EmptyFile", "", {"", ""}},
    {"LongLineKeeps255", std::string(300, 'x') + "\r\nnext\r\n", {std::string(255, 'x'), "next"}},
    // Longer than the 64 KiB the file is read in at a time: its end is found in a later block.
    {"LineLongerThanTheReadBufferIsCutAndSkipped",
     std::string(70000, 'y') + "\r\nafter\r\n",
     {std::string(255, 'y'), "after"}},
    // The file is read in blocks of 64 KiB: a CR ending one and its LF starting the next.
    {"CrLfAcrossTwoBlocks",
     std::string(65535, 'y') + "\r\nafter\r\n",
     {std::string(255, 'y'), "after", ""}},
    {"CtrlZInALaterBlock",
     std::string(140000, 'y') + "\x1A" + "z\r\n",
     {std::string(255, 'y'), "", ""}},
};

class TextLinesTest : public testing::TestWithParam<TextLinesCase> {};

TEST_P(TextLinesTest, ReadsLikeTheDosRuntime) {
    test::TempDir dir;
    dir.Write("h.txt", GetParam().bytes);
    host::RealFiles files(dir.path().string());
    StringConsole console;
    Runtime dos(files, console);
    TextFile text;
    dos.Assign(text, "h.txt");
    dos.ResetText(text);
    std::vector<std::string> lines;
    // The number of expected lines sets the number of reads, so a case reads past the end of its
    // text simply by listing more empty strings.
    for (std::size_t i = 0; i < GetParam().expected.size(); ++i)
        lines.push_back(dos.ReadTextLine(text));
    EXPECT_EQ(lines, GetParam().expected);
    dos.CloseText(text);
}

INSTANTIATE_TEST_SUITE_P(Table, TextLinesTest, testing::ValuesIn(kTextLinesCases),
                         test::CaseName());

// ---- Console lines ----------------------------------------------------------------------------

TEST(ConsoleLines, LfAndCrLfEndLinesAndTheEndReadsEmpty) {
    pc::dos::MemoryFiles files;
    // Unlike in a text file, a bare LF ends a line here. Of the 300 z's the first 255 are returned
    // and the other 45 dropped, as the next read gives "last", which counts as a line although
    // nothing ends it.
    StringConsole console("a\r\nb\n" + std::string(300, 'z') + "\nlast");
    Runtime dos(files, console);
    EXPECT_EQ(dos.ReadLine(), "a");
    EXPECT_EQ(dos.ReadLine(), "b");
    EXPECT_EQ(dos.ReadLine(), std::string(255, 'z'));
    EXPECT_EQ(dos.ReadLine(), "last");
    EXPECT_EQ(dos.ReadLine(), "");
    EXPECT_EQ(dos.ReadLine(), "");
}

// ---- Ending a run -----------------------------------------------------------------------------

TEST(Execute, ExitHooksRunInChainOrderOnEveryKindOfEnd) {
    enum class End { kNormal, kHalt, kRunError, kOutOfMemory };
    // Files, console and runtime are made anew for each kind of end, so no hook or error text
    // carries over.
    for (End end : {End::kNormal, End::kHalt, End::kRunError, End::kOutOfMemory}) {
        pc::dos::MemoryFiles files;
        StringConsole console;
        Runtime dos(files, console);
        std::vector<std::string> order;
        const int code = dos.Execute([&] {
            // First hook registered, then a second one that chains to it.
            dos.exit_hook = [&] { order.push_back("first at " + std::string(dos.place())); };
            // Takes the first hook out and leaves the slot empty, the way a program saves the old
            // exit procedure before installing its own.
            auto saved = std::exchange(dos.exit_hook, nullptr);
            // The saved hook is captured by value because this hook runs after the body has ended,
            // when the local variable is gone; order and dos outlive the run and can be referred
            // to.
            dos.exit_hook = [&, saved] {
                order.push_back("second");
                // The second hook never calls the first. It only puts it back, and the order
                // expected below holds because Execute goes on to run a hook that was set during
                // another.
                dos.exit_hook = saved;
            };
            // Names the current place until the end of this scope. The error lines below still
            // give ReadFitsRow, although the hooks, which run before the report, already see
            // ProgramDriver.
            Runtime::Place place(dos, "ReadFitsRow");
            if (end == End::kHalt) dos.Halt(7);
            if (end == End::kRunError) dos.RunError(DosError::kDiskReadError);
            // An allocation failure reaches Execute as an ordinary C++ exception and has to come
            // out as error 203, with the hooks run as for the other ends.
            if (end == End::kOutOfMemory) throw std::bad_alloc();
        });
        // The hooks run outside the place the run ended in.
        EXPECT_THAT(order, testing::ElementsAre("second", "first at ProgramDriver"));
        switch (end) {
        case End::kNormal:
            EXPECT_EQ(code, 0);
            EXPECT_EQ(console.error(), "");
            break;
        case End::kHalt:
            EXPECT_EQ(code, 7);
            EXPECT_EQ(console.error(), "");
            break;
        case End::kRunError:
            EXPECT_EQ(code, 100);
            EXPECT_EQ(console.error(), "Runtime error 100 at ReadFitsRow.\n");
            break;
        case End::kOutOfMemory:
            EXPECT_EQ(code, 203);
            EXPECT_EQ(console.error(), "Runtime error 203 at ReadFitsRow.\n");
            break;
        }
    }
}

TEST(Execute, RunErrorIsReportedAfterTheHooks) {
    pc::dos::MemoryFiles files;
    StringConsole console;
    Runtime dos(files, console);
    dos.Execute([&] {
        // The hook writes to the same error text as the report, which makes their order visible.
        dos.exit_hook = [&] { console.WriteError("hook\n"); };
        dos.RunError(101);
    });
    EXPECT_EQ(console.error(), "hook\nRuntime error 101 at ProgramDriver.\n");
}

TEST(Console, FailedWriteIsRunTimeError101) {
    pc::dos::MemoryFiles files;
    StringConsole console;
    // From here on the console refuses output, so WriteLine must end the run instead of returning.
    console.fail_writes = true;
    Runtime dos(files, console);
    EXPECT_EQ(dos.Execute([&] { dos.WriteLine("x"); }), 101);
}

// ---- Files of records -------------------------------------------------------------------------

class RecordFiles : public testing::Test {
protected:
    // Members are built in the order of declaration: files needs the folder's path, and dos needs
    // files and console, so this order must be kept.
    test::TempDir dir;
    host::RealFiles files{dir.path().string()};
    StringConsole console;
    Runtime dos{files, console};
};

TEST_F(RecordFiles, SeekByRecordAndBlockReadAtTheEnd) {
    dir.Write("r.bin", std::string("0123456789"));
    File f;
    // The dots show which bytes a read left untouched.
    std::vector<std::uint8_t> buffer(8, '.');
    const int code = dos.Execute([&] {
        dos.Assign(f, "r.bin");
        dos.Reset(f, 4);
        // Positions count records, not bytes: with records of 4 bytes, record 1 starts at byte 4
        // and leaves 6 bytes to read. All 6 land in the buffer, but 6 / 4 gives a count of 1.
        dos.Seek(f, 1);
        EXPECT_EQ(dos.BlockRead(f, buffer, 2), 1u);  // "4567" and "89": one whole record
        dos.Close(f);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "456789..");
}

TEST_F(RecordFiles, ExactReadFallingShortIsError100) {
    dir.Write("r.bin", std::string("abc"));
    File f;
    std::vector<std::uint8_t> buffer(4);
    const int code = dos.Execute([&] {
        Runtime::Place place(dos, "ReadFitsRow");
        dos.Assign(f, "r.bin");
        dos.Reset(f, 1);
        // Asks for 4 records of one byte where the file has 3. BlockRead would report the smaller
        // count; the exact form ends the run.
        dos.BlockReadExact(f, buffer, 4);
    });
    EXPECT_EQ(code, 100);
    EXPECT_EQ(console.error(), "Runtime error 100 at ReadFitsRow.\n");
}

TEST_F(RecordFiles, MissingFileIsError2AndTryResetAnswersIt) {
    File f;
    dos.Assign(f, "nothing.bin");
    EXPECT_EQ(dos.TryReset(f, 1), DosError::kFileNotFound);
    EXPECT_FALSE(f.IsOpen());
    // The same missing file through Reset: the error TryReset handed back now ends the run and
    // becomes its exit code.
    EXPECT_EQ(dos.Execute([&] { dos.Reset(f, 1); }), 2);
}

TEST_F(RecordFiles, DirectoryAndFifoFailToOpenAtOnce) {
    std::filesystem::create_directory(dir.path() / "sub");
    // Opening a FIFO for reading normally waits until a writer appears, so an open that did not
    // guard against this would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const char* name : {"sub", "pipe"}) {
        File f;
        dos.Assign(f, name);
        EXPECT_EQ(dos.TryReset(f, 1), DosError::kFileNotFound) << name;
        EXPECT_EQ(dos.TryReset(f, 1, pc::dos::Access::kReadWrite), DosError::kFileNotFound) << name;
        // A directory cannot be opened as a file but still has attributes, while a FIFO is
        // reported as missing in both ways.
        std::uint8_t attributes = 0;
        const DosError attr_error = dos.GetFileAttributes(name, attributes);
        if (std::string(name) == "sub") {
            EXPECT_EQ(attr_error, DosError::kNone);
            EXPECT_EQ(attributes, pc::dos::kAttrDirectory);
        } else {
            EXPECT_EQ(attr_error, DosError::kFileNotFound);
        }
    }
}

// Each of descriptors 0 to 2 closed in turn, and all three: the file goes elsewhere. Nothing
// is written while an output is closed; the checks come after it is back.
TEST_F(RecordFiles, OpenedFilesNeverTakeTheStandardDescriptors) {
    dir.Write("r.bin", std::string("x"));
    const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closings) {
        std::vector<int> saved;
        for (const int fd : closed) {
            // The copy gets the lowest free number from 10 up, so it cannot fill one of the slots
            // being tested.
            saved.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
            ::close(fd);
        }
        File f;
        dos.Assign(f, "r.bin");
        // The system hands out the lowest free descriptor, which here is one just closed, unless
        // the runtime moves the file elsewhere.
        const DosError opened = dos.TryReset(f, 1);
        std::vector<int> taken;  // those of the closed descriptors that are open now
        for (const int fd : closed) {
            // F_GETFD fails on a closed descriptor, so success means that something took the
            // number.
            if (::fcntl(fd, F_GETFD) != -1) taken.push_back(fd);
        }
        // Closed before the standard descriptors are restored; a file sitting on one of them would
        // otherwise close the restored stream later.
        dos.Close(f);
        for (std::size_t i = 0; i < closed.size(); ++i) {
            ::dup2(saved[i], closed[i]);
            ::close(saved[i]);
        }
        EXPECT_EQ(opened, DosError::kNone) << closed.size() << " closed, the first " << closed[0];
        EXPECT_EQ(taken, std::vector<int>{}) << closed.size() << " closed, the first " << closed[0];
    }
}

TEST(MemoryFilesFaults, DeviceErrorOnReadIsError100) {
    pc::dos::MemoryFiles files;
    files.Add("x.bin", std::vector<std::uint8_t>(10, 1));
    // The first BlockRead gets its 5 bytes and the second meets the fault. Five bytes are still
    // left then, so the error cannot come from reaching the end of the file.
    files.FailRead("x.bin", 2);
    StringConsole console;
    Runtime dos(files, console);
    File f;
    std::vector<std::uint8_t> buffer(10);
    const int code = dos.Execute([&] {
        dos.Assign(f, "x.bin");
        dos.Reset(f, 1);
        EXPECT_EQ(dos.BlockRead(f, buffer, 5), 5u);
        dos.BlockRead(f, buffer, 5);
    });
    EXPECT_EQ(code, 100);
}

}  // namespace
