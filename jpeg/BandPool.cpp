// The run's band threads: an idle thread waits until an offer wants it, helps until the picture has no band
// left for it, and waits again.
#include "jpeg/BandPool.h"

#include "platform/OpenFileLimit.h"
#include "platform/Processors.h"

#include <algorithm>
#include <system_error>

namespace {

// How deep the calling thread is in Busy scopes: only the outermost counts it.
thread_local int t_busyDepth = 0;

} // namespace

int processorsLeft(int allowed, int mine, int machine, int runnable)
{
    const int allowance = allowed - mine;
    if (runnable <= 0) return allowance;
    return std::min(allowance, machine - std::max(runnable, mine));
}

BandPool::BandPool(int processors, MachineLoad load, BandThreads threads)
    : m_processors(std::max(1, processors)),
      // Only a pool that counts the machine's load compares it with the machine's processors.
      m_machine(load == MachineLoad::Counted ? std::max(m_processors, usableProcessors()) : m_processors),
      m_load(load), m_startsThreads(threads == BandThreads::Started), m_keep(!addressSpaceLimited())
{
}

BandPool::~BandPool()
{
    giveUpThreads();
}

BandPool::Busy::Busy(BandPool *pool) : m_pool(pool)
{
    if (m_pool && t_busyDepth++ == 0) m_pool->busyChanged(1);
}

BandPool::Busy::~Busy()
{
    if (m_pool && --t_busyDepth == 0) m_pool->busyChanged(-1);
}

void BandPool::busyChanged(int by)
{
    m_busy.fetch_add(by);
    if (by > 0 || m_offered.load() == 0) return;
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        wake = m_idle > 0 && offerWanting() != nullptr;
    }
    // A processor came free while a picture wants help.
    if (wake) m_wake.notify_one();
}

int BandPool::threadsFor(int wanted)
{
    int mine = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (m_gaveUp) return 1;
        // The caller is one of the run's encoders whether or not it said so.
        mine = m_busy.load() + (t_busyDepth == 0 ? 1 : 0);
    }
    // The kernel's count is a snapshot, so it errs both ways, but a picture given fewer threads than it
    // could have had is still encoded at least as fast as one pass.
    const int free = m_load == MachineLoad::Counted
                         ? processorsLeft(m_processors, mine, m_machine, runnableThreads())
                         : m_processors - mine;
    return std::clamp(1 + free, 1, std::max(1, wanted));
}

BandPool::Offer *BandPool::offerWanting()
{
    if (m_busy >= m_processors) return nullptr;
    for (Offer &offer : m_offers)
        if (offer.wanted > 0) return &offer;
    return nullptr;
}

void BandPool::offer(BandJob &job, int helpers)
{
    if (helpers <= 0 || !m_startsThreads) return;
    int toStart = 0;
    int toWake = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (m_gaveUp) return;
        m_offers.push_back({&job, helpers, 0});
        ++m_offered;
        toWake = std::min(helpers, m_idle);
        const int room = m_processors - 1 - static_cast<int>(m_threads.size());
        toStart = std::clamp(helpers - toWake, 0, room);
    }
    for (int i = 0; i < toWake; ++i)
        m_wake.notify_one();
    // Fewer threads than wanted give the same bytes: the picture's caller takes what no helper takes.
    for (int i = 0; i < toStart; ++i) {
        try {
            StackThread thread([this] { work(); });
            const std::lock_guard lock(m_mutex);
            m_threads.push_back(std::move(thread));
        } catch (const std::system_error &) {
            break;
        }
    }
}

void BandPool::withdraw(BandJob &job)
{
    std::unique_lock lock(m_mutex);
    const auto it =
        std::find_if(m_offers.begin(), m_offers.end(), [&](const Offer &o) { return o.job == &job; });
    if (it == m_offers.end()) return;
    it->wanted = 0;
    m_left.wait(lock, [&] { return it->inside == 0; });
    m_offers.erase(it);
    --m_offered;
    const bool end = !m_keep && m_offers.empty();
    lock.unlock();
    if (end) endIdleThreads();
}

// Joins every thread of the pool; later offers start threads again.
void BandPool::endIdleThreads()
{
    std::vector<StackThread> threads;
    {
        const std::lock_guard lock(m_mutex);
        if (m_ending) return;
        m_ending = true;
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (StackThread &thread : threads)
        thread.join();
    const std::lock_guard lock(m_mutex);
    if (!m_gaveUp) m_ending = false;
}

void BandPool::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        Offer *offer = nullptr;
        m_wake.wait(lock, [&] { return m_ending || (offer = offerWanting()) != nullptr; });
        --m_idle;
        if (m_ending) return;
        --offer->wanted;
        ++offer->inside;
        ++m_busy;
        ++t_busyDepth;
        lock.unlock();
        offer->job->help();
        lock.lock();
        --t_busyDepth;
        --m_busy;
        // It left because the picture has no band left for it: none of the others need join now.
        offer->wanted = 0;
        --offer->inside;
        m_left.notify_all();
    }
}

void BandPool::giveUpThreads()
{
    std::vector<StackThread> threads;
    {
        const std::lock_guard lock(m_mutex);
        m_gaveUp = true;
        m_ending = true;
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (StackThread &thread : threads)
        thread.join();
}
