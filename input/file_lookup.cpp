// Finding a file by the name the user typed, and opening it as a text file.
//
// Paths are the host's: "/" separates directories. A name with a "/" anywhere has a directory
// part and is tried only as typed; a bare name is tried in the current directory and then in
// each directory of the search list, left to right. The name is used whole, however long.
#include "input/file_lookup.h"

#include <string>

namespace input {

namespace {

constexpr char kListSeparator = ';';

// The path names an existing entry that is neither a directory nor a volume label.
bool IsFile(pc::dos::Runtime& dos, const std::string& path) {
    std::uint8_t attributes = 0;
    if (dos.GetFileAttributes(path, attributes) != pc::dos::DosError::kNone) return false;
    return (attributes & (pc::dos::kAttrDirectory | pc::dos::kAttrVolumeLabel)) == 0;
}

// The first path that names a file, as built (not made absolute); empty when there is none.
std::string FindPath(pc::dos::Runtime& dos, std::string_view search_list, std::string_view name) {
    const std::string typed(name);
    if (IsFile(dos, typed)) return typed;
    if (typed.find(pc::dos::kPathSeparator) != std::string::npos) return {};
    std::string_view rest = search_list;
    while (!rest.empty()) {
        const std::size_t end = rest.find(kListSeparator);
        // An empty entry of the list stands for the current directory.
        const std::string path = pc::dos::InFolder(rest.substr(0, end), name);
        if (IsFile(dos, path)) return path;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace

bool OpenTextSearched(pc::dos::Runtime& dos, std::string_view search_list, pc::dos::TextFile& file,
                      std::string_view name) {
    const pc::dos::Runtime::Place place(dos, "OpenTextSearched");
    const std::string path = FindPath(dos, search_list, name);
    if (path.empty()) {
        dos.Write("\nThere is no file >>" + std::string(name) +
                  "<<. Spell the name correctly, please.\n");
        return false;
    }
    dos.Assign(file, path);
    dos.ResetText(file);
    return true;
}

}  // namespace input
