#include "core/image_rows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>

#include "core/pixel_loops.h"
#include "input/camera_header.h"

namespace core {

namespace {

using pc::dos::DosError;
using Status = BandsOutcome::Status;

// Bytes a thread reads at once: rows enough to make a read worth its call, few enough to stay in
// the cache while they are counted.
constexpr std::uint64_t kChunkBytes = std::uint64_t{1} << 17;
// The longest coded row with its length word, and the two bytes an escape at its end reads.
constexpr std::size_t kLongestCodedRow = 2 + 65535 + 2;
// The window through which the length words of a compressed file are found.
constexpr std::size_t kScanWindowBytes = std::size_t{1} << 16;
// Shares of PixelsPerThread pixels from which a second thread pays (ThreadsFor).
constexpr std::uint64_t kSharesForTwoThreads = 8;
// Bands a thread, about: enough that threads that finish early take over from slower ones.
constexpr std::uint32_t kBandsPerThread = 4;
// Pixels a band, at most: a band of them takes milliseconds, so that a stop, looked at between
// bands, ends the run soon even on an image of 65535 x 65535.
constexpr std::uint64_t kMostBandPixels = std::uint64_t{1} << 20;

// What one thread reads into, allocated before any thread starts. Nothing in it is read before
// it is written, so it is left as the system gives it: its pages cost only once they are used.
struct Worker {
    explicit Worker(const RowPlaces& places)
        : chunk_size(ChunkPixels(places)),
          chunk(std::make_unique_for_overwrite<std::uint16_t[]>(chunk_size)) {
        // Pixels that do not lie in place in the chunk: coded, or two bytes at an odd place.
        if (places.form == RowPlaces::Form::kCoded || places.row_bytes % 2 != 0) {
            pixels = std::make_unique_for_overwrite<std::uint16_t[]>(input::kCodedRowBytes);
        }
    }

    // A standard image's rows come whole rows at a time, as many as kChunkBytes holds.
    static std::size_t ChunkPixels(const RowPlaces& places) {
        if (places.form == RowPlaces::Form::kStandard) {
            const std::size_t width = std::max<std::size_t>(1, places.width);
            return std::max<std::size_t>(1, kChunkBytes / 2 / width) * width;
        }
        const std::size_t bytes = places.form == RowPlaces::Form::kCoded
                                      ? kChunkBytes + kLongestCodedRow
                                      : std::max<std::size_t>(kChunkBytes, places.row_bytes) + 2;
        return bytes / 2 + 1;
    }

    std::uint8_t* chunk_bytes() { return reinterpret_cast<std::uint8_t*>(chunk.get()); }

    std::size_t chunk_size;                   // pixels `chunk` holds
    std::unique_ptr<std::uint16_t[]> chunk;   // the rows just read, as they stand in the file
    std::unique_ptr<std::uint16_t[]> pixels;  // a row whose pixels do not lie in `chunk`
};

std::uint64_t StartOf(const RowPlaces& places, std::uint32_t row) {
    if (places.form == RowPlaces::Form::kCoded) return (*places.starts)[row - 1];
    return places.first + std::uint64_t{row - 1} * places.row_bytes;
}

// Reads bytes `begin` to `end` of the file, rows `first_row` to `last_row`, into the worker's
// chunk. A failed read is made again row by row, so that the row it names is the first whose
// bytes cannot be had, as when the rows are read one by one; the rows before it are in place.
BandsOutcome ReadChunk(const pc::dos::Runtime& dos, const RowPlaces& places, Worker& worker,
                       std::uint32_t first_row, std::uint32_t last_row, std::uint64_t begin,
                       std::uint64_t end) {
    const std::uint32_t record = places.file->record_size;
    const std::span<std::uint8_t> chunk(worker.chunk_bytes(), worker.chunk_size * 2);
    const auto read = [&](std::uint64_t from, std::uint64_t to, DosError& error) {
        std::uint32_t got = 0;
        error = dos.TryBlockReadAt(*places.file, from / record, chunk.subspan(from - begin),
                                   static_cast<std::uint32_t>((to - from) / record), got);
        return std::uint64_t{got} * record == to - from;
    };
    DosError error = DosError::kNone;
    const bool whole = read(begin, end, error);
    if (error == DosError::kNone) {
        return {.status = whole ? Status::kDone : Status::kChanged};
    }
    for (std::uint32_t row = first_row; row <= last_row; ++row) {
        const std::uint64_t row_end = row == last_row ? end : StartOf(places, row + 1);
        if (!read(StartOf(places, row), row_end, error) && error == DosError::kNone) {
            return {.status = Status::kChanged};
        }
        if (error != DosError::kNone) {
            return {.status = Status::kReadError, .failed_row = row, .error = error};
        }
    }
    return {};  // the failure did not come again
}

// Reads rows `first_row` to `last_row` chunk by chunk and hands each to use(row, pixels), its
// pixels in place: at least Width of them.
template <typename Use>
BandsOutcome ReadBand(const pc::dos::Runtime& dos, const RowPlaces& places, Worker& worker,
                      std::uint32_t first_row, std::uint32_t last_row, Use&& use) {
    if (places.form == RowPlaces::Form::kStandard) {
        const std::size_t width = places.width;
        const std::uint32_t chunk_rows = static_cast<std::uint32_t>(worker.chunk_size / width);
        for (std::uint32_t row = first_row; row <= last_row;) {
            const std::uint32_t count = std::min(chunk_rows, last_row - row + 1);
            if (!places.standard->ReadSharedRows(
                    row, count, {worker.chunk.get(), std::size_t{count} * width})) {
                return {.status = Status::kChanged};
            }
            for (std::uint32_t k = 0; k < count; ++k, ++row)
                use(row, worker.chunk.get() + k * width);
        }
        return {};
    }
    const bool coded = places.form == RowPlaces::Form::kCoded;
    for (std::uint32_t row = first_row; row <= last_row;) {
        const std::uint64_t begin = StartOf(places, row);
        std::uint32_t chunk_last = row;
        if (coded) {
            const std::vector<std::uint64_t>& starts = *places.starts;
            while (chunk_last < last_row && starts[chunk_last + 1] - begin <= kChunkBytes)
                ++chunk_last;
        } else {
            const std::uint64_t fit = std::max<std::uint64_t>(1, kChunkBytes / places.row_bytes);
            chunk_last = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(last_row, std::uint64_t{row} + fit - 1));
        }
        const std::uint64_t end =
            coded ? (*places.starts)[chunk_last] : StartOf(places, chunk_last) + places.row_bytes;
        const BandsOutcome read = ReadChunk(dos, places, worker, row, chunk_last, begin, end);
        if (read.status == Status::kChanged) return read;
        const std::uint32_t rows_read =
            read.status == Status::kReadError ? read.failed_row - 1 : chunk_last;
        // An escape in a coded row's last two places reads beyond the row, and beyond the
        // chunk at its end: those two bytes are set, and such a row is found out below.
        std::uint8_t* bytes = worker.chunk_bytes();
        bytes[end - begin] = 0;
        bytes[end - begin + 1] = 0;
        for (; row <= rows_read; ++row) {
            const std::uint64_t offset = StartOf(places, row) - begin;
            const std::uint16_t* pixels = worker.pixels.get();
            if (coded) {
                const std::uint8_t* at = bytes + offset;
                const std::uint32_t length = at[0] | (std::uint32_t{at[1]} << 8);
                if (length + 2 != (*places.starts)[row] - (*places.starts)[row - 1]) {
                    return {.status = Status::kChanged};
                }
                const input::DecodedRow decoded =
                    input::DecodeCodedRow(at + 2, length, worker.pixels.get());
                if (length == places.width || decoded.used != length ||
                    decoded.made < places.width) {
                    return {.status = Status::kChanged};
                }
            } else if (offset % 2 == 0) {
                pixels = worker.chunk.get() + offset / 2;
            } else {
                std::memcpy(worker.pixels.get(), bytes + offset, places.row_bytes);
            }
            use(row, pixels);
        }
        if (read.status == Status::kReadError) return read;
    }
    return {};
}

// Rows 1 to `rows` of `width` pixels in bands of whole units of `unit` rows, each band handed
// once to band(first_row, last_row, worker) on one of `threads` threads: this one and the others
// it starts. Between its bands this thread looks at the stop flag; a stop ends the run once the
// others have finished the band they are on. A thread that cannot be started leaves its share to
// the others. Answers the first failure in the order of the rows.
template <typename Band>
BandsOutcome RunBands(pc::dos::Runtime& dos, std::uint32_t rows, std::uint32_t width,
                      std::uint32_t unit, unsigned threads, Band&& band) {
    const std::uint32_t units = (rows + unit - 1) / unit;
    const std::uint64_t most_units = kMostBandPixels / (std::uint64_t{unit} * std::max(1u, width));
    const std::uint32_t units_per_band = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(units / (threads * kBandsPerThread), most_units)));
    const std::uint32_t band_rows = units_per_band * unit;
    const std::uint32_t bands = (rows + band_rows - 1) / band_rows;
    std::vector<BandsOutcome> outcomes(bands);
    std::atomic<std::uint32_t> next = 0;
    const auto work = [&](unsigned worker, std::uint32_t b) {
        const std::uint32_t first = b * band_rows + 1;
        outcomes[b] = band(first, std::min(rows, first + band_rows - 1), worker);
    };
    {
        std::vector<std::jthread> others;
        others.reserve(threads - 1);
        for (unsigned worker = 1; worker < threads; ++worker) {
            try {
                others.emplace_back([&, worker](const std::stop_token& stop) {
                    for (std::uint32_t b = 0; !stop.stop_requested() && (b = next++) < bands;)
                        work(worker, b);
                });
            } catch (const std::system_error&) {
                break;
            }
        }
        // A stop unwinds from here: the threads are asked to stop and joined on the way out.
        for (std::uint32_t b = 0; (b = next++) < bands;) {
            dos.CheckStop();
            work(0, b);
        }
    }
    const auto changed = std::find_if(outcomes.begin(), outcomes.end(), [](const auto& outcome) {
        return outcome.status == Status::kChanged;
    });
    if (changed != outcomes.end()) return *changed;
    const auto failed = std::find_if(outcomes.begin(), outcomes.end(), [](const auto& outcome) {
        return outcome.status != Status::kDone;
    });
    return failed != outcomes.end() ? *failed : BandsOutcome{};
}

std::vector<Worker> MakeWorkers(const RowPlaces& places, unsigned threads) {
    std::vector<Worker> workers;
    workers.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back(places);
    return workers;
}

}  // namespace

std::vector<std::uint64_t> FindCodedRowStarts(const pc::dos::Runtime& dos, const RunState& run) {
    std::vector<std::uint64_t> starts;
    std::uint64_t size = 0;
    if (!run.CameraMode || !run.CompressedRows || run.FitsMode ||
        dos.TryFileSize(run.CameraFile, size) != DosError::kNone) {
        return starts;
    }
    // The length words are read through a window of the file, moved on when the next one is not
    // in it.
    std::vector<std::uint8_t> window(kScanWindowBytes);
    std::uint64_t window_start = 0;
    std::uint64_t window_end = 0;
    starts.reserve(std::size_t{run.Height} + 1);
    std::uint64_t start = input::kCameraRowsStart;
    starts.push_back(start);
    for (std::uint32_t row = 1; row <= run.Height; ++row) {
        if (start + 2 > window_end) {
            const std::uint32_t count =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(window.size(), size - start));
            std::uint32_t got = 0;
            if (start + 2 > size ||
                dos.TryBlockReadAt(run.CameraFile, start, window, count, got) != DosError::kNone ||
                got < 2) {
                return {};
            }
            window_start = start;
            window_end = start + got;
        }
        const std::uint8_t* word = window.data() + (start - window_start);
        start += 2 + std::uint64_t{word[0]} + 256 * std::uint64_t{word[1]};
        if (start > size) return {};
        starts.push_back(start);
    }
    return starts;
}

std::optional<RowPlaces> PlacesOfRows(const RunState& run, const LevelsState& levels,
                                      const fits::FitsReader& fits, const input::RowReader& reader,
                                      const pc::dos::Runtime& dos, std::uint32_t rows) {
    if (rows == 0 || rows > run.Height || run.Width == 0) return std::nullopt;
    if (reader.StandardImageOpen()) {
        const pc::StandardFits* standard = reader.StandardImage();
        if (!standard->SharesRows()) return std::nullopt;
        return RowPlaces{.form = RowPlaces::Form::kStandard,
                         .place = "ReadImageRow",
                         .width = run.Width,
                         .standard = standard};
    }
    std::uint64_t size = 0;
    if (run.FitsMode) {
        // Rows beyond FitsRows would be refused and repeat the row before.
        const fits::FitsState& state = fits.state;
        if (!state.FitsOpen || state.FitsRowBytes == 0 ||
            std::int64_t{state.FitsRows} < std::int64_t{rows} || state.FitsDataStart < 0 ||
            dos.TryFileSize(state.FitsFile, size) != DosError::kNone) {
            return std::nullopt;
        }
        const auto first = static_cast<std::uint64_t>(state.FitsDataStart);
        if (size < first + std::uint64_t{rows} * state.FitsRowBytes) return std::nullopt;
        return RowPlaces{.file = &state.FitsFile,
                         .place = "ReadFitsRow",
                         .width = run.Width,
                         .first = first,
                         .row_bytes = state.FitsRowBytes};
    }
    if (!run.CameraMode || dos.TryFileSize(run.CameraFile, size) != DosError::kNone) {
        return std::nullopt;
    }
    if (run.CompressedRows) {
        if (levels.RowStarts.size() != std::size_t{run.Height} + 1 ||
            size < levels.RowStarts.back()) {
            return std::nullopt;
        }
        return RowPlaces{.form = RowPlaces::Form::kCoded,
                         .file = &run.CameraFile,
                         .place = "ReadImageRow",
                         .width = run.Width,
                         .starts = &levels.RowStarts};
    }
    const std::uint32_t row_bytes = 2 * std::uint32_t{run.Width};
    if (size < input::kCameraRowsStart + std::uint64_t{rows} * row_bytes) return std::nullopt;
    return RowPlaces{.file = &run.CameraFile,
                     .place = "ReadImageRow",
                     .width = run.Width,
                     .first = input::kCameraRowsStart,
                     .row_bytes = row_bytes};
}

unsigned ThreadsFor(std::uint64_t pixels, const BuildSettings& settings) {
    if (settings.Threads <= 1) return 1;
    // W pixels on n threads take about W / n + n c, where c, the cost of one more thread (its
    // start, its memory, its turn on a busy machine), is that of PixelsPerThread pixels; the
    // least is at n = sqrt(W / c). The first thread more costs more than the others (starting
    // and waiting for any at all), and pays only from 8 shares on.
    const std::uint64_t shares = pixels / std::max<std::uint32_t>(1, settings.PixelsPerThread);
    if (shares < kSharesForTwoThreads) return 1;
    auto n = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(shares)));
    while (n * n > shares)
        --n;
    while ((n + 1) * (n + 1) <= shares)
        ++n;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(n, 1, settings.Threads));
}

BandsOutcome CountRowsInBands(pc::dos::Runtime& dos, const RowPlaces& places, std::uint32_t rows,
                              unsigned threads, HistogramCounts& histogram) {
    std::vector<Worker> workers = MakeWorkers(places, threads);
    // This thread counts into a table of its own too, so that a fall-back to the rows one by
    // one finds `histogram` as it was.
    std::vector<HistogramCounts> counts(threads);
    const BandsOutcome outcome =
        RunBands(dos, rows, places.width, 1, threads,
                 [&](std::uint32_t first, std::uint32_t last, unsigned worker) {
                     HistogramCounts& own = counts[worker];
                     return ReadBand(dos, places, workers[worker], first, last,
                                     [&](std::uint32_t, const std::uint16_t* pixels) {
                                         CountRow(own, {pixels, places.width});
                                     });
                 });
    if (outcome.status != Status::kDone) return outcome;
    for (const HistogramCounts& own : counts) {
        for (std::size_t bin = 0; bin < histogram.size(); ++bin)
            histogram[bin] += own[bin];
    }
    return outcome;
}

BandsOutcome SumRowsInBands(pc::dos::Runtime& dos, const RowPlaces& places, std::uint32_t rows,
                            std::uint32_t pixels, std::uint32_t zoom,
                            const std::vector<std::uint8_t>& shares, unsigned threads,
                            std::span<std::uint8_t> lines) {
    std::vector<Worker> workers = MakeWorkers(places, threads);
    const std::uint32_t columns = (pixels + zoom - 1) / zoom;
    return RunBands(dos, rows, pixels, zoom, threads,
                    [&](std::uint32_t first, std::uint32_t last, unsigned worker) {
                        return ReadBand(dos, places, workers[worker], first, last,
                                        [&](std::uint32_t row, const std::uint16_t* row_pixels) {
                                            const std::size_t screen_row = (row - 1) / zoom;
                                            AddRowShares(
                                                {row_pixels, pixels}, pixels, zoom, shares,
                                                lines.subspan(screen_row * columns, columns));
                                        });
                    });
}

}  // namespace core
