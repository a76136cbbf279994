// Turns a driver source (drivers/SVGA256.txt) into the graphics library's driver file.
//   greyview_make_driver SOURCE OUTPUT
// The output is written to a temporary name beside it and renamed, so a failed run leaves no
// half-written driver file behind.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "pc/bgi/driver_file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: greyview_make_driver SOURCE OUTPUT\n";
        return 2;
    }
    const std::string source_name = argv[1];
    const std::string output_name = argv[2];
    std::ifstream source(source_name, std::ios::binary);
    if (!source) {
        std::cerr << source_name << ": cannot be read\n";
        return 1;
    }
    const std::string text{std::istreambuf_iterator<char>(source),
                           std::istreambuf_iterator<char>()};
    std::string error;
    const auto image = pc::bgi::ParseDriverSource(text, error);
    if (!image) {
        std::cerr << source_name << ": " << error << "\n";
        return 1;
    }
    const auto bytes = pc::bgi::EncodeDriverFile(*image);
    const std::string temporary = output_name + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::cerr << temporary << ": cannot be written\n";
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), output_name.c_str()) != 0) {
        std::cerr << output_name << ": cannot be written\n";
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
