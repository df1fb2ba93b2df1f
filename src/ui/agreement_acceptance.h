#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.h"

// Whether the user has accepted the built-in agreement: "eula.accepted"
// holds one line, the agreement text's hash, so a changed text is asked for
// again.
namespace kestrune::ui {

// 16 lower-case hexadecimal digits of the desk-basis FNV-1a-64 of the text.
std::string agreement_hash_of(std::string_view text);
// agreement_hash_of the built-in agreement.
std::string agreement_hash();

// Whether a stored file's content accepts the hash: its first line, with
// trailing carriage returns and blanks removed, equals the hash exactly
// (case-sensitive).
bool acceptance_matches(std::string_view stored, std::string_view hash);

// Whether the acceptance file at the path accepts the built-in agreement. A
// missing, unreadable or oversized file does not.
bool agreement_already_accepted(const std::string& acceptance_path);

// Writes the built-in agreement's hash and "\n" to the acceptance file.
[[nodiscard]] Status record_agreement_acceptance(const std::string& acceptance_path);

}  // namespace kestrune::ui
