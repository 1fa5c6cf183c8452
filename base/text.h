#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

// The parts of `text` between the separators, empty ones included: "a//b"
// gives "a", "", "b"; "" gives one empty part. The parts view `text`.
std::vector<std::string_view> splitAt(std::string_view text, char separator);

// `text` without the blanks (spaces and tabs) at either end.
std::string_view trimBlanks(std::string_view text);

// A number with three decimals, as the log shows times and rates: "0.137".
std::string withThreeDecimals(double value);

// A duration in seconds with three decimals: "0.137".
std::string formatSeconds(std::chrono::duration<double> duration);

}  // namespace veltra
