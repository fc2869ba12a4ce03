// The bands against the single pass on pictures small enough to cost well under a millisecond each, yet cut
// into several bands with a last one short of a whole MCU row, in each route the bands take.
#include "jpeg/LibraryCheck.h"

#include "jpeg/BandPool.h"
#include "jpeg/CompressorSession.h"
#include "jpeg/JpegEncoder.h"
#include "jpeg/JpegLibrary.h"
#include "platform/Apart.h"
#include "platform/SharedLibraries.h"

#include <vector>

// GCC says so with a macro, clang with a feature.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KELVOR_SANITIZER
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KELVOR_SANITIZER
#endif
#endif

namespace {

// A gradient under noise, so that the DC values change from band to band and every block has AC terms.
class CheckPicture final : public PixelRows {
public:
    CheckPicture() : m_bgr(std::size_t{kWidth} * kHeight * 3)
    {
        std::uint32_t state = 2463534242u;
        for (std::size_t i = 0; i < m_bgr.size(); ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            m_bgr[i] = static_cast<std::uint8_t>((i / 3 % kWidth) * 4 + i / (kWidth * 3) * 3 + state % 48);
        }
    }
    std::int32_t width() const override { return kWidth; }
    std::int32_t height() const override { return kHeight; }
    const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *) const override
    {
        return m_bgr.data() + static_cast<std::size_t>(y) * kWidth * 3;
    }

private:
    static constexpr std::int32_t kWidth = 40;
    static constexpr std::int32_t kHeight = 37;
    std::vector<std::uint8_t> m_bgr;
};

// The bytes as they come, in a buffer of their size: the check takes little more memory than a picture
// that goes over bands would.
class BytesSink final : public JpegSink {
public:
    void write(std::span<const std::uint8_t> bytes) override
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    const std::vector<std::uint8_t> &bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

std::vector<std::uint8_t> encoded(const PixelRows &picture, const JpegSettings &settings, JpegThreads threads)
{
    BytesSink sink;
    JpegCompressor(picture, settings, threads, JpegCompressor::UncheckedBands{}).writeTo(sink);
    return sink.bytes();
}

// Each method where the layout puts one is a function of the library: in a layout of another generation
// one of them would be a field the library left as it found it, or its state.
bool methodsInPlace()
{
    CompressorSession compressor;
    jpeg_compress_struct &cinfo = compressor.cinfo();
    bool inPlace = false;
    compressor.run([&] {
        setJpegParameters(cinfo, 16, 16, JpegSettings{});
        jpeg_start_compress(&cinfo, TRUE);
        const EntropyMethods methods = entropyOf(cinfo);
        const auto inLibrary = [&](auto method) {
            return inOneLoadedObject(reinterpret_cast<void (*)()>(method),
                                     reinterpret_cast<void (*)()>(cinfo.err->format_message));
        };
        inPlace =
            inLibrary(methods.startPass) && inLibrary(methods.encodeMcu) && inLibrary(methods.finishPass);
        jpeg_abort_compress(&cinfo);
    });
    return inPlace;
}

// What the comparison found; a child's exit status.
enum class Finding { Same, MethodsElsewhere, OtherBytes, Failed };

Finding compareBands()
{
    try {
        if (!methodsInPlace()) return Finding::MethodsElsewhere;
        const CheckPicture picture;
        JpegSettings fixed;
        JpegSettings optimized;
        optimized.optimizeCoding = true;
        JpegSettings fullChroma;
        fullChroma.sampling = LumaSampling::OneByOne;
        // The bands' steps on this thread alone: a helper's start and each hand-over to it took longer than
        // the pictures' coding, and many times longer on a busy machine, where every run pays this check.
        BandPool pool(2, MachineLoad::Ignored, BandThreads::None);
        for (const JpegSettings &settings : {fixed, optimized, fullChroma}) {
            if (encoded(picture, settings, {2, 1, &pool}) != encoded(picture, settings, {1, 0}))
                return Finding::OtherBytes;
        }
    } catch (...) {
        return Finding::Failed;
    }
    return Finding::Same;
}

std::string textOf(Finding finding)
{
    switch (finding) {
    case Finding::Same:
        return {};
    case Finding::MethodsElsewhere:
        return "the libjpeg loaded lays out its entropy coder otherwise";
    case Finding::OtherBytes:
        return "the bands of the libjpeg loaded give other bytes than its single pass";
    case Finding::Failed:
        break;
    }
    return "the bands fail with the libjpeg loaded";
}

constexpr const char *kUnknownLayout =
    "this build does not know the insides of the libjpeg it was built with";

} // namespace

std::string bandsAgainstSinglePass()
{
    if (entropyLayout() == EntropyLayout::Unknown) return kUnknownLayout;
    return textOf(compareBands());
}

std::string bandsAgainstSinglePassApart()
{
    if (entropyLayout() == EntropyLayout::Unknown) return kUnknownLayout;
#if defined(KELVOR_SANITIZER)
    // ThreadSanitizer cannot follow threads started in a child of a process with threads, and the
    // sanitizers' allocators are not safe there: a lock another thread held at the fork stays held.
    return bandsAgainstSinglePass();
#else
    const ApartOutcome outcome = runApart([] { return static_cast<int>(compareBands()); });
    switch (outcome.kind) {
    case ApartOutcome::Kind::Exited:
        if (outcome.status <= static_cast<int>(Finding::Failed))
            return textOf(static_cast<Finding>(outcome.status));
        return textOf(Finding::Failed);
    case ApartOutcome::Kind::Crashed:
        return "the bands crash with the libjpeg loaded";
    case ApartOutcome::Kind::NotRun:
        break;
    }
    // No child (a task limit): here, at the cost of the memory it takes.
    return bandsAgainstSinglePass();
#endif
}

bool BandGate::bandsUsable()
{
    std::call_once(m_once, [this] {
        m_refusal = m_check();
        m_refused.store(!m_refusal.empty(), std::memory_order_release);
    });
    return !m_refused.load(std::memory_order_acquire);
}

std::optional<std::string> BandGate::takeRefusal()
{
    if (!m_refused.load(std::memory_order_acquire) || m_told.exchange(true)) return std::nullopt;
    return m_refusal;
}

BandGate &bandGate()
{
    static BandGate gate(bandsAgainstSinglePassApart);
    return gate;
}
