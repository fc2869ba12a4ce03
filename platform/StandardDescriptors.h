// Descriptors 0, 1 and 2 held open from the start, so that no file the program opens takes their place.
#pragma once

// The exit status when a standard descriptor is closed and /dev/null cannot be opened in its place. Given
// without a word: stderr may be the one missing.
constexpr int kExitNoStandardDescriptors = 127;

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, 0 for reading, 1 and 2 for writing,
// and not closed on exec, so that a program started from here finds them open too. First thing in main: the
// kernel hands out the lowest free descriptor, and a JPEG or a log that became descriptor 2 would take in
// every message meant for stderr. False when one stays closed; the program must then end.
bool openStandardDescriptors() noexcept;
