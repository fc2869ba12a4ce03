// The manual page's OPTIONS section and the bash completion's option words, made from the option table;
// the files are checked in with them, and a test holds them to the table.
#pragma once

#include <string>

// From ".SH OPTIONS" up to the next section, in roff.
std::string manualOptionsSection();
// The completion's lines between its two markers, the markers included: every option's names, and what
// the value of each option that takes one is.
std::string completionOptionLines();

// The manual page, or the completion script, with the part the table makes made again. Throws a
// std::runtime_error when the part is not found.
std::string withManualOptions(const std::string &page);
std::string withCompletionOptions(const std::string &script);
