// Sizes and times as a person reads them in the batch command's progress line and summary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A count and its noun, the singular for exactly one: "1 source", "0 sources", "2 folders". Every count a
// report gives goes through here.
std::string counted(std::uint64_t count, std::string_view one, std::string_view many);
// The same for a number already written out ("1 second", "0.5 seconds", "1.5 seconds").
std::string counted(const std::string &number, std::string_view one, std::string_view many);

// "1 byte", "999 bytes", "1.0 kB", "12.3 MB", "4.0 GB": decimal units, one decimal, the largest unit in which
// the rounded figure stays below 1000 (GB has no bound).
std::string readableSize(std::uint64_t bytes);

// A clock reading of whole seconds: "0:05", "12:34", "1:02:03". Negative times count as 0.
std::string clockTime(double seconds);

// A run's length: "0.4 s" below a minute, the clock reading above it.
std::string readableDuration(double seconds);
