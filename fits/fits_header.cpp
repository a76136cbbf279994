#include "fits/fits_reader.h"

namespace fits {

bool FitsReader::ReadFitsHeader(std::string_view name) {
    (void)name;
    return false;  // placeholder until the FITS reader lands
}

}  // namespace fits
