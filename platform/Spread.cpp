// Parts of a list worked through on threads of their own.
#include "platform/Spread.h"

#include "platform/StackThread.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

// Entries a thread takes at least: a thread costs about as much to start as a few hundred looks at files.
constexpr std::size_t kLeastPart = 2048;

} // namespace

void spreadOver(std::size_t count, int threads, const std::function<void(std::size_t, std::size_t)> &work)
{
    const std::size_t parts =
        std::clamp<std::size_t>(count / kLeastPart, 1, static_cast<std::size_t>(std::max(1, threads)));
    const std::size_t each = (count + parts - 1) / std::max<std::size_t>(parts, 1);
    std::mutex failed;
    std::exception_ptr failure;
    const auto part = [&](std::size_t begin) {
        try {
            work(begin, std::min(count, begin + each));
        } catch (...) {
            const std::lock_guard lock(failed);
            if (!failure) failure = std::current_exception();
        }
    };
    std::size_t here = 0; // the parts from here on are worked through on this thread
    {
        std::vector<StackThread> others;
        for (std::size_t begin = each; begin < count && others.size() + 1 < parts; begin += each) {
            try {
                others.emplace_back([&part, begin] { part(begin); });
            } catch (const std::system_error &) {
                here = begin;
                break;
            }
        }
        if (here == 0) here = each * (others.size() + 1);
        part(0);
        for (std::size_t begin = here; begin < count; begin += each)
            part(begin);
    }
    if (failure) std::rethrow_exception(failure);
}
