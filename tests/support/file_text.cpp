/*
 * Reads a file by copying its whole stream buffer at once, in binary mode so no byte is
 * translated.
 */
#include "support/file_text.h"

#include <fstream>
#include <sstream>

namespace kestrune::testing {

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kestrune::testing
