#include "support/fake_alpaca.h"

#include <fstream>
#include <sstream>

namespace kestrune::testing {

std::string alpaca_fixture(const std::string& name) {
    std::ifstream in(std::string(KESTRUNE_FIXTURES_DIR) + "/alpaca/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kestrune::testing
