// Whether a descriptor is a terminal, and how wide its window is.
#pragma once

bool isTerminal(int fd);
// The width of the terminal window on `fd` in columns; 0 where it is no terminal or does not say.
int terminalColumns(int fd);
