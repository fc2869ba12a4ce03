// Runs a piece of a test in a child process, for limits (memory, file size) that apply to a whole process.
#pragma once

#include <functional>

// Forks, runs `work` in the child and ends the child with the status it returns. The child's exit status,
// or -1 when the fork failed or the child did not exit by itself.
int exitStatusOfChild(const std::function<int()> &work);
