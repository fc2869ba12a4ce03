// The names of the temporaries a JPEG is written into before it is renamed onto its own.
#pragma once

#include <string>

// ".kelvor-<tag>-<name>.part", a tag of its own for each call, the whole within one file name's limit.
std::string temporaryName(const std::string &name);
