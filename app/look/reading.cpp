#include "app/look/reading.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/image_source.h"
#include "fits/byte_order.h"
#include "fits/fits_reader.h"
#include "fits/header_cards.h"
#include "host/buffered_files.h"
#include "look/plane_memory.h"
#include "pc/dos/console.h"
#include "pc/dos/runtime.h"

namespace lookapp {

namespace {

// One image read on a PC of its own: the runtime over the machine's files (reads buffered),
// with a console that keeps whatever the viewer's modules would say. A file is opened up to
// four times before its rows are read (the signs of a standard file, the FITS reader's and the
// camera reader's headers), so its buffer starts at a header's size and grows as rows are read.
struct Pc {
    host::BufferedFiles files{std::size_t{1} << 18, std::size_t{1} << 12};
    pc::dos::StringConsole console;
    pc::dos::Runtime dos{files, console};
    std::unique_ptr<core::ImageReaders> readers = std::make_unique<core::ImageReaders>(dos);
};

const char* DosErrorText(int code) {
    switch (code) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 100: return "disk read error";
    case 101: return "disk write error";
    case 103: return "file not open";
    case 203: return "out of memory";
    default: return "error";
    }
}

std::string FailureText(const core::ReadingFailure& failure) {
    return std::string(DosErrorText(failure.code)) + " (run-time error " +
           std::to_string(failure.code) + " at " + failure.place + ")";
}

// Why a name found nothing to read.
std::string MissingReason(const std::string& name) {
    struct stat info = {};
    if (::stat(name.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "is a directory";
        if (!S_ISREG(info.st_mode)) return "not a regular file";
    }
    if (name.find('.') == std::string::npos) return "no such file (nor " + name + ".fit)";
    return "no such file";
}

// Whether an image of `pixels` fits in half the machine's memory, counted at four bytes a pixel:
// its 16-bit values and the float levels of a window's pyramid over them. A camera header may
// announce 65535 x 65535 pixels for a file of a few bytes (whose missing rows repeat).
bool FitsInMemory(std::size_t pixels) {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_bytes = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_bytes <= 0) return true;
    return pixels * 4 <= static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(page_bytes);
}

// The open image of the viewer's readers, every row, as its 16-bit values: the readers give
// every pixel of a row a value.
look::Image ImageOfRows(core::ImageReaders& readers) {
    const std::size_t width = readers.run.Width;
    const std::size_t height = readers.run.Height;
    std::shared_ptr<std::uint16_t[]> values = look::NewPlane<std::uint16_t>(width * height);
    for (std::uint32_t r = 1; r <= height; ++r) {
        const std::span<const std::uint16_t> row = readers.ReadRow(r);
        std::copy(row.begin(), row.end(), values.get() + (r - 1) * width);
    }
    look::Image image{.width = width,
                      .height = height,
                      .values16 = std::span<const std::uint16_t>(values.get(), width * height)};
    image.storage = std::move(values);
    if (readers.Source() == core::ImageSource::kCamera) {
        image.header_levels =
            look::HeaderLevels{.background = static_cast<double>(readers.run.Background),
                               .range = static_cast<double>(readers.run.Range)};
    }
    image.header = readers.HeaderText();
    return image;
}

// What the viewer's readers make of the name: an image, or the verdict that the standard
// reading should have the file.
struct Original {
    std::optional<look::Image> image = {};
    bool to_standard = false;  // a FITS file the standard reading should read
    std::string path = {};     // the file the FITS reader opened
    std::string note = {};
    std::string reason = {};
};

Original ReadOriginal(const std::string& name, FitsChoice choice) {
    Pc pc;
    Original result;
    pc.dos.Execute([&] {
        if (choice == FitsChoice::kAuto) {
            // The signs of a standard file in what the lookup opens: the FITS reader's name for
            // it, or the name as typed.
            std::vector<std::string> paths = {fits::FitsFileName(name)};
            if (paths.front() != name) paths.push_back(name);
            for (const std::string& path : paths) {
                if (fits::FindStandardSign(pc.dos, path).sign != fits::StandardSign::kNone) {
                    result.to_standard = true;
                    result.path = path;
                    return;
                }
            }
        }
        core::ImageReaders& readers = *pc.readers;
        const core::ImageSource source = readers.Open(name);
        if (source == core::ImageSource::kNone) return;
        if (source == core::ImageSource::kCamera && !readers.camera.HadWidthAndHeight()) {
            result.reason =
                "neither a FITS file nor a camera image file (no Width and Height in its header)";
            readers.Close();
            return;
        }
        if (source == core::ImageSource::kFits && choice == FitsChoice::kAuto) {
            const fits::ByteOrderEvidence evidence = fits::WeighByteOrder(readers.fits);
            const fits::ByteOrder verdict = fits::Verdict(evidence);
            if (verdict == fits::ByteOrder::kStandard) {
                result.to_standard = true;
                result.path = readers.OpenPath();
                result.note = "read as standard FITS, most significant byte first: " +
                              fits::EvidenceText(evidence) +
                              "; --fits original reads it the other way";
                readers.Close();
                return;
            }
            result.note = std::string(verdict == fits::ByteOrder::kDosEra
                                          ? "read in the DOS-era byte order, least significant "
                                            "byte first: "
                                          : "read in the DOS-era byte order, as the pixels do not "
                                            "tell: ") +
                          fits::EvidenceText(evidence) + "; --fits standard reads it the other way";
        }
        if (!FitsInMemory(std::size_t{readers.run.Width} * readers.run.Height)) {
            result.reason = "an image of " + std::to_string(readers.run.Width) + " x " +
                            std::to_string(readers.run.Height) +
                            " pixels is more than half this machine's memory";
            result.note.clear();
            readers.Close();
            return;
        }
        result.image = ImageOfRows(readers);
        readers.Close();
    });
    if (const auto failure = core::FailureOf(pc.dos)) {
        result.image.reset();
        result.to_standard = false;
        result.note.clear();
        result.reason = FailureText(*failure);
    }
    return result;
}

struct StandardResult {
    Reading reading;
    StandardReading::Outcome outcome = StandardReading::Outcome::kNotFits;
};

StandardResult ReadStandard(const std::string& path, const ReadingOptions& options,
                            StandardReading* standard, const std::string& name) {
    StandardResult result;
    Reading& reading = result.reading;
    look::Image image;
    result.outcome = standard->Read(path, options, image, reading.reason);
    switch (result.outcome) {
    case StandardReading::Outcome::kImage: reading.image = std::move(image); break;
    case StandardReading::Outcome::kNotFits: reading.reason = MissingReason(name); break;
    case StandardReading::Outcome::kRefused: break;
    case StandardReading::Outcome::kStopped: reading.stopped = true; break;
    }
    return result;
}

// The file the FITS lookup finds for `name`: the name with ".fit" when it has no point and that
// exists, else the name.
std::string FitsPath(const std::string& name) {
    const std::string fits_name = fits::FitsFileName(name);
    struct stat info = {};
    if (fits_name != name && ::stat(fits_name.c_str(), &info) == 0) return fits_name;
    return name;
}

}  // namespace

Reading ReadImage(const std::string& name, const ReadingOptions& options,
                  StandardReading* standard) {
    if (options.fits == FitsChoice::kStandard) {
        StandardResult result = ReadStandard(FitsPath(name), options, standard, name);
        // What is no FITS file at all may be a camera file.
        if (result.outcome != StandardReading::Outcome::kNotFits) return std::move(result.reading);
    }
    Original original = ReadOriginal(name, options.fits);
    if (original.to_standard) {
        Reading reading = ReadStandard(original.path, options, standard, name).reading;
        reading.note = std::move(original.note);
        return reading;
    }
    Reading reading;
    reading.image = std::move(original.image);
    reading.note = std::move(original.note);
    reading.reason = std::move(original.reason);
    if (!reading.image && reading.reason.empty()) reading.reason = MissingReason(name);
    return reading;
}

}  // namespace lookapp
