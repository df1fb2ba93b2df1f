#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include "support/test_paths.h"

namespace kestrune::testing {

// The text of a recorded Tradier reply under tests/fixtures/tradier/.
inline std::string tradier_fixture(const std::string& name) {
    std::ifstream in(std::string(test_paths::fixtures_dir()) + "/tradier/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kestrune::testing
