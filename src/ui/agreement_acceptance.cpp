/*
 * Remembers acceptance of the agreement as a hash of its text and checks a stored file against the
 * current hash. Recording and checking both go through the same hash function, so they agree until
 * the text changes.
 */
#include "ui/agreement_acceptance.h"

#include <cstdio>

#include "foundation/storage/file_io.h"
#include "journal/fnv1a.h"
#include "ui/agreement_text.h"

namespace kestrune::ui {
namespace {

// A real acceptance file is 17 bytes; anything far larger is not one.
constexpr std::size_t kMaxAcceptanceBytes = 4096;

}  // namespace

std::string agreement_hash_of(std::string_view text) {
    // Sixteen digits and the terminator; the zero padding keeps small hashes at full length.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(fnv1a64(text, kFnv1a64DeskBasis)));
    return digits;
}

std::string agreement_hash() { return agreement_hash_of(agreement_text()); }

bool acceptance_matches(std::string_view stored, std::string_view hash) {
    // Without a line feed, find gives npos and the whole content is the line.
    std::string_view line = stored.substr(0, stored.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line == hash;
}

bool agreement_already_accepted(const std::string& acceptance_path) {
    Result<std::string> stored = read_whole_file(acceptance_path, kMaxAcceptanceBytes);
    // The value is read only after a successful read.
    return stored.ok() && acceptance_matches(stored.value(), agreement_hash());
}

Status record_agreement_acceptance(const std::string& acceptance_path) {
    std::string line = agreement_hash();
    line += '\n';
    return write_file_atomic(acceptance_path, line);
}

}  // namespace kestrune::ui
