// Bands of a picture through compressors of their own on worker threads, their blocks captured for the
// picture's own entropy coder.
#include "platform/BandEncoder.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <jerror.h>

namespace {

// A band of about this many pixels, and of one MCU row at least: its blocks (3 to 6 bytes a pixel) stay in
// a core's second-level cache from its DCT to the entropy coder, which cost a tenth more processor time at
// four times the size; its set-up is still lost in its work.
constexpr std::int64_t kBandPixels = 64 * 1024;
// Threads on one picture, at most: past a few the one entropy coder is the bound, and each costs its band.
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
    // Each worker may finish one band ahead while the coder takes another: a coder that keeps up never
    // makes a worker wait.
    plan.ringSlots = plan.workers + 2;
    const std::int64_t lumaWide = sampling == LumaSampling::OneByOne ? 1 : 2;
    const std::int64_t lumaHigh = sampling == LumaSampling::TwoByTwo ? 2 : 1;
    const std::int64_t mcusAcross = (w + 8 * lumaWide - 1) / (8 * lumaWide);
    plan.blocksPerBand = static_cast<std::size_t>(mcusAcross * mcuRows * (lumaWide * lumaHigh + 2));
    return plan;
}

namespace {

BlockStorage allocateBlocks(std::size_t count)
{
    return BlockStorage(
        static_cast<JBLOCK *>(::operator new[](count * sizeof(JBLOCK), std::align_val_t{64})));
}

// A band's compressor and everything its callbacks reach, in one plain struct: the frames its error exit
// jumps to hold nothing with a destructor.
struct BandSession {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_destination_mgr destination;
    std::jmp_buf exitJump;
    JBLOCK *next; // where the next MCU's blocks go
    JBLOCK *end;
    JOCTET discarded[4096]; // the band's own headers and EOI, never used
};

BandSession &bandOf(j_compress_ptr cinfo)
{
    return *static_cast<BandSession *>(cinfo->client_data);
}

[[noreturn]] void leaveBand(j_common_ptr cinfo)
{
    std::longjmp(static_cast<BandSession *>(cinfo->client_data)->exitJump, 1);
}

void dropMessage(j_common_ptr, int) {}
void dropOutput(j_common_ptr) {}

void discardFromStart(j_compress_ptr cinfo)
{
    BandSession &band = bandOf(cinfo);
    cinfo->dest->next_output_byte = band.discarded;
    cinfo->dest->free_in_buffer = sizeof band.discarded;
}

boolean discardAll(j_compress_ptr cinfo)
{
    discardFromStart(cinfo);
    return TRUE;
}

void discardRest(j_compress_ptr) {}

// Stands in for the band's entropy coder: the MCU's blocks are kept, in the order they came.
boolean captureMcu(j_compress_ptr cinfo, JBLOCKROW *blocks)
{
    BandSession &band = bandOf(cinfo);
    const auto count = static_cast<std::size_t>(cinfo->blocks_in_MCU);
    // Checked against the band's size before its first row: this holds unless libjpeg changed its MCUs.
    if (band.end - band.next < static_cast<std::ptrdiff_t>(count)) ERREXIT(cinfo, JERR_BUFFER_SIZE);
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(band.next + i, blocks[i], sizeof(JBLOCK));
    band.next += count;
    return TRUE;
}

struct BandSessionFree {
    void operator()(BandSession *band) const
    {
        jpeg_destroy_compress(&band->cinfo); // a zeroed compressor that was never created destroys as a no-op
        delete band;
    }
};
using BandSessionPtr = std::unique_ptr<BandSession, BandSessionFree>;

// The compressor's parameters are the picture's, but for the coding options that only the picture's own
// compressor applies. False when libjpeg failed.
bool createBand(BandSession &band, std::int32_t width, const JpegSettings &settings)
{
    if (setjmp(band.exitJump) != 0) return false;
    jpeg_create_compress(&band.cinfo);
    band.cinfo.client_data = &band;
    band.cinfo.dest = &band.destination;
    JpegSettings transformOnly = settings;
    transformOnly.optimizeCoding = false;
    transformOnly.progressive = false;
    setJpegParameters(band.cinfo, width, 1, transformOnly);
    return true;
}

BandSessionPtr newBand(std::int32_t width, const JpegSettings &settings)
{
    BandSessionPtr band(new BandSession);
    std::memset(&band->cinfo, 0, sizeof band->cinfo);
    band->cinfo.client_data = band.get();
    band->cinfo.err = jpeg_std_error(&band->errors);
    band->errors.error_exit = leaveBand;
    band->errors.emit_message = dropMessage;
    band->errors.output_message = dropOutput;
    band->destination.init_destination = discardFromStart;
    band->destination.empty_output_buffer = discardAll;
    band->destination.term_destination = discardRest;
    if (!createBand(*band, width, settings)) {
        if (band->errors.msg_code == JERR_OUT_OF_MEMORY) throw EOutOfMemory();
        throw EJPEG(band->errors.msg_code);
    }
    return band;
}

// One band, its rows already read, into `blocks`: the count of MCUs, or 0 when libjpeg failed.
std::size_t compressBand(BandSession &band, JSAMPARRAY rows, JDIMENSION height, JBLOCK *blocks,
                         std::size_t capacity)
{
    jpeg_compress_struct &cinfo = band.cinfo;
    if (setjmp(band.exitJump) != 0) {
        jpeg_abort_compress(&cinfo);
        return 0;
    }
    cinfo.image_height = height;
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t mcus = std::size_t{cinfo.MCUs_per_row} * cinfo.MCU_rows_in_scan;
    if (mcus * static_cast<std::size_t>(cinfo.blocks_in_MCU) > capacity) ERREXIT(&cinfo, JERR_BUFFER_SIZE);
    entropyOf(cinfo).encodeMcu = captureMcu;
    band.next = blocks;
    band.end = blocks + capacity;
    jpeg_write_scanlines(&cinfo, rows, height);
    // Its headers and EOI would go nowhere; the blocks are all there is to take.
    jpeg_abort_compress(&cinfo);
    return mcus;
}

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

private:
    struct Slot {
        BandBlocks blocks;
    };
    // What one worker thread owns.
    struct Worker {
        BandSessionPtr session;
        std::unique_ptr<std::uint8_t[]> pixels;
        std::vector<JSAMPROW> rows;
    };

    void startWorkers();
    void stopWorkers();
    void work();
    bool claim(int &band);
    bool waitFor(bool (BandPipeline::*ready)(int) const, int band);
    bool readTurn(int band) const { return m_nextToRead == band; }
    bool slotFree(int band) const { return band < m_coded + m_plan.ringSlots; }
    bool codingTurn(int band) const { return m_coded == band; }
    void readRows(Worker &worker, int band);
    void transform(Worker &worker, int band);
    void fail(int band, std::exception_ptr error);
    Slot &slotOf(int band) { return m_slots[static_cast<std::size_t>(band % m_plan.ringSlots)]; }

    const PixelRows &m_picture;
    const JpegSettings &m_settings;
    const BandPlan m_plan;

    std::mutex m_mutex;
    std::condition_variable m_workersWake; // a read turn passed, a band coded, the run abandoned
    std::condition_variable m_callerWakes; // the last band coded, or a failure
    std::vector<Slot> m_slots;
    int m_nextToClaim = 0;
    int m_nextToRead = 0; // rows are read in picture order, one band at a time
    int m_coded = 0;      // bands coded, in picture order
    BandCoder *m_coder = nullptr;
    int m_failedBand = std::numeric_limits<int>::max();
    std::exception_ptr m_failure; // of m_failedBand
    bool m_abandoned = false;
    std::vector<std::thread> m_threads;
};

void BandPipeline::startWorkers()
{
    try {
        for (int i = 0; i < m_plan.workers; ++i)
            m_threads.emplace_back(&BandPipeline::work, this);
    } catch (const std::system_error &) {
        // Fewer workers still give the same bytes; none at all gives none.
        if (m_threads.empty()) throw EOutOfResources();
    }
}

void BandPipeline::stopWorkers()
{
    {
        const std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }
    m_workersWake.notify_all();
    for (std::thread &thread : m_threads)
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

void BandPipeline::transform(Worker &worker, int band)
{
    Slot &slot = slotOf(band);
    if (!slot.blocks.storage) slot.blocks.storage = allocateBlocks(m_plan.blocksPerBand);
    const std::int32_t first = band * m_plan.bandRows;
    const auto height = static_cast<JDIMENSION>(std::min(m_plan.bandRows, m_picture.height() - first));
    const std::size_t mcus = compressBand(*worker.session, worker.rows.data(), height,
                                          slot.blocks.storage.get(), m_plan.blocksPerBand);
    if (mcus == 0) {
        if (worker.session->errors.msg_code == JERR_OUT_OF_MEMORY) throw EOutOfMemory();
        throw EJPEG(worker.session->errors.msg_code);
    }
    slot.blocks.mcus = mcus;
    slot.blocks.blocksInMcu = worker.session->cinfo.blocks_in_MCU;
}

void BandPipeline::work()
{
    Worker worker;
    int band = 0;
    while (claim(band)) {
        try {
            if (!worker.session) {
                worker.session = newBand(m_picture.width(), m_settings);
                const auto rowBytes = static_cast<std::size_t>(m_picture.width()) * 3;
                worker.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(rowBytes * m_plan.bandRows);
                for (std::int32_t y = 0; y < m_plan.bandRows; ++y)
                    worker.rows.push_back(worker.pixels.get() + rowBytes * static_cast<std::size_t>(y));
            }
            if (!waitFor(&BandPipeline::readTurn, band)) return;
            readRows(worker, band);
            {
                const std::lock_guard lock(m_mutex);
                m_nextToRead = band + 1;
            }
            m_workersWake.notify_all();
            if (!waitFor(&BandPipeline::slotFree, band)) return;
            transform(worker, band);
            // The worker that made the blocks codes them, at the band's turn, while they are in its cache.
            if (!waitFor(&BandPipeline::codingTurn, band)) return;
            m_coder->code(slotOf(band).blocks);
        } catch (const std::bad_alloc &) {
            fail(band, std::make_exception_ptr(EOutOfMemory()));
            return;
        } catch (...) {
            fail(band, std::current_exception());
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_coded = band + 1;
        }
        m_workersWake.notify_all();
        if (band + 1 == m_plan.bands) m_callerWakes.notify_all();
    }
}

void BandPipeline::run(BandCoder &coder)
{
    m_coder = &coder;
    startWorkers();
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
