// The layers of the tree: every include of one of our folders, in every source file, runs along
// an allowed edge of the table below. The build gives each layer only the include paths of the
// layers it builds on; this test says which include is wrong, and where, whatever the build
// happens to see.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing/case_name.h"
#include "tests/testing/support.h"

namespace {

namespace fs = std::filesystem;

// Each layer and the layers its files may include (its own included). ARCHITECTURE.md at the
// top of the tree shows this table with what each layer is: change the two together.
// `run_state` is the header-only part of core/ that the readers below core build on. host/ is five
// layers: its base, the FITS part (CFITSIO: the decoder process and the writer), the FITS client
// (the decoder started and its plane mapped, no CFITSIO), the window part and the grey PNG writer
// (libpng); greyview (app/) links the base and the FITS client, greyview-export the FITS part too.
const std::set<std::string> kEveryLayer = {
    "pc",          "run_state", "fits", "display",    "input",
    "core",        "look",      "host", "host/fits",  "host/fits_client",
    "host/window", "host/png",  "app",  "app/export", "app/look",
    "tools",       "bench",     "fuzz", "tests"};

std::set<std::string> EveryLayerBut(const std::set<std::string>& left_out) {
    std::set<std::string> layers;
    std::set_difference(kEveryLayer.begin(), kEveryLayer.end(), left_out.begin(), left_out.end(),
                        std::inserter(layers, layers.end()));
    return layers;
}

const std::map<std::string, std::set<std::string>> kAllowedEdges = {
    {"pc", {"pc"}},
    {"run_state", {"run_state", "pc"}},
    {"fits", {"fits", "pc"}},
    {"display", {"display", "pc"}},
    {"input", {"input", "run_state", "fits", "pc"}},
    {"core", {"core", "run_state", "input", "fits", "display", "pc"}},
    {"look", {"look"}},
    {"host", {"host", "pc"}},
    {"host/fits", {"host/fits", "host/fits_client", "host", "pc"}},
    {"host/fits_client", {"host/fits_client", "host", "pc"}},
    {"host/window", {"host/window", "host", "pc"}},
    {"host/png", {"host/png", "host", "pc"}},
    {"app", EveryLayerBut({"host/fits", "host/window", "host/png"})},
    {"app/export", EveryLayerBut({"host/window"})},
    {"app/look", EveryLayerBut({"host/window"})},
    {"tools", kEveryLayer},
    {"bench", kEveryLayer},
    {"fuzz", kEveryLayer},
    {"tests", kEveryLayer},
};

// Folders inside a layer's folder that are layers of their own.
const std::vector<std::string> kInnerLayers = {"host/fits", "host/fits_client", "host/window",
                                               "host/png",  "app/export",       "app/look"};

// The layer of a path relative to the source root: its first folder, except for the files of
// the run state and those of an inner layer.
std::string LayerOf(const std::string& path) {
    if (path == "core/run_state.h" || path == "core/build_settings.h" ||
        path == "core/build_settings.h.in") {
        return "run_state";
    }
    for (const std::string& inner : kInnerLayers) {
        if (path.starts_with(inner + "/")) return inner;
    }
    return path.substr(0, path.find('/'));
}

bool IsSourceFile(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.ends_with(".cpp") || name.ends_with(".h") || name.ends_with(".h.in");
}

// Build folders, the repository's own and hidden ones hold no sources of ours.
bool IsSkippedFolder(const std::string& name) {
    return name.starts_with(".") || name.starts_with("build");
}

// The name in an include line, `#include "name"` or `#include <name>` (blanks allowed around the
// `#`), and whether it is quoted; false for any other line. Parsed by hand: GCC 12 with the
// sanitizers warns inside std::regex.
bool ParseInclude(std::string_view line, std::string& included, bool& quoted) {
    const auto skip_blanks = [&] {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())) != 0)
            line.remove_prefix(1);
    };
    skip_blanks();
    if (!line.starts_with('#')) return false;
    line.remove_prefix(1);
    skip_blanks();
    if (!line.starts_with("include")) return false;
    line.remove_prefix(7);
    skip_blanks();
    if (line.empty() || (line.front() != '"' && line.front() != '<')) return false;
    quoted = line.front() == '"';
    line.remove_prefix(1);
    const std::size_t end = line.find_first_of("\">");
    if (end == 0 || end == std::string_view::npos) return false;
    included = std::string(line.substr(0, end));
    return true;
}

// "file:line: what is wrong" for every include under `root` that crosses the layers the wrong
// way, names a folder the table does not know, or sits in such a folder.
std::vector<std::string> WrongIncludes(const fs::path& root) {
    std::vector<std::string> wrong;
    std::vector<fs::path> files;
    for (const fs::directory_entry& top : fs::directory_iterator(root)) {
        if (!top.is_directory() || IsSkippedFolder(top.path().filename().string())) continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top.path())) {
            if (entry.is_regular_file() && IsSourceFile(entry.path())) {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::string relative = fs::relative(file, root).generic_string();
        const std::string from = LayerOf(relative);
        const auto allowed = kAllowedEdges.find(from);
        if (allowed == kAllowedEdges.end()) {
            wrong.push_back(relative + ": the folder " + from + " has no row in the layer table");
            continue;
        }
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::string included;
            bool quoted = false;
            if (!ParseInclude(line, included, quoted)) continue;
            // Beside the including file (the same layer), or a system header.
            if (included.find('/') == std::string::npos) continue;
            const std::string to = LayerOf(included);
            const std::string where = relative + ":" + std::to_string(number) + ": ";
            if (kAllowedEdges.find(to) == kAllowedEdges.end()) {
                if (quoted) wrong.push_back(where + "\"" + included + "\" is in no layer");
                continue;  // <SDL2/SDL.h> and the like
            }
            if (allowed->second.count(to) == 0) {
                wrong.push_back(where + from + " may not include " + to + " (" + included + ")");
            }
        }
    }
    return wrong;
}

TEST(IncludeLayers, EveryIncludeOfTheTreeRunsAlongAnAllowedEdge) {
    const std::vector<std::string> wrong = WrongIncludes(test::SourceDir());
    for (const std::string& message : wrong)
        ADD_FAILURE() << message;
}

struct TreeCase {
    const char* name;
    const char* file;      // relative to the fixture's root
    const char* contents;  // of that file
    std::vector<std::string> wrong;
};

void PrintTo(const TreeCase& c, std::ostream* os) {
    *os << c.name;
}

const TreeCase kTreeCases[] = {
    {"DownwardEdge", "core/a.cpp", "#include \"input/b.h\"\n#include \"pc/c.h\"\n", {}},
    {"OwnFolderAndSystemHeaders", "pc/a.h", "#include <vector>\n#include \"b.h\"\n", {}},
    {"ReaderOnTheRunState", "input/a.h", "#include \"core/run_state.h\"\n", {}},
    {"ReaderOnTheDriver",
     "input/a.h",
     "#include <cstdint>\n\n#include \"core/program_driver.h\"\n",
     {"input/a.h:3: input may not include core (core/program_driver.h)"}},
    {"RunStateOnTheDriver",
     "core/run_state.h",
     "#include \"core/pixel_loops.h\"\n",
     {"core/run_state.h:1: run_state may not include core (core/pixel_loops.h)"}},
    {"PcOnTheViewer",
     "pc/bios/a.cpp",
     "  #  include <display/b.h>\n",
     {"pc/bios/a.cpp:1: pc may not include display (display/b.h)"}},
    {"ViewerOnTheHostEdge",
     "fits/a.cpp",
     "#include \"host/real_files.h\"\n",
     {"fits/a.cpp:1: fits may not include host (host/real_files.h)"}},
    {"HostEdgeOnTheViewer",
     "host/a.cpp",
     "#include \"input/row_reader.h\"\n",
     {"host/a.cpp:1: host may not include input (input/row_reader.h)"}},
    {"BaseOnTheWindowPart",
     "host/screen_setup.cpp",
     "#include \"host/window/sdl_presenter.h\"\n",
     {"host/screen_setup.cpp:1: host may not include host/window (host/window/sdl_presenter.h)"}},
    {"FitsPartOnTheBase", "host/fits/a.cpp", "#include \"host/real_files.h\"\n", {}},
    {"ProgramOnTheFitsPart",
     "app/main.cpp",
     "#include \"host/screen_setup.h\"\n#include \"host/fits/cfitsio_image.h\"\n",
     {"app/main.cpp:2: app may not include host/fits (host/fits/cfitsio_image.h)"}},
    {"ExporterOnTheFitsPart", "app/export/a.h", "#include \"host/fits/fits_writer.h\"\n", {}},
    {"TestsSeeEverything",
     "tests/a_test.cpp",
     "#include \"host/a.h\"\n#include \"core/b.h\"\n",
     {}},
    {"UnknownFolderIncluded",
     "app/main.cpp",
     "#include <SDL2/SDL.h>\n#include \"gui/window.h\"\n",
     {"app/main.cpp:2: \"gui/window.h\" is in no layer"}},
    {"UnknownFolderOfSources",
     "gui/window.cpp",
     "#include \"pc/machine.h\"\n",
     {"gui/window.cpp: the folder gui has no row in the layer table"}},
    {"BuildFolderLeftOut", "build-asan/core/x.cpp", "#include \"host/a.h\"\n", {}},
};

class IncludeLayersTreeTest : public testing::TestWithParam<TreeCase> {};

TEST_P(IncludeLayersTreeTest, FindsWhatCrossesTheLayers) {
    const TreeCase& c = GetParam();
    test::TempDir tree;
    fs::create_directories((tree.path() / c.file).parent_path());
    tree.Write(c.file, c.contents);
    fs::create_directories(tree.path() / "doc");
    tree.Write("doc/notes.txt", "#include \"host/a.h\"\n");  // not a source file
    EXPECT_EQ(WrongIncludes(tree.path()), c.wrong);
}

INSTANTIATE_TEST_SUITE_P(Table, IncludeLayersTreeTest, testing::ValuesIn(kTreeCases),
                         test::CaseName());

}  // namespace
