/*
 * Replaces the given credentials in a text with a fixed mask, taking the longest first.
 */
#include "foundation/credential_mask.h"

#include <algorithm>
#include <vector>

namespace kestrune {

std::string mask_credentials(std::string text, std::initializer_list<std::string_view> credentials) {
    std::vector<std::string_view> longest_first;
    for (const std::string_view credential : credentials) {
        if (!credential.empty()) longest_first.push_back(credential);
    }
    // Masking "abc" before "abcdef" would leave "def" readable, so the longer one goes first.
    std::sort(longest_first.begin(), longest_first.end(),
              [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    for (const std::string_view credential : longest_first) {
        // The search resumes after the inserted mask; rescanning it could match forever.
        for (std::size_t at = text.find(credential); at != std::string::npos;
             at = text.find(credential, at + kMaskedCredential.size())) {
            text.replace(at, credential.size(), kMaskedCredential);
        }
    }
    return text;
}

}  // namespace kestrune
