#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Whether `part` occurs anywhere in `text` (an empty part always does).
bool contains_text(std::string_view text, std::string_view part);

// Whether the text equals one of the options, letter for letter.
bool is_one_of(std::string_view text, std::initializer_list<std::string_view> options);

// The texts joined with "," and nothing else; used for symbol lists in
// query parameters.
std::string join_comma(const std::vector<std::string>& texts);

// The text without leading and trailing blanks (space, tab, CR, LF).
std::string_view trim_blanks(std::string_view text);

// Every byte as %XX except ASCII letters, digits and the given marks.
std::string percent_encode(std::string_view text, std::string_view plain_marks);

// Percent-encoding for query strings, form bodies and URL path segments:
// only ASCII letters, digits and - . _ ~ pass unchanged.
std::string url_encode(std::string_view text);

// A price as order bodies and order messages write it: 4 decimals when
// 0 < x < 1, otherwise 2.
std::string format_price(double x);

// The price on its tick: nearest 0.01 from 1 up, nearest 0.0001 below 1,
// halves away from zero. 0 for prices that are not positive and finite.
double round_to_tick(double price);

}  // namespace kestrune
