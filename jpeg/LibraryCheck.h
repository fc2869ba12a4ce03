// Whether the bands give the single pass's bytes with the libjpeg this program runs with: asked once,
// before the bands are first used, since they rely on the library's insides.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// Encodes a few small pictures in one pass and in bands and compares their bytes. Empty when every one is
// the same; else what differed, in a few words. A layout this build does not know is said without encoding.
std::string bandsAgainstSinglePass();
// The same, in a child process: what the check allocates is not left in this one's heap, and a library
// whose bands crash is found so, not followed. Here where no child can be made.
std::string bandsAgainstSinglePassApart();

class BandGate {
public:
    using Check = std::function<std::string()>; // empty when the bands may be used, else why not
    explicit BandGate(Check check) : m_check(std::move(check)) {}

    // The first caller runs the check, every other waits for its answer.
    bool bandsUsable();
    // Why the bands are not used, to the first caller once they were refused; nullopt to every other, and
    // while the check has not been run.
    std::optional<std::string> takeRefusal();

private:
    Check m_check;
    std::once_flag m_once;
    std::string m_refusal;
    std::atomic<bool> m_refused{false};
    std::atomic<bool> m_told{false};
};

// The program's gate, over bandsAgainstSinglePassApart().
BandGate &bandGate();
