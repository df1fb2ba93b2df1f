#pragma once

#include <string>

namespace kestrune {

// The label people read for a block code (a committee veto, a permission or
// playbook gate, an entry gate). A code without a row, the empty text
// included, is returned as it is. Codes are compared exactly. Safe from any
// thread.
std::string block_label(const std::string& code);

}  // namespace kestrune
