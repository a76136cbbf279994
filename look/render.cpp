// Drawing a view: the screen's columns and rows are each planned once (which pixels of the chosen
// level each one covers, and by how much), then every screen row is a pass down the level's rows
// it covers, summing weighted values and weights column by column, and a pass along the screen
// row that sums those over each screen pixel's columns. Bands of screen rows go to threads.
#include "look/render.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "look/bands.h"

namespace look {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The level pixels a screen column (or row) covers: `count` of them from `first`, their
// covered shares at `weights` in the plan's weight list.
struct Cover {
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t weights = 0;
};

struct AxisPlan {
    std::vector<Cover> covers;
    std::vector<float> weights;
    std::size_t low = kNone;  // the level pixels any screen pixel covers: [low, high)
    std::size_t high = 0;
};

// Screen pixels 0 to n - 1 along an axis, pixel i covering image coordinates [start + i step,
// start + (i + 1) step), over a level whose pixels are `scale` image pixels wide; the image ends
// at `extent` level pixels, inside the level's `size`.
AxisPlan PlanAxis(double start, double step, int n, double scale, double extent, std::size_t size) {
    AxisPlan plan;
    plan.covers.resize(static_cast<std::size_t>(std::max(n, 0)));
    for (std::size_t i = 0; i < plan.covers.size(); ++i) {
        const double a = std::max((start + static_cast<double>(i) * step) / scale, 0.0);
        const double b = std::min((start + static_cast<double>(i + 1) * step) / scale, extent);
        Cover& cover = plan.covers[i];
        cover.weights = plan.weights.size();
        if (!(a < b)) continue;
        cover.first = static_cast<std::size_t>(a);
        const std::size_t last = std::min(static_cast<std::size_t>(std::ceil(b)), size);
        for (std::size_t c = cover.first; c < last; ++c) {
            const double share =
                std::min(b, static_cast<double>(c + 1)) - std::max(a, static_cast<double>(c));
            plan.weights.push_back(static_cast<float>(std::max(share, 0.0)));
        }
        cover.count = last - cover.first;
        if (cover.count == 0) continue;
        plan.low = std::min(plan.low, cover.first);
        plan.high = std::max(plan.high, last);
    }
    return plan;
}

// The image pixel under the centre of each screen pixel along an axis; kNone outside.
std::vector<std::size_t> PlanNearest(double start, double step, int n, std::size_t size) {
    std::vector<std::size_t> index(static_cast<std::size_t>(std::max(n, 0)), kNone);
    for (std::size_t i = 0; i < index.size(); ++i) {
        const double p = std::floor(start + (static_cast<double>(i) + 0.5) * step);
        if (p >= 0 && p < static_cast<double>(size)) index[i] = static_cast<std::size_t>(p);
    }
    return index;
}

class Renderer {
public:
    // From `pyramid`'s levels; or, with `pyramid` null, from `image` itself, in its file, its
    // rows read through its source as each screen row needs them.
    Renderer(const Image& image, const Pyramid* pyramid, const View& view)
        : view_(view), source_(pyramid == nullptr ? image.source.get() : nullptr) {
        const auto level = [&](std::size_t k) {
            return pyramid != nullptr ? pyramid->level(k)
                                      : Level{.width = image.width, .height = image.height};
        };
        const std::size_t levels = pyramid != nullptr ? pyramid->levels() : 1;
        const double step = 1 / view.zoom;
        const double x0 = ImageX(view, 0);
        const double y0 = ImageY(view, 0);
        if (view.zoom >= 1) {
            level_ = level(0);
            nearest_ = true;
            columns_ = PlanNearest(x0, step, view.width, image.width);
            rows_ = PlanNearest(y0, step, view.height, image.height);
            return;
        }
        // The level whose pixels are the largest not larger than a screen pixel.
        std::size_t k = 0;
        double scale = 1;
        while (k + 1 < levels && 2 * scale * view.zoom <= 1) {
            ++k;
            scale *= 2;
        }
        level_ = level(k);
        x_ = PlanAxis(x0, step, view.width, scale, static_cast<double>(image.width) / scale,
                      level_.width);
        y_ = PlanAxis(y0, step, view.height, scale, static_cast<double>(image.height) / scale,
                      level_.height);
    }

    // Scratch space of one thread.
    struct Scratch {
        std::vector<float> sums;
        std::vector<float> weights;
        std::vector<float> means;
        std::vector<std::uint16_t> read;  // rows read from the file
    };

    // Screen row `sy`'s means into scratch.means.
    void Row(int sy, Scratch& scratch) const {
        const auto width = static_cast<std::size_t>(view_.width);
        scratch.means.assign(width, std::nanf(""));
        if (nearest_) {
            const std::size_t y = rows_[static_cast<std::size_t>(sy)];
            if (y == kNone) return;
            const std::size_t from = y * level_.width;
            if (source_ != nullptr) {
                scratch.read.resize(level_.width);
                if (!source_->Read(0, level_.width, y, 1, scratch.read.data())) return;
            }
            for (std::size_t sx = 0; sx < width; ++sx) {
                if (columns_[sx] == kNone) continue;
                scratch.means[sx] = source_ != nullptr
                                        ? static_cast<float>(scratch.read[columns_[sx]])
                                    : level_.values16.empty()
                                        ? level_.values[from + columns_[sx]]
                                        : static_cast<float>(level_.values16[from + columns_[sx]]);
            }
            return;
        }
        const Cover& ycover = y_.covers[static_cast<std::size_t>(sy)];
        if (ycover.count == 0 || x_.low == kNone) return;
        const std::size_t span = x_.high - x_.low;
        const std::size_t at = ycover.first * level_.width + x_.low;
        if (source_ != nullptr) {
            scratch.read.resize(ycover.count * span);
            if (!source_->Read(x_.low, span, ycover.first, ycover.count, scratch.read.data()))
                return;
            SumColumns(scratch.read.data(), span, ycover, scratch);
        } else if (level_.values16.empty()) {
            SumColumns(level_.values.data() + at, level_.width, ycover, scratch);
        } else {
            SumColumns(level_.values16.data() + at, level_.width, ycover, scratch);
        }
        const std::size_t low = x_.low;
        for (std::size_t sx = 0; sx < width; ++sx) {
            const Cover& xcover = x_.covers[sx];
            float sum = 0;
            float weight = 0;
            for (std::size_t c = 0; c < xcover.count; ++c) {
                const float wx = x_.weights[xcover.weights + c];
                sum += wx * scratch.sums[xcover.first - low + c];
                weight += wx * scratch.weights[xcover.first - low + c];
            }
            if (weight > 0) scratch.means[sx] = sum / weight;
        }
    }

    // Every screen row, in bands of rows on `threads` threads, each row's means given to `emit`
    // with the row's number.
    template <typename Emit>
    void EachRow(unsigned threads, const Emit& emit) const {
        const int rows = std::max(view_.height, 0);
        const int bands = std::clamp(rows / 8, 1, static_cast<int>(ThreadCount(threads)));
        InBands(static_cast<std::size_t>(bands), [&](std::size_t b) {
            Scratch scratch;
            const int first = rows * static_cast<int>(b) / bands;
            const int last = rows * (static_cast<int>(b) + 1) / bands;
            for (int sy = first; sy < last; ++sy) {
                Row(sy, scratch);
                emit(sy, std::span<const float>(scratch.means));
            }
        });
    }

private:
    // The level rows `ycover` names, from the first column the view covers at `rows` and each
    // `stride` values after the one before, summed down each column, weighted by their shares:
    // scratch.sums the weighted values, scratch.weights the weights of those with a value.
    // Without branches, so that many columns are summed at once.
    void SumColumns(const float* rows, std::size_t stride, const Cover& ycover,
                    Scratch& scratch) const {
        const std::size_t span = x_.high - x_.low;
        scratch.sums.assign(span, 0);
        scratch.weights.assign(span, 0);
        float* sums = scratch.sums.data();
        float* weights = scratch.weights.data();
        for (std::size_t r = 0; r < ycover.count; ++r) {
            const float wy = y_.weights[ycover.weights + r];
            const float* row = rows + r * stride;
            for (std::size_t c = 0; c < span; ++c) {
                const float v = row[c];
                const bool valued = !std::isnan(v);
                sums[c] += valued ? wy * v : 0.0f;
                weights[c] += valued ? wy : 0.0f;
            }
        }
    }

    // 16-bit values all have a value: every column's weight is the sum of the rows' shares.
    void SumColumns(const std::uint16_t* rows, std::size_t stride, const Cover& ycover,
                    Scratch& scratch) const {
        const std::size_t span = x_.high - x_.low;
        scratch.sums.assign(span, 0);
        float* sums = scratch.sums.data();
        float weight = 0;
        for (std::size_t r = 0; r < ycover.count; ++r) {
            const float wy = y_.weights[ycover.weights + r];
            const std::uint16_t* row = rows + r * stride;
            for (std::size_t c = 0; c < span; ++c)
                sums[c] += wy * static_cast<float>(row[c]);
            weight += wy;
        }
        scratch.weights.assign(span, weight);
    }

    View view_;
    const RowSource* source_;  // drawing an image in its file
    Level level_;
    bool nearest_ = false;
    std::vector<std::size_t> columns_;  // enlarging: the image column and row of each screen
    std::vector<std::size_t> rows_;     // pixel
    AxisPlan x_;                        // shrinking: what each screen column and row covers
    AxisPlan y_;
};

bool Drawable(const View& view) {
    return view.width > 0 && view.height > 0 && view.zoom > 0 && std::isfinite(view.zoom);
}

// Every screen row's means made into `out`'s samples by `sample`, `stride` samples a row: from
// the pyramid, or with `pyramid` null from the image in its file.
template <typename T, typename Sample>
void Draw(const Image& image, const Pyramid* pyramid, const View& view, std::span<T> out,
          std::size_t stride, unsigned threads, const Sample& sample) {
    if (!Drawable(view)) return;
    const auto width = static_cast<std::size_t>(view.width);
    assert(stride >= width &&
           out.size() >= stride * static_cast<std::size_t>(view.height - 1) + width);
    Renderer(image, pyramid, view).EachRow(threads, [&](int sy, std::span<const float> means) {
        T* target = out.data() + stride * static_cast<std::size_t>(sy);
        for (std::size_t sx = 0; sx < width; ++sx)
            target[sx] = sample(means[sx]);
    });
}

}  // namespace

void RenderValues(const Pyramid& pyramid, const View& view, std::span<float> out,
                  std::size_t stride, unsigned threads) {
    Draw(pyramid.image(), &pyramid, view, out, stride, threads, [](float mean) { return mean; });
}

void Render(const Pyramid& pyramid, const View& view, const Mapping& mapping,
            std::span<std::uint8_t> out, std::size_t stride, unsigned threads) {
    Draw(pyramid.image(), &pyramid, view, out, stride, threads,
         [&](float mean) { return mapping.Grey8(mean); });
}

void Render16(const Pyramid& pyramid, const View& view, const Mapping& mapping,
              std::span<std::uint16_t> out, std::size_t stride, unsigned threads) {
    Draw(pyramid.image(), &pyramid, view, out, stride, threads,
         [&](float mean) { return mapping.Grey16(mean); });
}

void RenderValues(const Image& image, const View& view, std::span<float> out, std::size_t stride,
                  unsigned threads) {
    assert(image.InItsFile());
    Draw(image, nullptr, view, out, stride, threads, [](float mean) { return mean; });
}

void Render(const Image& image, const View& view, const Mapping& mapping,
            std::span<std::uint8_t> out, std::size_t stride, unsigned threads) {
    assert(image.InItsFile());
    Draw(image, nullptr, view, out, stride, threads,
         [&](float mean) { return mapping.Grey8(mean); });
}

void Render16(const Image& image, const View& view, const Mapping& mapping,
              std::span<std::uint16_t> out, std::size_t stride, unsigned threads) {
    assert(image.InItsFile());
    Draw(image, nullptr, view, out, stride, threads,
         [&](float mean) { return mapping.Grey16(mean); });
}

}  // namespace look
