// One libjpeg compressor, owned from its making to its end: its error exit, which turns the library's
// failures into the program's exceptions, and its destination, which hands its bytes to an output.
#pragma once

#include "jpeg/GrowingBytes.h"
#include "jpeg/JpegLibrary.h"
#include "jpeg/StuffedBits.h"
#include "platform/Exceptions.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

// Where a compressor's bytes go. Its methods are called inside libjpeg: what they throw is kept, the
// library is left through its error exit, and CompressorSession::run throws it again outside the library.
// When the library asks for more room, refill() is given the window the output gave last, used to its end.
class CompressorOutput : public WindowRefill {
public:
    // The room for the first bytes.
    virtual OutputWindow start() = 0;
    // The compressor has finished its stream: the bytes before window.next are the last.
    virtual void finish(const OutputWindow &window) = 0;
};

class CompressorSession {
public:
    // A compressor created (jpeg_create_compress), its bytes going nowhere until an output is chosen.
    // EOutOfMemory; EJPEG from a library of another version.
    CompressorSession();
    ~CompressorSession(); // the compressor destroyed, whatever state a failure left it in
    CompressorSession(const CompressorSession &) = delete;
    CompressorSession &operator=(const CompressorSession &) = delete;

    // cinfo.client_data is the owner's, for its own callbacks.
    jpeg_compress_struct &cinfo() noexcept { return m_cinfo; }
    const jpeg_compress_struct &cinfo() const noexcept { return m_cinfo; }

    // Runs `step`, which calls into the library. EJPEG with the library's message code, EOutOfMemory, or
    // what an output threw; what the step throws between library calls goes up as it is. The library
    // leaves a failed step by longjmp: the step's own frame, and those of any callback it reaches, hold no
    // object with a destructor.
    template <class Step> void run(Step &&step)
    {
        const auto call = [](void *context) { (*static_cast<std::remove_reference_t<Step> *>(context))(); };
        if (!attempt(call, &step)) throwFailure();
    }

    // From here the bytes go into `output`, from its start.
    void outputTo(CompressorOutput &output);
    // A grown buffer's first room, and the least it grows by, unless the owner knows better.
    static constexpr std::size_t kFirstRoom = 64 * 1024;
    // From here the bytes go into `bytes` from its start, `firstRoom` of them while it is empty; it doubles
    // when full and keeps its size for the next use. bytesOutput() counts them.
    void outputInto(GrowingBytes &bytes, std::size_t firstRoom = kFirstRoom);
    std::size_t bytesOutput() const noexcept;
    // From here the bytes go nowhere: the headers and markers that no one uses. So after a failure.
    void discardOutput();

    // The destination's room, for bytes written beside the library (the bands' bits joined into the scan).
    OutputWindow window() const noexcept;
    void setWindow(const OutputWindow &window) noexcept;

private:
    struct Callbacks; // libjpeg's callbacks, with the session's insides in reach
    struct ErrorManager {
        jpeg_error_mgr pub; // first, so that the library's pointer to it is one to the whole
        CompressorSession *session;
    };
    class Discarded final : public CompressorOutput {
    public:
        OutputWindow start() override { return {m_bytes, sizeof m_bytes}; }
        void refill(OutputWindow &window) override { window = start(); }
        void finish(const OutputWindow &) override {}

    private:
        std::uint8_t m_bytes[4096];
    };
    class Growing final : public CompressorOutput {
    public:
        void bind(GrowingBytes &bytes, std::size_t firstRoom) noexcept
        {
            m_bytes = &bytes;
            m_firstRoom = firstRoom;
        }
        std::size_t size() const noexcept { return m_bytes->size(); }
        OutputWindow start() override;
        void refill(OutputWindow &window) override;
        void finish(const OutputWindow &) override {}

    private:
        GrowingBytes *m_bytes = nullptr;
        std::size_t m_firstRoom = kFirstRoom;
    };

    bool attempt(void (*step)(void *), void *context);
    [[noreturn]] void throwFailure();

    jpeg_compress_struct m_cinfo;
    ErrorManager m_errors;
    jpeg_destination_mgr m_destination;
    std::jmp_buf m_exit;
    CompressorOutput *m_output;
    std::uint8_t *m_end;          // where the room that m_output gave last ends
    std::exception_ptr m_failure; // what an output threw inside the library
    Discarded m_discarded;
    Growing m_growing;
};

// An owner's state with its session in it, on the heap, so that the compressor's pointers into it hold.
// EOutOfMemory, and what the session's creation throws.
template <class Session> std::unique_ptr<Session> allocateSession()
{
    try {
        // Left uninitialised but for constructors: an owner's buffers are written before they are read.
        return std::make_unique_for_overwrite<Session>();
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory();
    }
}
