// A compressor's failures as the program's exceptions, wherever in libjpeg they happen, and a session that
// is whole after them.
#include "jpeg/CompressorSession.h"

#include "platform/Exceptions.h"
#include "tests/support/BmpWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <jerror.h>

namespace {

// Small, so that the room runs out many times inside the scan, deep in the Huffman coder.
constexpr std::size_t kRoom = 64;

enum class FailsAt { Never, Start, Refill, Finish };

// Collects the stream through a small room, and throws `failure` at `at` once armed: arming it after the
// session has chosen it makes the failure come from inside the library.
class TestOutput final : public CompressorOutput {
public:
    explicit TestOutput(FailsAt at = FailsAt::Never, int failingRefill = 0,
                        std::function<void()> failure = {})
        : m_at(at), m_failingRefill(failingRefill), m_failure(std::move(failure))
    {
    }
    void arm() { m_armed = true; }
    const std::vector<std::uint8_t> &bytes() const { return m_bytes; }
    int refills() const { return m_refills; }

    OutputWindow start() override
    {
        failAt(FailsAt::Start);
        return {m_room, kRoom};
    }
    void refill(OutputWindow &window) override
    {
        if (++m_refills == m_failingRefill) failAt(FailsAt::Refill);
        keep(window);
        window = {m_room, kRoom};
    }
    void finish(const OutputWindow &window) override
    {
        failAt(FailsAt::Finish);
        keep(window);
    }

private:
    void failAt(FailsAt at)
    {
        if (m_armed && at == m_at) m_failure();
    }
    void keep(const OutputWindow &window) { m_bytes.insert(m_bytes.end(), m_room, window.next); }

    const FailsAt m_at;
    const int m_failingRefill;
    const std::function<void()> m_failure;
    bool m_armed = false;
    int m_refills = 0;
    std::uint8_t m_room[kRoom];
    std::vector<std::uint8_t> m_bytes;
};

// Every call of a whole encoding, in the library's order. The library may leave this frame by longjmp:
// nothing in it has a destructor.
void encode(jpeg_compress_struct &cinfo, const Picture &picture)
{
    JpegSettings settings;
    settings.quality = 100;
    setJpegParameters(cinfo, picture.width, picture.height, settings);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto row = const_cast<JSAMPROW>(picture.row(static_cast<std::int32_t>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
}

// What `action` threw, by the program's names.
std::string failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const EJPEG &error) {
        return "EJPEG " + std::to_string(error.code());
    } catch (const EWriteError &error) {
        return "EWriteError " + std::to_string(error.errorCode());
    } catch (const EOutOfMemory &) {
        return "EOutOfMemory";
    } catch (const EStopped &) {
        return "EStopped";
    } catch (const std::exception &error) {
        return std::string("something else: ") + error.what();
    }
    return "nothing";
}

std::vector<std::uint8_t> freshStream(const Picture &picture, int &refills)
{
    CompressorSession session;
    TestOutput output;
    session.outputTo(output);
    session.run([&] { encode(session.cinfo(), picture); });
    refills = output.refills();
    return output.bytes();
}

TEST(CompressorSession, ThrowsEachFailureAsItsOwnAndIsWholeAfterIt)
{
    const Picture picture = gradientPicture(64, 64);
    const Picture tooWide(65501, 1);
    int refills = 0;
    const std::vector<std::uint8_t> expected = freshStream(picture, refills);
    ASSERT_GT(refills, 20) << "the scan must outgrow the room many times";
    const std::string refused = "EJPEG " + std::to_string(JERR_IMAGE_TOO_BIG);
    struct Case {
        const char *name;
        FailsAt at;
        std::function<void()> failure;
        std::string thrown;
    };
    const Case cases[] = {
        {"the output, as the stream begins", FailsAt::Start, [] { throw EWriteError(ENOSPC); },
         "EWriteError " + std::to_string(ENOSPC)},
        {"the output, inside the scan", FailsAt::Refill, [] { throw EWriteError(EIO); },
         "EWriteError " + std::to_string(EIO)},
        {"the output's memory, inside the scan", FailsAt::Refill, [] { throw std::bad_alloc(); },
         "EOutOfMemory"},
        {"the output, at the end", FailsAt::Finish, [] { throw EStopped(); }, "EStopped"},
        {"the library, refusing the width", FailsAt::Never, {}, refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CompressorSession session;
        TestOutput failing(c.at, refills / 2, c.failure);
        session.outputTo(failing);
        failing.arm();
        const Picture &encoded = c.at == FailsAt::Never ? tooWide : picture;
        EXPECT_EQ(failureOf([&] { session.run([&] { encode(session.cinfo(), encoded); }); }), c.thrown);

        // Aborted, as the band compressor aborts after a failure: a new failure is its own, not the one
        // kept before, and a new encoding is whole.
        TestOutput after;
        session.outputTo(after);
        jpeg_abort_compress(&session.cinfo());
        EXPECT_EQ(failureOf([&] { session.run([&] { encode(session.cinfo(), tooWide); }); }), refused);
        session.outputTo(after);
        jpeg_abort_compress(&session.cinfo());
        session.run([&] { encode(session.cinfo(), picture); });
        EXPECT_EQ(after.bytes(), expected);
    }
}

} // namespace
