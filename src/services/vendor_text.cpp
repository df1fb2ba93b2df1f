/*
 * Makes server replies fit to show. SentSecrets collects the spellings in which a sent secret may
 * come back, and server_text hides, flattens and cuts in that order. Hiding needs the raw text:
 * flattening could change bytes within a secret, and the search would then miss it.
 */
#include "services/vendor_text.h"

#include <algorithm>

#include "services/account_server.h"

namespace kestrune {
namespace {

constexpr const char* kHidden = "***";

// Bytes after the first of a UTF-8 sequence have the top bits 10, that is 0x80 to 0xBF.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `text` with every "/" written as "\/", as some JSON writers do.
std::string with_escaped_slashes(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

void add_form(std::vector<std::string>& forms, std::string form) {
    // The three forms of a secret with nothing to escape are equal, and one is kept.
    if (form.empty() || std::find(forms.begin(), forms.end(), form) != forms.end()) return;
    forms.push_back(std::move(form));
}

}  // namespace

SentSecrets::SentSecrets(const AccountSession& session) { add(session.token); }

SentSecrets& SentSecrets::add(std::string_view secret) {
    if (secret.empty()) return *this;
    const std::string escaped = json_escape(secret);
    add_form(forms_, std::string(secret));
    add_form(forms_, escaped);
    add_form(forms_, with_escaped_slashes(escaped));
    return *this;
}

std::string SentSecrets::hide_in(std::string_view text) const {
    if (forms_.empty()) return std::string(text);
    // Marked first and replaced once, so that two secrets that overlap in
    // the text leave no piece of either behind.
    std::vector<bool> hidden(text.size(), false);
    bool any = false;
    for (const std::string& form : forms_) {
        // Moving on by one byte finds repeats that overlap: "aba" in "ababa" hides all five bytes.
        for (std::size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1)) {
            std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(at),
                      hidden.begin() + static_cast<std::ptrdiff_t>(at + form.size()), true);
            any = true;
        }
    }
    if (!any) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!hidden[i]) {
            out += text[i];
        } else if (i == 0 || !hidden[i - 1]) {
            // Written at the first byte of a hidden run only, so touching secrets become one mark
            // and its length tells nothing of theirs.
            out += kHidden;
        }
    }
    return out;
}

std::string cut_server_text(std::string_view text) {
    if (text.size() <= kServerTextLimit) return std::string(text);
    // The first byte left out. A continuation byte here means the cut splits a character, so it
    // moves back: a two-byte character at 299 and 300 leaves 299 bytes.
    std::size_t end = kServerTextLimit;
    while (end > 0 && is_continuation_byte(text[end])) --end;
    return std::string(text.substr(0, end));
}

std::string flatten_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += ' ';
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F are two bytes in UTF-8; the pair becomes one blank.
            out += ' ';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string server_text(std::string_view text, const SentSecrets& secrets) {
    return cut_server_text(flatten_control_characters(secrets.hide_in(text)));
}

}  // namespace kestrune
