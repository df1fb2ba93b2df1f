#pragma once

#include <string>

namespace kestrune::testing {

// The text of tests/fixtures/alpaca/<name>; empty when it cannot be read.
std::string alpaca_fixture(const std::string& name);

}  // namespace kestrune::testing
