#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kestrune {

// The sector funds, in the order the desk refreshes them and breaks
// correlation ties.
inline constexpr std::array<std::string_view, 11> sector_etfs = {"XLK", "XLF", "XLE", "XLV", "XLY", "XLP",
                                                                 "XLI", "XLU", "XLB", "XLRE", "XLC"};

// The sector value of a broad index fund, which belongs to no one sector.
inline constexpr std::string_view kBroadSector = "BROAD";

struct SectorRow {
    std::string_view symbol;
    std::string_view sector;  // one of sector_etfs, or kBroadSector
};

// Well-known tickers and their sector fund; each ticker once.
inline constexpr std::array<SectorRow, 95> sector_etf_by_symbol = {{
    {"AAPL", "XLK"},  {"MSFT", "XLK"}, {"NVDA", "XLK"},  {"AVGO", "XLK"}, {"ORCL", "XLK"}, {"CRM", "XLK"},
    {"ADBE", "XLK"},  {"CSCO", "XLK"}, {"AMD", "XLK"},   {"INTC", "XLK"}, {"QCOM", "XLK"}, {"TXN", "XLK"},
    {"AMAT", "XLK"},  {"MU", "XLK"},   {"NOW", "XLK"},   {"INTU", "XLK"}, {"IBM", "XLK"},  {"ADI", "XLK"},
    {"KLAC", "XLK"},  {"LRCX", "XLK"}, {"SNPS", "XLK"},  {"CDNS", "XLK"}, {"PANW", "XLK"}, {"CRWD", "XLK"},
    {"NET", "XLK"},   {"PLTR", "XLK"}, {"SMH", "XLK"},

    {"V", "XLF"},     {"MA", "XLF"},   {"JPM", "XLF"},   {"BAC", "XLF"},  {"GS", "XLF"},   {"MS", "XLF"},
    {"BLK", "XLF"},   {"SPGI", "XLF"}, {"AXP", "XLF"},   {"PYPL", "XLF"},

    {"XOM", "XLE"},   {"CVX", "XLE"},  {"COP", "XLE"},   {"SLB", "XLE"},

    {"XBI", "XLV"},   {"UNH", "XLV"},  {"JNJ", "XLV"},   {"LLY", "XLV"},  {"ABBV", "XLV"}, {"MRK", "XLV"},
    {"AMGN", "XLV"},  {"GILD", "XLV"}, {"REGN", "XLV"},  {"VRTX", "XLV"}, {"ISRG", "XLV"},

    {"AMZN", "XLY"},  {"TSLA", "XLY"}, {"HD", "XLY"},    {"LOW", "XLY"},  {"NKE", "XLY"},  {"SBUX", "XLY"},
    {"MCD", "XLY"},   {"BKNG", "XLY"}, {"CMG", "XLY"},   {"ABNB", "XLY"}, {"F", "XLY"},    {"GM", "XLY"},
    {"MELI", "XLY"},  {"SHOP", "XLY"}, {"TGT", "XLY"},

    {"PG", "XLP"},    {"KO", "XLP"},   {"PEP", "XLP"},   {"COST", "XLP"}, {"WMT", "XLP"},

    {"CAT", "XLI"},   {"GE", "XLI"},   {"BA", "XLI"},    {"HON", "XLI"},  {"UNP", "XLI"},  {"RTX", "XLI"},
    {"DE", "XLI"},    {"LMT", "XLI"},  {"UBER", "XLI"},

    {"NEE", "XLU"},   {"SO", "XLU"},   {"D", "XLU"},

    {"LIN", "XLB"},   {"SHW", "XLB"},

    {"GOOGL", "XLC"}, {"GOOG", "XLC"}, {"META", "XLC"},  {"NFLX", "XLC"}, {"DIS", "XLC"},

    {"SPY", kBroadSector}, {"QQQ", kBroadSector}, {"IWM", kBroadSector}, {"DIA", kBroadSector},
}};

// The sector fund of a ticker (upper-cased byte-wise, never trimmed): the
// fund itself for a sector fund, its row of sector_etf_by_symbol, else "".
std::string sector_of(std::string_view symbol);

}  // namespace kestrune
