/*
 * Replaces credentials in a text with a fixed mask, whether they stand plainly or in JSON escapes.
 * For each credential the masking loop jumps to the places where a match could begin, asks the
 * matcher how many characters of the text spell it there, and replaces that span. The matcher
 * decodes one escape at a time into UTF-8 and compares the bytes, so the text outside the matches
 * is left exactly as it came.
 */
#include "foundation/text/credential_mask.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace kestrune {

namespace {

struct Escape {
    std::string bytes;   // what the escape stands for, in UTF-8
    std::size_t length;  // how much of the text it takes
};

// Needs exactly four hex digits of either case, most significant first; a short text or any other
// character gives nothing rather than a partial value. "0046" gives 0x46.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

// The range decides the length, one to four bytes: 0xE9 falls in the second branch and becomes
// 0xC3 0xA9. There is no range check; the largest value json_escape can pass is 0x10FFFF.
std::string utf8(unsigned code_point) {
    std::string out;
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

// The JSON string escape at `at` (a backslash), as a JSON reader decodes it.
std::optional<Escape> json_escape(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size()) return std::nullopt;
    switch (text[at + 1]) {
        case '"': return Escape{"\"", 2};
        case '\\': return Escape{"\\", 2};
        case '/': return Escape{"/", 2};
        case 'b': return Escape{"\b", 2};
        case 'f': return Escape{"\f", 2};
        case 'n': return Escape{"\n", 2};
        case 'r': return Escape{"\r", 2};
        case 't': return Escape{"\t", 2};
        case 'u': break;
        default: return std::nullopt;
    }
    const auto unit = hex4(text, at + 2);
    if (!unit) return std::nullopt;
    if (*unit >= 0xD800 && *unit <= 0xDBFF && at + 7 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u') {
        const auto low = hex4(text, at + 8);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            // Two units of ten payload bits each form one code point: D83D and DE00 give 0x10000 +
            // 0xF400 + 0x200 = 0x1F600. The length 12 covers both six-character escapes.
            return Escape{utf8(0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00)), 12};
        }
    }
    // Also reached by a surrogate without its partner. Only its own six characters are taken, so
    // whatever follows is read afresh.
    return Escape{utf8(*unit), 6};
}

// How much of `text` from `at` spells `credential`, each character either as
// it stands or as a JSON escape; 0 when it does not.
std::size_t spelled_at(std::string_view text, std::size_t at, std::string_view credential) {
    std::size_t i = at;
    std::size_t matched = 0;
    while (matched < credential.size()) {
        if (i >= text.size()) return 0;
        if (text[i] == '\\') {
            const auto escape = json_escape(text, i);
            // An escape may decode to several bytes, and all of them must match. Near the
            // credential's end substr comes back shorter, which simply compares unequal.
            if (escape && credential.substr(matched, escape->bytes.size()) == escape->bytes) {
                matched += escape->bytes.size();
                i += escape->length;
                continue;
            }
        }
        // A backslash that did not match as an escape is still compared as a plain character,
        // because an already decoded text can hold the credential's own backslash unescaped.
        if (text[i] != credential[matched]) return 0;
        ++i;
        ++matched;
    }
    return i - at;
}

}  // namespace

std::string mask_credentials(std::string text, std::initializer_list<std::string_view> credentials) {
    std::vector<std::string_view> longest_first;
    for (const std::string_view credential : credentials) {
        // An empty credential has no front() for the search below.
        if (!credential.empty()) longest_first.push_back(credential);
    }
    std::sort(longest_first.begin(), longest_first.end(),
              [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    for (const std::string_view credential : longest_first) {
        // A match can begin only with the credential's first byte or with the backslash of an
        // escape, so other positions need no comparison.
        const char first_chars[] = {credential.front(), '\\'};
        const std::string_view starts(first_chars, 2);
        for (std::size_t at = text.find_first_of(starts); at != std::string::npos; at = text.find_first_of(starts, at)) {
            const std::size_t length = spelled_at(text, at, credential);
            if (length == 0) {
                ++at;
                continue;
            }
            text.replace(at, length, kMaskedCredential);
            // Going on behind the mask keeps the loop finite: a credential of "*" would otherwise
            // match the inserted mask again and again.
            at += kMaskedCredential.size();
        }
    }
    return text;
}

}  // namespace kestrune
