#pragma once

#include <array>
#include <string_view>

namespace kestrune {

// The Scout's universe when neither the cached file nor the broker's
// easy-to-borrow list gives one; also the heart of the symbol search's
// fallback universe. The order is the Scout's.
inline constexpr std::array<std::string_view, 100> builtin_universe = {
    "SPY",  "QQQ",  "IWM",  "DIA",  "XLK",  "XLF",   "XLE",  "XLV",  "XLI",  "XLY",  "SMH",  "XBI",  "AAPL",
    "MSFT", "NVDA", "AMZN", "GOOGL", "META", "AVGO", "TSLA", "AMD",  "NFLX", "COST", "UNH",  "JPM",  "V",
    "MA",   "HD",   "BAC",  "WMT",  "PG",    "XOM",  "LLY",  "ORCL", "CRM",  "ADBE", "KO",   "PEP",  "CSCO",
    "DIS",  "AXP",  "CAT",  "GE",   "IBM",   "INTC", "QCOM", "TXN",  "AMAT", "MU",   "NOW",  "INTU", "ISRG",
    "BA",   "HON",  "UNP",  "RTX",  "DE",    "LMT",  "GS",   "MS",   "BLK",  "SPGI", "PLTR", "PANW", "CRWD",
    "NET",  "ABNB", "UBER", "SHOP", "PYPL",  "CVX",  "COP",  "SLB",  "JNJ",  "ABBV", "MRK",  "AMGN", "GILD",
    "REGN", "VRTX", "NKE",  "SBUX", "MCD",   "LOW",  "TGT",  "F",    "GM",   "NEE",  "SO",   "D",    "LIN",
    "SHW",  "ADI",  "KLAC", "LRCX", "SNPS",  "CDNS", "MELI", "BKNG", "CMG"};

}  // namespace kestrune
