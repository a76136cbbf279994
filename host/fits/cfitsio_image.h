// The standard FITS reading of the host: files as observatories, cameras and today's software
// write them, opened and read through CFITSIO, and delivered as a picture of 16-bit pixels.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/opened_files.h"
#include "pc/standard_fits.h"

namespace host {

class CfitsioImage : public pc::StandardFits {
public:
    CfitsioImage();
    ~CfitsioImage() override;
    CfitsioImage(const CfitsioImage&) = delete;
    CfitsioImage& operator=(const CfitsioImage&) = delete;

    Found Open(std::string_view name, std::uint16_t& width, std::uint16_t& height,
               std::string& reason) override;
    bool ReadRow(std::uint32_t row, std::span<std::uint16_t> pixels, std::string& reason) override;
    void Close() override;

    // Where the files it opens are recorded, when set.
    OpenedFiles* opened_files = nullptr;

private:
    struct Image;  // the open file and how its values become pixels
    std::unique_ptr<Image> image_;
};

}  // namespace host
