// Writes the benchmark images into a folder: every shape as a FITS file, a raw camera file and a
// compressed camera file, all from one seed.
//
//   greyview_make_images DIR [--seed N] [--force] [--form FORM]... [WxH]...
//
// FORM is fit (standard, unsigned 16-bit), s16 (standard, signed 16-bit), f32 (standard, 32-bit
// floating point), ofit (the original reading's form), cam (raw camera rows) or ccam (compressed
// camera rows). With no WxH every shape of the set is written; with no --form the forms fit,
// ofit, cam and ccam. A file already
// there is kept unless --force is given (the same seed always gives the same bytes).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/sky_image.h"

namespace {

bool ParseShape(const std::string& text, bench::Shape& shape) {
    unsigned width = 0;
    unsigned height = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%ux%u%c", &width, &height, &tail) != 2) return false;
    if (width > 65535 || height > 65535) return false;
    shape = {static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: greyview_make_images DIR [--seed N] [--force] "
                 "[--form fit|s16|f32|ofit|cam|ccam]... [WxH]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::filesystem::path dir = argv[1];
    std::uint64_t seed = bench::kDefaultSeed;
    bool force = false;
    std::vector<bench::FileForm> forms;
    std::vector<bench::Shape> shapes;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seed" && i + 1 < argc) {
            seed = std::stoull(argv[++i]);
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "--form" && i + 1 < argc) {
            const std::string form = argv[++i];
            if (form == "fit") {
                forms.push_back(bench::FileForm::kFits);
            } else if (form == "cam") {
                forms.push_back(bench::FileForm::kCameraRaw);
            } else if (form == "ccam") {
                forms.push_back(bench::FileForm::kCameraCompressed);
            } else if (form == "ofit") {
                forms.push_back(bench::FileForm::kFitsOriginal);
            } else if (form == "s16") {
                forms.push_back(bench::FileForm::kFitsSigned);
            } else if (form == "f32") {
                forms.push_back(bench::FileForm::kFitsFloat);
            } else {
                return Usage();
            }
        } else {
            bench::Shape shape;
            if (!ParseShape(arg, shape)) return Usage();
            shapes.push_back(shape);
        }
    }
    if (shapes.empty()) shapes.assign(std::begin(bench::kShapes), std::end(bench::kShapes));
    if (forms.empty()) {
        forms = {bench::FileForm::kFits, bench::FileForm::kFitsOriginal,
                 bench::FileForm::kCameraRaw, bench::FileForm::kCameraCompressed};
    }

    std::error_code error;
    std::filesystem::create_directories(dir, error);
    for (const bench::Shape shape : shapes) {
        const bench::SkyImage image(shape.width, shape.height, seed);
        for (const bench::FileForm form : forms) {
            const std::filesystem::path path = dir / bench::FileName(shape, form);
            if (!force && std::filesystem::exists(path)) continue;
            if (!bench::WriteFile(image, form, path.string())) {
                std::fprintf(stderr, "greyview_make_images: cannot write %s\n", path.c_str());
                return 1;
            }
            std::fprintf(stderr, "wrote %s\n", path.c_str());
        }
    }
    return 0;
}
