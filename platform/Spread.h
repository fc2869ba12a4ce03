// Independent work over the indices of a long list, spread over a few threads: a list's look at each of its
// files, whose time is the system's, not the processor's.
#pragma once

#include <cstddef>
#include <functional>

// Calls `work(begin, end)` over [0, count) in consecutive parts, on up to `threads` threads, this one among
// them, and returns once every part is done. A list too short to gain from another thread, or a thread that
// cannot be started, is worked through here. The first exception that leaves a part is thrown here, once
// every part has ended.
void spreadOver(std::size_t count, int threads, const std::function<void(std::size_t, std::size_t)> &work);
