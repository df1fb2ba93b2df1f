/*
 * Turns the fixture CSV files into bars, named columns or summary rows for the indicator tests.
 * Both loaders of bars and columns go through one row reader, which splits off the header line;
 * the summaries are built by turning the columns back into rows. A missing file is recorded as a
 * test failure and reads as no rows, so callers still run on and must cope with empty results.
 */
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market/market_records.h"
#include "support/test_paths.h"

// Readers of the CSV files that tools/indicator_reference.py writes into
// tests/fixtures/indicators/.
namespace kestrune::testing {

// Cells are split at each comma with no support for quotes, and an empty cell after a final comma
// is dropped. `header` may be null when the caller does not need the names.
inline std::vector<std::vector<std::string>> read_csv_rows(const std::string& name,
                                                           std::vector<std::string>* header) {
    std::ifstream in(std::string(test_paths::fixtures_dir()) + "/indicators/" + name);
    // A non-fatal check is used because GoogleTest's fatal ones cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        if (first) {
            if (header) *header = cells;
            first = false;
        } else {
            rows.push_back(cells);
        }
    }
    return rows;
}

inline std::vector<Bar> load_bars(const std::string& name) {
    std::vector<Bar> bars;
    // Columns are taken by position in the order of Bar's fields, time first, and the header names
    // are not consulted. A row with fewer than six cells throws from `at`.
    for (const auto& r : read_csv_rows(name, nullptr)) {
        bars.push_back(Bar{std::strtoll(r.at(0).c_str(), nullptr, 10), std::strtod(r.at(1).c_str(), nullptr),
                           std::strtod(r.at(2).c_str(), nullptr), std::strtod(r.at(3).c_str(), nullptr),
                           std::strtod(r.at(4).c_str(), nullptr), std::strtod(r.at(5).c_str(), nullptr)});
    }
    return bars;
}

// Column name -> values ("nan" reads as NaN).
inline std::map<std::string, std::vector<double>> load_reference(const std::string& name) {
    std::vector<std::string> header;
    const auto rows = read_csv_rows(name, &header);
    std::map<std::string, std::vector<double>> columns;
    for (const auto& r : rows) {
        for (std::size_t c = 0; c < header.size(); ++c) {
            columns[header[c]].push_back(std::strtod(r.at(c).c_str(), nullptr));
        }
    }
    return columns;
}

// The rows of daily_summaries.csv: one-number indicators over the first
// `length` bars of daily_bars.csv.
struct SummaryRow {
    std::size_t length = 0;
    std::map<std::string, double> values;
};

inline std::vector<SummaryRow> load_summaries() {
    const auto columns = load_reference("daily_summaries.csv");
    // The "length" column sets the row count; without it `at` throws. Each data row adds a value
    // to each column, so index i means the same row in all of them.
    std::vector<SummaryRow> rows(columns.at("length").size());
    for (const auto& [name, values] : columns) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (name == "length") {
                rows[i].length = static_cast<std::size_t>(values[i]);
            } else {
                rows[i].values[name] = values[i];
            }
        }
    }
    return rows;
}

}  // namespace kestrune::testing
