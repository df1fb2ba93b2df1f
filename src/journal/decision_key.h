#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "journal/fnv1a.h"

namespace kestrune {

// The journal keeps the last decision of each symbol and book under the key
// symbol "\n" book. A DecisionKey names such a key by its two parts, so the
// key is looked up on every decision without being joined into a new text;
// the hash and the comparison read both forms as the same bytes.
struct DecisionKey {
    std::string_view symbol;
    std::string_view book;
};

inline std::string joined_decision_key(const DecisionKey& key) {
    std::string joined;
    joined.reserve(key.symbol.size() + 1 + key.book.size());
    joined += key.symbol;
    joined += '\n';
    joined += key.book;
    return joined;
}

struct DecisionKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view joined) const { return fnv1a64(joined); }
    std::size_t operator()(const DecisionKey& key) const {
        return fnv1a64(key.book, fnv1a64("\n", fnv1a64(key.symbol)));
    }
};

struct DecisionKeyEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    bool operator()(std::string_view joined, const DecisionKey& key) const { return same(joined, key); }
    bool operator()(const DecisionKey& key, std::string_view joined) const { return same(joined, key); }

private:
    static bool same(std::string_view joined, const DecisionKey& key) {
        return joined.size() == key.symbol.size() + 1 + key.book.size() && joined.starts_with(key.symbol) &&
               joined[key.symbol.size()] == '\n' && joined.ends_with(key.book);
    }
};

}  // namespace kestrune
