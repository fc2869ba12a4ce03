// Bands of a picture through compressors of their own on worker threads: their bits joined in order by
// the caller, or their blocks handed in order to the picture's own entropy coder.
#include "jpeg/BandEncoder.h"

#include "jpeg/BandCompressor.h"
#include "jpeg/BandEntropy.h"
#include "jpeg/BandPool.h"
#include "jpeg/BandWorkspace.h"
#include "platform/Exceptions.h"
#include "platform/PerThread.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Bands of at least this many pixels, and of one MCU row at least, so that each band's own cost (its first
// MCU coded twice, its hand-overs) is lost in its work; of at most the larger size, so that a band's rows
// (3 bytes a pixel) and blocks stay near a core's second-level cache and a thread's memory stays a few
// megabytes; between the two, as many as give each thread a few bands, so that a thread held up by the
// machine's other work holds up no more than its share.
constexpr std::int64_t kLeastBandPixels = 128 * 1024;
constexpr std::int64_t kMostBandPixels = 512 * 1024;
constexpr std::int64_t kBandsPerThread = 4;
// Threads on one picture, at most: each costs its band's rows and compressors, and past a few the one
// entropy coder of tables made for the picture is the bound.
constexpr int kMaxBandWorkers = 32;

} // namespace

BandPlan bandPlanFor(std::int32_t width, std::int32_t height, LumaSampling sampling,
                     const JpegThreads &threads)
{
    const std::int64_t mcuHeight = mcuRowHeight(sampling);
    const std::int64_t w = std::max<std::int64_t>(width, 1);
    const std::int64_t h = std::max<std::int64_t>(height, 1);
    const std::int64_t pictureMcuRows = (h + mcuHeight - 1) / mcuHeight;
    std::int64_t mcuRows = threads.bandMcuRows;
    if (mcuRows <= 0) {
        const std::int64_t mcuRowPixels = w * mcuHeight;
        const std::int64_t least = std::max<std::int64_t>(1, kLeastBandPixels / mcuRowPixels);
        const std::int64_t most = std::max<std::int64_t>(least, kMostBandPixels / mcuRowPixels);
        const std::int64_t shared = pictureMcuRows / (std::max(1, threads.count) * kBandsPerThread);
        mcuRows = std::clamp(shared, least, most);
    }
    // A band never needs to be taller than the picture's own MCU rows.
    mcuRows = std::clamp<std::int64_t>(mcuRows, 1, pictureMcuRows);
    BandPlan plan;
    plan.bandRows = static_cast<std::int32_t>(mcuRows * mcuHeight);
    plan.bands = static_cast<int>((h + plan.bandRows - 1) / plan.bandRows);
    plan.workers = std::clamp(threads.count, 1, std::min(plan.bands, kMaxBandWorkers));
    // Each thread may finish two bands ahead of the one the coder or the joiner waits for: a thread held up
    // for a moment makes no other wait.
    plan.ringSlots = 2 * plan.workers + 2;
    const std::int64_t lumaWide = sampling == LumaSampling::OneByOne ? 1 : 2;
    const std::int64_t lumaHigh = sampling == LumaSampling::TwoByTwo ? 2 : 1;
    const std::int64_t mcusAcross = (w + 8 * lumaWide - 1) / (8 * lumaWide);
    plan.blocksPerBand = static_cast<std::size_t>(mcusAcross * mcuRows * (lumaWide * lumaHigh + 2));
    return plan;
}

// About as much of the picture's largest bands as the coding pass's ring holds, a slot keeping the room of
// the largest band it held. At 100 megapixels the fixed tables' ring, two bands ahead per worker, held 10 MB
// more of a dithered picture than one ahead per worker, which, measured, codes it as fast; where the bands
// are small (a page, a flat scan) the deeper ring costs little and is 5 % faster.
constexpr std::uint64_t kRingBytesWithTablesMade = 4 << 20;

BandPlan withTablesMade(BandPlan plan, std::uint64_t largestBandBits)
{
    const std::uint64_t bandBytes = std::max<std::uint64_t>(largestBandBits / 8, 1);
    const auto fitting = static_cast<int>(std::min<std::uint64_t>(
        kRingBytesWithTablesMade / bandBytes, static_cast<std::uint64_t>(plan.ringSlots)));
    plan.ringSlots = std::clamp(fitting, std::min(plan.workers + 2, plan.ringSlots), plan.ringSlots);
    return plan;
}

namespace {

// One thread's part in one picture: its workspace, readied for the picture at its first band, and its reader.
struct Visit {
    Workspace &ws;
    bool ready = false;
    std::unique_ptr<RowReader> reader;
};

class BandPipeline final : public BandJob {
public:
    BandPipeline(const PixelRows &picture, const JpegSettings &settings, const BandPlan &plan)
        : m_picture(picture), m_settings(settings), m_plan(plan), m_ownReaders(picture.hasReaders()),
          m_slots(workspace().slots), m_bandWakes(static_cast<std::size_t>(plan.ringSlots))
    {
        if (m_slots.size() < static_cast<std::size_t>(plan.ringSlots))
            m_slots.resize(static_cast<std::size_t>(plan.ringSlots));
    }

    void run(BandPool &pool, BandCounts &counts);
    void run(BandPool &pool, BandJoiner &joiner, const HuffmanTables *tables);
    void help() override;

private:
    void runWith(BandPool &pool);
    void callerWorks();
    void abandon();
    bool claimable() const;
    bool doBand(Visit &visit, int band);
    void codeBand(Workspace &ws, RowReader *reader, int band);
    bool waitFor(bool (BandPipeline::*ready)(int) const, int band);
    void wake(int band);
    void wakeEveryone();
    bool readTurn(int band) const { return m_ownReaders || m_nextToRead == band; }
    bool slotFree(int band) const { return m_counts != nullptr || band < m_done + m_plan.ringSlots; }
    bool readyToJoin(int band) const { return m_readyToJoin[static_cast<std::size_t>(band)] != 0; }
    void chain(Workspace &ws);
    void joinNext(std::unique_lock<std::mutex> &lock);
    std::uint32_t heightOf(int band) const;
    void fail(int band, std::exception_ptr error);
    void failLocked(int band, std::exception_ptr error);
    Slot &slotOf(int band) { return m_slots[static_cast<std::size_t>(band % m_plan.ringSlots)]; }

    const PixelRows &m_picture;
    const JpegSettings &m_settings;
    const BandPlan m_plan;
    const bool m_ownReaders; // each thread reads its bands' rows itself, at once with the others

    std::mutex m_mutex;
    std::vector<Slot> &m_slots; // the caller's
    // A thread waits for its band's turn on the band's own condition, so that a turn wakes only it.
    std::vector<std::condition_variable> m_bandWakes;
    std::condition_variable m_callerWakes; // the next band is ready to join, or coded, or a failure
    int m_nextToClaim = 0;
    int m_nextToRead = 0;                    // without readers of their own, rows are read in picture order
    int m_done = 0;                          // bands counted or joined, in picture order
    BandCounts *m_counts = nullptr;          // takes each band's counts, or
    BandJoiner *m_joiner = nullptr;          // takes the bits each thread coded
    const HuffmanTables *m_tables = nullptr; // what they are coded with; none: the standard tables
    // By band: it is counted or its last DC values are known (m_lastDc); with the joiner, its first MCU is
    // coded; counting, its first DC values (m_firstDc).
    std::vector<char> m_transformed;
    std::vector<DcPredictions> m_lastDc;
    std::vector<DcPredictions> m_firstDc;
    std::array<int, MAX_COMPS_IN_SCAN> m_dcTable{};
    int m_components = 0;
    std::vector<char> m_readyToJoin;
    int m_chained = 0;       // the next band whose first MCU is to be coded
    bool m_chaining = false; // a thread codes first MCUs now
    int m_failedBand = std::numeric_limits<int>::max();
    std::exception_ptr m_failure; // of m_failedBand
    bool m_abandoned = false;
    bool m_slotsKept = true; // a slot's bits stay allocated for its next band
};

void BandPipeline::wake(int band)
{
    if (band < m_plan.bands) m_bandWakes[static_cast<std::size_t>(band % m_plan.ringSlots)].notify_all();
}

void BandPipeline::wakeEveryone()
{
    for (std::condition_variable &wakes : m_bandWakes)
        wakes.notify_all();
    m_callerWakes.notify_all();
}

void BandPipeline::failLocked(int band, std::exception_ptr error)
{
    if (band < m_failedBand) {
        m_failedBand = band;
        m_failure = std::move(error);
    }
}

// Threads behind the failed band give up; those before it finish theirs, which the coder still takes.
void BandPipeline::fail(int band, std::exception_ptr error)
{
    {
        const std::lock_guard lock(m_mutex);
        failLocked(band, std::move(error));
    }
    wakeEveryone();
}

bool BandPipeline::claimable() const
{
    return !m_abandoned && m_nextToClaim < m_plan.bands && m_nextToClaim <= m_failedBand;
}

// Waits until (this->*ready)(band); false when the band is no longer wanted.
bool BandPipeline::waitFor(bool (BandPipeline::*ready)(int) const, int band)
{
    std::unique_lock lock(m_mutex);
    m_bandWakes[static_cast<std::size_t>(band % m_plan.ringSlots)].wait(
        lock, [&] { return m_abandoned || band > m_failedBand || (this->*ready)(band); });
    return !m_abandoned && band <= m_failedBand;
}

std::uint32_t BandPipeline::heightOf(int band) const
{
    return static_cast<std::uint32_t>(std::min(m_plan.bandRows, m_picture.height() - band * m_plan.bandRows));
}

// Codes the first MCU of every band whose band before has left its DC values, in picture order, on
// whichever thread finds one ready and no other at it; it never waits for a band.
void BandPipeline::chain(Workspace &ws)
{
    std::unique_lock lock(m_mutex);
    while (!m_chaining && m_chained < m_plan.bands && m_chained <= m_failedBand &&
           m_transformed[static_cast<std::size_t>(m_chained)]) {
        const int band = m_chained;
        const DcPredictions before =
            band > 0 ? m_lastDc[static_cast<std::size_t>(band - 1)] : DcPredictions{};
        m_chaining = true;
        lock.unlock();
        Slot &slot = slotOf(band);
        std::exception_ptr error;
        try {
            firstMcuCoder(ws, m_settings, m_tables).code(slot.coded.first, before, slot.firstMcu);
        } catch (const std::bad_alloc &) {
            error = std::make_exception_ptr(EOutOfMemory());
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        m_chaining = false;
        if (error) {
            failLocked(band, error);
            lock.unlock();
            wakeEveryone();
            return;
        }
        m_readyToJoin[static_cast<std::size_t>(band)] = 1;
        m_chained = band + 1;
        if (band == m_done) m_callerWakes.notify_one();
    }
}

// The band coded, or counted, as its rows are transformed, while its blocks are in the core's cache.
void BandPipeline::codeBand(Workspace &ws, RowReader *reader, int band)
{
    RowsOfBand rows(m_picture, ws, m_ownReaders ? BandRead::Streamed : BandRead::Whole, reader,
                    band * m_plan.bandRows);
    if (m_counts != nullptr) {
        ws.compressor->count(rows, heightOf(band), ws.tally);
        const std::lock_guard lock(m_mutex);
        m_counts->symbols.add(ws.tally.counts);
        m_counts->largestBandBits = std::max(m_counts->largestBandBits, ws.tally.standardBits);
        m_firstDc[static_cast<std::size_t>(band)] = ws.tally.first;
        m_lastDc[static_cast<std::size_t>(band)] = ws.tally.last;
        m_dcTable = ws.tally.dcTable;
        m_components = ws.tally.components;
        m_transformed[static_cast<std::size_t>(band)] = 1;
        while (m_done < m_plan.bands && m_transformed[static_cast<std::size_t>(m_done)])
            ++m_done;
        m_callerWakes.notify_one();
        return;
    }
    Slot &slot = slotOf(band);
    ws.compressor->code(rows, heightOf(band), slot.coded, m_tables);
    {
        const std::lock_guard lock(m_mutex);
        m_lastDc[static_cast<std::size_t>(band)] = slot.coded.last;
        m_transformed[static_cast<std::size_t>(band)] = 1;
    }
    chain(ws);
}

// One band's reading, transform and coding; false when it failed or is no longer wanted.
bool BandPipeline::doBand(Visit &visit, int band)
{
    Workspace &ws = visit.ws;
    try {
        if (!visit.ready) {
            prepare(ws, m_picture, m_settings, m_ownReaders ? 0 : m_plan.bandRows);
            visit.ready = true;
        }
        if (m_ownReaders && !visit.reader) {
            // The rows are asked for as the compressor takes them: a reader's block of as many.
            ws.room.boundRows(ws.compressor->rowsAtOnce());
            visit.reader = m_picture.reader(ws.room);
        }
        if (!m_ownReaders) {
            if (!waitFor(&BandPipeline::readTurn, band)) return false;
            readRows(m_picture, ws, nullptr, band * m_plan.bandRows,
                     static_cast<std::int32_t>(heightOf(band)));
            {
                const std::lock_guard lock(m_mutex);
                m_nextToRead = band + 1;
            }
            wake(band + 1);
            m_callerWakes.notify_one();
        }
        if (!waitFor(&BandPipeline::slotFree, band)) return false;
        codeBand(ws, visit.reader.get(), band);
    } catch (const std::bad_alloc &) {
        fail(band, std::make_exception_ptr(EOutOfMemory()));
        return false;
    } catch (...) {
        fail(band, std::current_exception());
        return false;
    }
    return true;
}

void BandPipeline::abandon()
{
    {
        const std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }
    wakeEveryone();
}

// The next band's bits into the scan, its slot then free for a band ahead. What the joiner throws ends the
// picture.
void BandPipeline::joinNext(std::unique_lock<std::mutex> &lock)
{
    const int band = m_done;
    lock.unlock();
    Slot &slot = slotOf(band);
    m_joiner->join(slot.firstMcu);
    m_joiner->join(slot.coded.rest);
    // Under a memory limit, a caller left alone would fill every slot of a ring sized for absent threads.
    if (!m_slotsKept) slot = Slot{};
    lock.lock();
    m_done = band + 1;
    wake(band + m_plan.ringSlots);
}

// The caller's thread joins each band as soon as it is ready, and takes bands of its own meanwhile, never
// one it would have to wait for a slot for; throws the failure that came first in picture order.
void BandPipeline::callerWorks()
{
    Visit visit{workspace(), false, nullptr};
    std::unique_lock lock(m_mutex);
    while (m_done < m_plan.bands) {
        if (m_failedBand <= m_done) std::rethrow_exception(m_failure);
        if (m_joiner != nullptr && readyToJoin(m_done)) {
            joinNext(lock);
            continue;
        }
        if (claimable() && slotFree(m_nextToClaim) && readTurn(m_nextToClaim)) {
            const int band = m_nextToClaim++;
            lock.unlock();
            doBand(visit, band);
            lock.lock();
            continue;
        }
        m_callerWakes.wait(lock);
    }
}

void BandPipeline::help()
{
    Workspace *ws = nullptr;
    try {
        ws = &workspace();
    } catch (const std::bad_alloc &) {
        return; // the caller, and the helpers that have room, take its share
    }
    Visit visit{*ws, false, nullptr};
    for (;;) {
        int band = 0;
        {
            const std::lock_guard lock(m_mutex);
            if (!claimable()) return;
            band = m_nextToClaim++;
        }
        if (!doBand(visit, band)) return;
    }
}

void BandPipeline::runWith(BandPool &pool)
{
    m_slotsKept = pool.keepsThreads();
    pool.offer(*this, m_plan.workers - 1);
    try {
        callerWorks();
    } catch (...) {
        abandon();
        pool.withdraw(*this);
        throw;
    }
    pool.withdraw(*this);
}

void BandPipeline::run(BandPool &pool, BandCounts &counts)
{
    m_counts = &counts;
    m_transformed.assign(static_cast<std::size_t>(m_plan.bands), 0);
    m_lastDc.assign(static_cast<std::size_t>(m_plan.bands), DcPredictions{});
    m_firstDc.assign(static_cast<std::size_t>(m_plan.bands), DcPredictions{});
    runWith(pool);
    // Each band's first block of each component, predicted from the band before, as one pass counts it.
    for (std::size_t band = 0; band < m_firstDc.size(); ++band) {
        const DcPredictions before = band > 0 ? m_lastDc[band - 1] : DcPredictions{};
        for (std::size_t c = 0; c < before.size(); ++c) {
            if (c >= static_cast<std::size_t>(m_components)) break;
            ++counts.symbols.dc[static_cast<std::size_t>(m_dcTable[c])]
                               [static_cast<std::size_t>(magnitudeCategory(m_firstDc[band][c] - before[c]))];
        }
    }
}

void BandPipeline::run(BandPool &pool, BandJoiner &joiner, const HuffmanTables *tables)
{
    m_joiner = &joiner;
    m_tables = tables;
    m_transformed.assign(static_cast<std::size_t>(m_plan.bands), 0);
    m_lastDc.assign(static_cast<std::size_t>(m_plan.bands), DcPredictions{});
    m_readyToJoin.assign(static_cast<std::size_t>(m_plan.bands), 0);
    runWith(pool);
}

// On the run's pool, or on threads of the picture's own; without room for more memory, the run's pool
// gives up its threads and the caller its workspace, so that one pass of the picture has all the room.
template <class... Takers>
void runBands(const PixelRows &picture, const JpegSettings &settings, const BandPlan &plan, BandPool *pool,
              Takers &&...takers)
{
    std::optional<BandPool> own;
    if (!pool) pool = &own.emplace(plan.workers, MachineLoad::Ignored);
    const BandPool::Busy busy(pool);
    try {
        {
            BandPipeline pipeline(picture, settings, plan);
            pipeline.run(*pool, takers...);
        }
        if (!pool->keepsThreads()) releaseWorkspace();
    } catch (const EOutOfMemory &) {
        pool->giveUpThreads();
        releaseWorkspace();
        throw;
    } catch (const std::bad_alloc &) {
        pool->giveUpThreads();
        releaseWorkspace();
        throw EOutOfMemory();
    }
}

} // namespace

BandCounts countBands(const PixelRows &picture, const JpegSettings &settings, const BandPlan &plan,
                      BandPool *pool)
{
    BandCounts counts;
    runBands(picture, settings, plan, pool, counts);
    return counts;
}

void codeBands(const PixelRows &picture, const JpegSettings &settings, const BandPlan &plan,
               BandJoiner &joiner, BandPool *pool, const HuffmanTables *tables)
{
    runBands(picture, settings, plan, pool, joiner, tables);
}
