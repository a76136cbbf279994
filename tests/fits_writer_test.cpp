// The standard FITS writer and the placing of finished files, on real files: each cause of a
// failure is its own value, and what stands at a file's place decides what the placing does.
#include "host/fits/fits_writer.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "host/file_placing.h"
#include "host/opened_files.h"
#include "tests/testing/case_name.h"
#include "tests/testing/support.h"

namespace {

namespace fs = std::filesystem;
using host::Existing;
using host::PlaceError;

// One row of the placing table. `put` prepares whatever stands at "out" before the new file is
// placed there, and may register it among the inputs. `error` and `replaced` are checked
// separately, so a row pins both the reported cause and what is left on disk.
struct PlaceCase {
    const char* name;
    std::function<void(const test::TempDir& dir, host::OpenedFiles& inputs)> put;  // at "out"
    Existing existing;
    PlaceError error;
    bool replaced;  // "out" holds the new file afterwards
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const PlaceCase& c, std::ostream* out) {
    *out << c.name;
}

void PutRegular(const test::TempDir& dir, host::OpenedFiles&) {
    dir.Write("out", "old");
}

const PlaceCase kPlaceCases[] = {
    {"NothingThere", [](const test::TempDir&, host::OpenedFiles&) {}, Existing::kKeep,
     PlaceError::kNone, true},
    {"RegularFileKept", PutRegular, Existing::kKeep, PlaceError::kExists, false},
    {"RegularFileReplaced", PutRegular, Existing::kReplace, PlaceError::kNone, true},
    {"AnInputIsNeverReplaced",
     [](const test::TempDir& dir, host::OpenedFiles& inputs) {
         // An input is registered by device and inode number, not by path, so the entry must come
         // from a stat of the very file that stands at "out".
         struct stat info = {};
         ASSERT_EQ(::stat(dir.Write("out", "input").c_str(), &info), 0);
         inputs.Add(info.st_dev, info.st_ino);
     },
     Existing::kReplace, PlaceError::kIsInput, false},
    {"Fifo",
     [](const test::TempDir& dir, host::OpenedFiles&) {
         ASSERT_EQ(::mkfifo((dir / "out").c_str(), 0666), 0);
     },
     Existing::kReplace, PlaceError::kFifo, false},
    {"FifoWithoutReplaceIsStillAFifo",
     [](const test::TempDir& dir, host::OpenedFiles&) {
         // With kKeep the answer is still kFifo and not kExists: the kind of the thing in place
         // takes precedence over the rule for existing files.
         ASSERT_EQ(::mkfifo((dir / "out").c_str(), 0666), 0);
     },
     Existing::kKeep, PlaceError::kFifo, false},
    {"Socket",
     [](const test::TempDir& dir, host::OpenedFiles&) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         const std::string path = dir / "out";
         // The strict bound leaves at least one byte of the zeroed `sun_path` after the copy,
         // which ends the path, since `copy` adds no terminator.
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         // Binding is what creates the socket's entry in the folder; closing the descriptor
         // afterwards does not remove it, so "out" is still a socket when the placing runs.
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
     },
     Existing::kReplace, PlaceError::kSocket, false},
    {"LinkToADevice",
     [](const test::TempDir& dir, host::OpenedFiles&) {
         fs::create_symlink("/dev/null", dir / "out");
     },
     Existing::kReplace, PlaceError::kLink, false},
    {"Folder",
     [](const test::TempDir& dir, host::OpenedFiles&) { fs::create_directory(dir / "out"); },
     Existing::kReplace, PlaceError::kFolder, false},
};

class PlaceFileTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceFileTest, MatchesTable) {
    const PlaceCase& c = GetParam();
    test::TempDir dir;
    host::OpenedFiles inputs;
    // A failed ASSERT inside `put` leaves only that lambda; the test body goes on from here.
    c.put(dir, inputs);
    dir.Write("new.part", "new");
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);

    const host::PlaceResult placed =
        host::PlaceFile(folder, "new.part", "out", c.existing, &inputs);
    ::close(folder);
    EXPECT_EQ(placed.error, c.error);
    EXPECT_EQ(fs::exists(dir / "new.part"), !c.replaced);  // a refused file is the caller's
    // `symlink_status` does not follow a link, so the link to /dev/null counts as not regular. The
    // type check must come first: reading a FIFO that has no writer would block the test.
    const bool holds_new =
        fs::is_regular_file(fs::symlink_status(dir / "out")) &&
        test::ReadFileBytes(dir / "out") == std::vector<std::uint8_t>{'n', 'e', 'w'};
    EXPECT_EQ(holds_new, c.replaced);
}

INSTANTIATE_TEST_SUITE_P(Table, PlaceFileTest, testing::ValuesIn(kPlaceCases), test::CaseName());

// One FitsImageFile goes through all the failures in turn, so the test also shows that a failed
// Create leaves the object usable for the next one.
TEST(FitsWriter, EachFailureIsItsOwnValue) {
    test::TempDir dir;
    host::FitsImageFile file;
    std::vector<std::uint16_t> row = {1, 2};
    EXPECT_EQ(file.WriteRows(1, row).error, host::FitsWriteError::kNotOpen);
    EXPECT_EQ(file.Commit(Existing::kKeep, nullptr).error, host::FitsWriteError::kNotOpen);

    const host::FitsWriteResult no_folder = file.Create(dir / "missing/out.fits", 2, 1, {});
    EXPECT_EQ(no_folder.error, host::FitsWriteError::kFolder);
    EXPECT_EQ(no_folder.error_number, ENOENT);

    const host::FitsCard bad_keyword = {
        .kind = host::FitsCard::Kind::kInteger, .keyword = "A=B", .integer = 1};
    // The valid card comes first so that the expected index 1, counted from 0, really points at
    // the refused one. An equals sign is not allowed in a FITS keyword.
    const host::FitsCard cards[] = {{.kind = host::FitsCard::Kind::kHistory, .text = "fine"},
                                    bad_keyword};
    const host::FitsWriteResult refused = file.Create(dir / "out.fits", 2, 1, cards);
    EXPECT_EQ(refused.error, host::FitsWriteError::kHeaderCard);
    EXPECT_EQ(refused.card, 1u);
    EXPECT_NE(refused.status, 0);
    // A refused header leaves nothing behind, not even a partly written file.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    dir.Write("out.fits", "taken");
    // Create and WriteRows succeed although the name is taken; the conflict shows only at Commit,
    // which leaves the old bytes alone.
    ASSERT_TRUE(file.Create(dir / "out.fits", 2, 1, {}).ok());
    ASSERT_TRUE(file.WriteRows(1, row).ok());
    const host::FitsWriteResult taken = file.Commit(Existing::kKeep, nullptr);
    EXPECT_EQ(taken.error, host::FitsWriteError::kPlace);
    EXPECT_EQ(taken.place.error, PlaceError::kExists);
    EXPECT_EQ(test::ReadFileBytes(dir / "out.fits"),
              (std::vector<std::uint8_t>{'t', 'a', 'k', 'e', 'n'}));
    // The single entry left is the old "out.fits", so the refused Commit has also removed its
    // unfinished file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FitsWriter, AWholeFileIsHeaderAndPaddedDataInBlocks) {
    test::TempDir dir;
    host::FitsImageFile file;
    ASSERT_TRUE(file.Create(dir / "out.fits", 3, 2, {}).ok());
    std::vector<std::uint16_t> rows = {0, 1, 0x8000, 0xFFFF, 0x1234, 2};
    ASSERT_TRUE(file.WriteRows(1, rows).ok());
    ASSERT_TRUE(file.Commit(Existing::kKeep, nullptr).ok());

    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(dir / "out.fits");
    // One header block, then 3 x 2 pixels of 2 bytes: 12 bytes of data padded to a second block of
    // 2880.
    ASSERT_EQ(bytes.size(), 2u * 2880);
    const std::string header(bytes.begin(), bytes.begin() + 2880);
    // Header cards are 80 characters long, and SIMPLE, BITPIX and NAXIS come first, so NAXIS1 is
    // card 3 counted from 0. Its integer ends in column 30.
    EXPECT_EQ(header.substr(3 * 80, 30), "NAXIS1  =                    3");
    EXPECT_EQ(header.substr(4 * 80, 30), "NAXIS2  =                    2");
    // v - 32768 as signed 16 bits, most significant byte first; zeros after the data.
    const std::vector<std::uint8_t> data(bytes.begin() + 2880, bytes.begin() + 2880 + 14);
    // For example 0x1234 - 0x8000 is 0x9234 in 16 bits, stored as 92 34. The last two of the 14
    // bytes are already padding.
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x80, 0x00, 0x80, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x92,
                                               0x34, 0x80, 0x02, 0x00, 0x00}));
}

}  // namespace
