// pthread_create on a stack mapped here, with a guard page below it, and unmapped after the join.
#include "platform/StackThread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

namespace {

// The size std::thread's threads get: the C library's default, RLIMIT_STACK where it is set.
std::size_t defaultStackBytes()
{
    constexpr std::size_t kFallback = 8 << 20;
    pthread_attr_t attributes;
    if (::pthread_getattr_default_np(&attributes) != 0) return kFallback;
    std::size_t bytes = 0;
    const bool known = ::pthread_attr_getstacksize(&attributes, &bytes) == 0 && bytes > 0;
    ::pthread_attr_destroy(&attributes);
    return known ? bytes : kFallback;
}

} // namespace

// State lives behind a unique_ptr so its address stays fixed: run receives &state and reads work
// through it, so moving a StackThread moves only the pointer.
struct StackThread::State {
    std::function<void()> work;
    void *mapping = MAP_FAILED;
    std::size_t mappingBytes = 0;
    pthread_t thread{};
    // Set only once pthread_create has succeeded, so join unmaps the stack once and never joins a
    // thread that was never started.
    bool joinable = false;

    static void *run(void *self)
    {
        try {
            static_cast<State *>(self)->work();
        } catch (...) {
            std::terminate();
        }
        return nullptr;
    }
};

StackThread::StackThread(std::function<void()> work) : m_state(std::make_unique<State>())
{
    State &state = *m_state;
    state.work = std::move(work);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: with 4096-byte pages, 8388608 stays as it is and a 10000-byte
    // default becomes 12288.
    const std::size_t stackBytes = (defaultStackBytes() + page - 1) / page * page;
    // One page more, below the stack, for the guard.
    state.mappingBytes = stackBytes + page;
    state.mapping = ::mmap(nullptr, state.mappingBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (state.mapping == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
    // The stack grows down: an overflow meets the guard page, not the memory below.
    int error = ::mprotect(state.mapping, page, PROT_NONE) == 0 ? 0 : errno;
    pthread_attr_t attributes;
    // Each step runs only when every step before it succeeded, and error keeps the first failure.
    if (error == 0) error = ::pthread_attr_init(&attributes);
    if (error == 0) {
        // The stack starts one page into the mapping, just above the guard page.
        error = ::pthread_attr_setstack(&attributes, static_cast<char *>(state.mapping) + page, stackBytes);
        if (error == 0) error = ::pthread_create(&state.thread, &attributes, &State::run, &state);
        ::pthread_attr_destroy(&attributes);
    }
    if (error != 0) {
        ::munmap(state.mapping, state.mappingBytes);
        throw std::system_error(error, std::generic_category(), "pthread_create");
    }
    state.joinable = true;
}

// A moved-from StackThread has a null m_state, which join passes over.
StackThread::StackThread(StackThread &&other) noexcept = default;

StackThread::~StackThread()
{
    join();
}

void StackThread::join()
{
    // Returns at once when moved from or already joined, so the destructor may follow an explicit
    // join.
    if (!m_state || !m_state->joinable) return;
    ::pthread_join(m_state->thread, nullptr);
    m_state->joinable = false;
    ::munmap(m_state->mapping, m_state->mappingBytes);
}
