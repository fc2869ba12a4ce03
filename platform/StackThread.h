// A thread on a stack of the process's own, given back when the thread is joined.
#pragma once

#include <functional>
#include <memory>

// As std::thread, but the C library does not keep its stack for later threads once it has ended, as it keeps
// those of its own threads: under an address-space limit (ulimit -v) a run that starts threads and then
// gives up on them for want of memory has all the room again that its own thread needs.
class StackThread {
public:
    // Starts `work` on a stack of the size std::thread would give it. std::system_error when no stack or no
    // thread can be had, as std::thread throws. An exception that leaves `work` ends the program, as there.
    explicit StackThread(std::function<void()> work);
    ~StackThread(); // joins
    StackThread(StackThread &&) noexcept;
    StackThread &operator=(StackThread &&) = delete;
    StackThread(const StackThread &) = delete;
    StackThread &operator=(const StackThread &) = delete;

    void join();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
