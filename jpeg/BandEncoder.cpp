// Bands of a picture through compressors of their own on worker threads: their bits joined in order by
// the caller, or their blocks handed in order to the picture's own entropy coder.
#include "jpeg/BandEncoder.h"

#include "jpeg/BandCompressor.h"
#include "jpeg/BandEntropy.h"
#include "platform/Exceptions.h"
#include "platform/StackThread.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

// A band of about this many pixels, and of one MCU row at least: its rows (3 bytes a pixel), and the blocks
// kept of it for tables made for the picture (3 to 6 bytes a pixel), stay near a core's second-level cache,
// and each band's own cost (its first MCU coded twice, its turns taken) is lost in its work. Measured on
// two cores, bands of half the size took a tenth more time, and of twice the size a twentieth more.
constexpr std::int64_t kBandPixels = 128 * 1024;
// Threads on one picture, at most: each costs its band's rows and compressors, and past a few the reading
// of the rows in order, or the one entropy coder of tables made for the picture, is the bound.
constexpr int kMaxBandWorkers = 32;

} // namespace

BandPlan bandPlanFor(std::int32_t width, std::int32_t height, LumaSampling sampling,
                     const JpegThreads &threads)
{
    const std::int64_t mcuHeight = mcuRowHeight(sampling);
    const std::int64_t w = std::max<std::int64_t>(width, 1);
    const std::int64_t h = std::max<std::int64_t>(height, 1);
    std::int64_t mcuRows = threads.bandMcuRows > 0 ? threads.bandMcuRows : kBandPixels / (w * mcuHeight);
    // A band never needs to be taller than the picture's own MCU rows.
    mcuRows = std::clamp<std::int64_t>(mcuRows, 1, (h + mcuHeight - 1) / mcuHeight);
    BandPlan plan;
    plan.bandRows = static_cast<std::int32_t>(mcuRows * mcuHeight);
    plan.bands = static_cast<int>((h + plan.bandRows - 1) / plan.bandRows);
    plan.workers = std::clamp(threads.count, 1, std::min(plan.bands, kMaxBandWorkers));
    // Each worker may finish one band ahead while the coder or the joiner takes another: one that keeps up
    // never makes a worker wait.
    plan.ringSlots = plan.workers + 2;
    const std::int64_t lumaWide = sampling == LumaSampling::OneByOne ? 1 : 2;
    const std::int64_t lumaHigh = sampling == LumaSampling::TwoByTwo ? 2 : 1;
    const std::int64_t mcusAcross = (w + 8 * lumaWide - 1) / (8 * lumaWide);
    plan.blocksPerBand = static_cast<std::size_t>(mcusAcross * mcuRows * (lumaWide * lumaHigh + 2));
    return plan;
}

namespace {

class BandPipeline {
public:
    BandPipeline(const PixelRows &picture, const JpegSettings &settings, const BandPlan &plan)
        : m_picture(picture), m_settings(settings), m_plan(plan),
          m_slots(static_cast<std::size_t>(plan.ringSlots))
    {
    }
    ~BandPipeline() { stopWorkers(); }
    BandPipeline(const BandPipeline &) = delete;
    BandPipeline &operator=(const BandPipeline &) = delete;

    void run(BandCoder &coder);
    void run(BandJoiner &joiner);

private:
    struct Slot {
        BandBlocks blocks; // for the picture's coder
        CodedBand coded;   // for the joiner: all but the first MCU,
        BandBits firstMcu; // and the first
    };
    // What one worker thread owns.
    struct Worker {
        std::unique_ptr<BandCompressor> compressor;
        std::unique_ptr<std::uint8_t[]> pixels;
        std::vector<JSAMPROW> rows;
        std::unique_ptr<BandEntropyCoder> firstMcuCoder;
    };

    void runWorkers();
    void startWorkers();
    void stopWorkers();
    void work();
    bool doBand(Worker &worker, int band);
    void alone();
    bool claim(int &band);
    bool waitFor(bool (BandPipeline::*ready)(int) const, int band);
    bool readTurn(int band) const { return m_nextToRead == band; }
    bool slotFree(int band) const { return band < m_coded + m_plan.ringSlots; }
    bool codingTurn(int band) const { return m_coded == band; }
    bool predictionsKnown(int band) const
    {
        return band == 0 || m_transformed[static_cast<std::size_t>(band - 1)];
    }
    bool readyToJoin(int band) const { return m_readyToJoin[static_cast<std::size_t>(band)] != 0; }
    void readRows(Worker &worker, int band);
    void transform(Worker &worker, int band);
    bool codeForJoiner(Worker &worker, int band);
    void joinInOrder();
    void joinBand(int band);
    std::uint32_t heightOf(int band) const;
    void fail(int band, std::exception_ptr error);
    Slot &slotOf(int band) { return m_slots[static_cast<std::size_t>(band % m_plan.ringSlots)]; }

    const PixelRows &m_picture;
    const JpegSettings &m_settings;
    const BandPlan m_plan;

    std::mutex m_mutex;
    std::condition_variable
        m_workersWake; // a read turn passed, a band transformed or coded, the run abandoned
    std::condition_variable m_callerWakes; // a band ready to join, the last band coded, or a failure
    std::vector<Slot> m_slots;
    int m_nextToClaim = 0;
    int m_nextToRead = 0;           // rows are read in picture order, one band at a time
    int m_coded = 0;                // bands coded or joined, in picture order
    BandCoder *m_coder = nullptr;   // takes the blocks, or
    BandJoiner *m_joiner = nullptr; // takes the bits each worker coded
    // By band, with the joiner: its last DC values are known (m_lastDc); it is coded whole.
    std::vector<char> m_transformed;
    std::vector<DcPredictions> m_lastDc;
    std::vector<char> m_readyToJoin;
    int m_failedBand = std::numeric_limits<int>::max();
    std::exception_ptr m_failure; // of m_failedBand
    bool m_abandoned = false;
    std::vector<StackThread> m_threads;
};

// Fewer workers than planned give the same bytes, and so does none: then the caller codes every band
// itself (a task limit, or an address space without room for another stack).
void BandPipeline::startWorkers()
{
    try {
        for (int i = 0; i < m_plan.workers; ++i)
            m_threads.emplace_back([this] { work(); });
    } catch (const std::system_error &) {
    }
}

void BandPipeline::stopWorkers()
{
    {
        const std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }
    m_workersWake.notify_all();
    for (StackThread &thread : m_threads)
        thread.join();
    m_threads.clear();
}

void BandPipeline::fail(int band, std::exception_ptr error)
{
    {
        const std::lock_guard lock(m_mutex);
        if (band < m_failedBand) {
            m_failedBand = band;
            m_failure = std::move(error);
        }
    }
    // Workers behind the failed band give up; those before it finish theirs, which the coder still takes.
    m_workersWake.notify_all();
    m_callerWakes.notify_all();
}

bool BandPipeline::claim(int &band)
{
    const std::lock_guard lock(m_mutex);
    if (m_abandoned || m_nextToClaim >= m_plan.bands || m_nextToClaim > m_failedBand) return false;
    band = m_nextToClaim++;
    return true;
}

// Waits until (this->*ready)(band); false when the band is no longer wanted.
bool BandPipeline::waitFor(bool (BandPipeline::*ready)(int) const, int band)
{
    std::unique_lock lock(m_mutex);
    m_workersWake.wait(lock, [&] { return m_abandoned || band > m_failedBand || (this->*ready)(band); });
    return !m_abandoned && band <= m_failedBand;
}

void BandPipeline::readRows(Worker &worker, int band)
{
    const auto width = static_cast<std::size_t>(m_picture.width()) * 3;
    const std::int32_t first = band * m_plan.bandRows;
    const std::int32_t last = std::min(first + m_plan.bandRows, m_picture.height());
    for (std::int32_t y = first; y < last; ++y) {
        std::uint8_t *row = worker.rows[static_cast<std::size_t>(y - first)];
        const std::uint8_t *given = m_picture.rowBgr(y, row);
        if (given != row) std::memcpy(row, given, width);
    }
}

std::uint32_t BandPipeline::heightOf(int band) const
{
    return static_cast<std::uint32_t>(std::min(m_plan.bandRows, m_picture.height() - band * m_plan.bandRows));
}

void BandPipeline::transform(Worker &worker, int band)
{
    Slot &slot = slotOf(band);
    if (!slot.blocks.storage) slot.blocks.storage = allocateBlocks(m_plan.blocksPerBand);
    worker.compressor->keepBlocks(worker.rows.data(), heightOf(band), slot.blocks, m_plan.blocksPerBand);
}

// The band coded as its rows are transformed, while its blocks are in the core's cache, and its first MCU
// once the band before has left its DC values; the caller joins it. False when the band is no longer
// wanted.
bool BandPipeline::codeForJoiner(Worker &worker, int band)
{
    Slot &slot = slotOf(band);
    worker.compressor->code(worker.rows.data(), heightOf(band), slot.coded);
    {
        const std::lock_guard lock(m_mutex);
        m_lastDc[static_cast<std::size_t>(band)] = slot.coded.last;
        m_transformed[static_cast<std::size_t>(band)] = 1;
    }
    m_workersWake.notify_all();
    if (!waitFor(&BandPipeline::predictionsKnown, band)) return false;
    DcPredictions before{};
    if (band > 0) {
        const std::lock_guard lock(m_mutex);
        before = m_lastDc[static_cast<std::size_t>(band - 1)];
    }
    if (!worker.firstMcuCoder) worker.firstMcuCoder = std::make_unique<BandEntropyCoder>(m_settings);
    worker.firstMcuCoder->code(slot.coded.first, before, slot.firstMcu);
    {
        const std::lock_guard lock(m_mutex);
        m_readyToJoin[static_cast<std::size_t>(band)] = 1;
    }
    m_callerWakes.notify_all();
    return true;
}

// On the caller's thread, so that no worker waits for its band's turn: band after band as each is ready,
// its slot then free for a band ahead.
void BandPipeline::joinInOrder()
{
    for (int band = 0; band < m_plan.bands; ++band)
        joinBand(band);
}

// Waits for the band to be ready, joins its bits and frees its slot; throws the failure that came first.
void BandPipeline::joinBand(int band)
{
    {
        std::unique_lock lock(m_mutex);
        m_callerWakes.wait(lock, [&] { return readyToJoin(band) || m_failedBand <= band; });
        if (!readyToJoin(band)) std::rethrow_exception(m_failure);
    }
    const Slot &slot = slotOf(band);
    m_joiner->join(slot.firstMcu);
    m_joiner->join(slot.coded.rest);
    {
        const std::lock_guard lock(m_mutex);
        m_coded = band + 1;
    }
    m_workersWake.notify_all();
}

// Without a worker thread: every band on the caller's own, each joined as soon as it is coded, so that no
// band waits for a slot that only a join would free.
void BandPipeline::alone()
{
    Worker worker;
    int band = 0;
    while (claim(band)) {
        const bool coded = doBand(worker, band);
        if (m_joiner != nullptr) joinBand(band);
        if (!coded) break;
    }
}

void BandPipeline::work()
{
    Worker worker;
    int band = 0;
    while (claim(band))
        if (!doBand(worker, band)) return;
}

// One band's reading, transform and coding on `worker`; false when it failed or is no longer wanted.
bool BandPipeline::doBand(Worker &worker, int band)
{
    try {
        if (!worker.compressor) {
            worker.compressor =
                std::make_unique<BandCompressor>(m_picture.width(), m_picture.height(), m_settings);
            const auto rowBytes = static_cast<std::size_t>(m_picture.width()) * 3;
            worker.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(rowBytes * m_plan.bandRows);
            for (std::int32_t y = 0; y < m_plan.bandRows; ++y)
                worker.rows.push_back(worker.pixels.get() + rowBytes * static_cast<std::size_t>(y));
        }
        if (!waitFor(&BandPipeline::readTurn, band)) return false;
        readRows(worker, band);
        {
            const std::lock_guard lock(m_mutex);
            m_nextToRead = band + 1;
        }
        m_workersWake.notify_all();
        if (!waitFor(&BandPipeline::slotFree, band)) return false;
        if (m_joiner != nullptr) return codeForJoiner(worker, band);
        transform(worker, band);
        // The worker that made the blocks codes them, at the band's turn, while they are in its cache.
        if (!waitFor(&BandPipeline::codingTurn, band)) return false;
        m_coder->code(slotOf(band).blocks);
    } catch (const std::bad_alloc &) {
        fail(band, std::make_exception_ptr(EOutOfMemory()));
        return false;
    } catch (...) {
        fail(band, std::current_exception());
        return false;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_coded = band + 1;
    }
    m_workersWake.notify_all();
    if (band + 1 == m_plan.bands) m_callerWakes.notify_all();
    return true;
}

void BandPipeline::run(BandCoder &coder)
{
    m_coder = &coder;
    runWorkers();
}

void BandPipeline::run(BandJoiner &joiner)
{
    m_joiner = &joiner;
    m_transformed.assign(static_cast<std::size_t>(m_plan.bands), 0);
    m_lastDc.assign(static_cast<std::size_t>(m_plan.bands), DcPredictions{});
    m_readyToJoin.assign(static_cast<std::size_t>(m_plan.bands), 0);
    startWorkers();
    if (m_threads.empty())
        alone();
    else
        joinInOrder();
}

// Starts the workers and waits for the last band, or the first failure.
void BandPipeline::runWorkers()
{
    startWorkers();
    if (m_threads.empty()) alone();
    std::unique_lock lock(m_mutex);
    m_callerWakes.wait(lock, [&] { return m_coded == m_plan.bands || m_failedBand < m_plan.bands; });
    if (m_coded < m_plan.bands) std::rethrow_exception(m_failure);
}

} // namespace

void transformBands(const PixelRows &picture, const JpegSettings &settings, const BandPlan &plan,
                    BandCoder &coder)
{
    BandPipeline pipeline(picture, settings, plan);
    pipeline.run(coder);
}

void codeBands(const PixelRows &picture, const JpegSettings &settings, const BandPlan &plan,
               BandJoiner &joiner)
{
    BandPipeline pipeline(picture, settings, plan);
    pipeline.run(joiner);
}
