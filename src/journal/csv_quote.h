#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// One CSV field in double quotes: a line feed or carriage return becomes a
// blank (a field never splits a row), a double quote is doubled. A text that
// a spreadsheet would take for a formula (starting with '=', '+', '-', '@'
// or a tab) gets a leading "'" inside the quotes. "" for an empty text.
std::string csv_quote(std::string_view text);

// A field written as it stands when it is plain, else csv_quote: quoted when
// it holds a comma, a double quote, a carriage return or a line feed, or
// starts like a formula.
std::string csv_field(std::string_view text);

}  // namespace kestrune
