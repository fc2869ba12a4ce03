// Threads kept for a whole run, which take bands of whichever picture offers them work, as many as the
// processors the run may use have room for beside the run's other encoding and the machine's other work.
#pragma once

#include "platform/StackThread.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

class BandJob {
public:
    virtual ~BandJob() = default;
    // Takes the picture's bands until none is left to take; on a thread of the pool.
    virtual void help() = 0;
};

// Whether the machine's other runnable threads leave fewer processors to a picture.
enum class MachineLoad { Counted, Ignored };

// Whether a pool starts threads of its own, or leaves each picture's bands to its caller alone.
enum class BandThreads { Started, None };

// The processors a picture may take beyond its caller while `mine` of the run's encoders are busy: the
// run's allowance less those, and no more than the machine's processors leave beside all that runs now
// (`runnable`: the kernel's count, ours among them; 0 or less when unknown). Others running on processors
// the run was not allowed take nothing from it.
int processorsLeft(int allowed, int mine, int machine, int runnable);

class BandPool {
public:
    // `processors`: the threads of the run that encode at once, at most, the callers' included; the pool
    // starts up to processors - 1 of its own, each when it is first wanted.
    // With BandThreads::None, the bands go over the same steps on the caller's thread alone: for pictures
    // too small for a thread to pay its start.
    explicit BandPool(int processors, MachineLoad load = MachineLoad::Counted,
                      BandThreads threads = BandThreads::Started);
    ~BandPool(); // joins its threads
    BandPool(const BandPool &) = delete;
    BandPool &operator=(const BandPool &) = delete;

    // The threads a picture that starts now may have, its caller's included, at most `wanted`: the
    // processors the run may use less those busy with its other files, and, when the load is counted, less
    // those the machine's other runnable threads take. 1 once the pool has given up its threads.
    int threadsFor(int wanted);
    // Up to `helpers` threads of the pool take part in `job` until it is withdrawn; only that many idle
    // threads are woken, and threads are started for the rest while the pool has room.
    void offer(BandJob &job, int helpers);
    // No thread joins `job` any more; returns once none is inside it. Under an address-space limit the
    // threads then end once no picture has work for them, as if each picture had threads of its own: their
    // stacks would take the room one pass of the next file may need.
    void withdraw(BandJob &job);
    // Whether the threads stay from picture to picture, and with them each thread's buffers.
    bool keepsThreads() const { return m_keep; }
    // For want of memory or of threads: the pool's threads end, their stacks are given back, and from now
    // on each picture is coded on its caller's thread alone.
    void giveUpThreads();

    // The calling thread counts as one of the run's encoders while this lives (once, however nested).
    class Busy {
    public:
        explicit Busy(BandPool *pool);
        ~Busy();
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;

    private:
        BandPool *m_pool;
    };

private:
    struct Offer {
        BandJob *job;
        int wanted; // helpers that may still join
        int inside; // helpers in job->help()
    };

    void work();
    void endIdleThreads();
    Offer *offerWanting();
    void busyChanged(int by);

    const int m_processors;
    const int m_machine; // the processors this process may run on
    const MachineLoad m_load;
    const bool m_startsThreads;
    const bool m_keep;
    std::mutex m_mutex;
    std::condition_variable m_wake; // an idle thread has an offer to take, or the pool ends
    std::condition_variable m_left; // a helper left its job
    std::list<Offer> m_offers;
    std::vector<StackThread> m_threads;
    int m_idle = 0;
    // The run's threads encoding now, callers and helpers, counted without the lock by files' workers.
    std::atomic<int> m_busy = 0;
    std::atomic<int> m_offered = 0; // offers standing
    bool m_ending = false;
    bool m_gaveUp = false;
};
