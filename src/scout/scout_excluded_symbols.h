#pragma once

#include <array>
#include <string_view>

namespace kestrune {

// Tickers the Scout never ranks: leveraged and inverse funds, volatility
// products, rate and credit funds, crypto-linked names.
inline constexpr std::array<std::string_view, 39> scout_excluded_symbols = {
    "TQQQ", "SQQQ", "UPRO", "SPXU", "SOXL", "SOXS", "TNA",  "TZA",  "FAS",  "FAZ",  "TECL", "TECS", "LABU",
    "LABD", "BOIL", "KOLD", "UVXY", "SVXY", "VXX",  "VIXY", "TMF",  "TBT",  "HYG",  "LQD",  "JNK",  "BND",
    "BIL",  "SGOV", "SHV",  "TLT",  "MSTR", "COIN", "MARA", "RIOT", "IBIT", "BITO", "GBTC", "ETHE", "BITX"};

// Exact, case-sensitive membership; callers pass upper-case tickers.
bool is_scout_excluded(std::string_view symbol);

}  // namespace kestrune
