// The one place that leaves libjpeg by longjmp: a compressor's error exit and the frame it comes back to,
// and the destination's callbacks, which keep what an output throws from unwinding through the library.
#include "jpeg/CompressorSession.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <jerror.h>

namespace {

void dropMessage(j_common_ptr, int) {}
void dropOutput(j_common_ptr) {}

} // namespace

struct CompressorSession::Callbacks {
    static CompressorSession &of(j_common_ptr cinfo)
    {
        return *reinterpret_cast<ErrorManager *>(cinfo->err)->session;
    }
    static CompressorSession &of(j_compress_ptr cinfo) { return of(reinterpret_cast<j_common_ptr>(cinfo)); }

    [[noreturn]] static void leave(j_common_ptr cinfo) { std::longjmp(of(cinfo).m_exit, 1); }

    // An output's method, called inside the library. What it throws is kept, and the library is left
    // through its error exit once the handler is done, so that no exception unwinds through its frames.
    template <class Call> static void guarded(CompressorSession &session, Call &&call)
    {
        bool failed = false;
        try {
            call();
        } catch (const std::bad_alloc &) {
            session.m_errors.pub.msg_code = JERR_OUT_OF_MEMORY;
            failed = true;
        } catch (...) {
            session.m_failure = std::current_exception();
            failed = true;
        }
        if (failed) leave(reinterpret_cast<j_common_ptr>(&session.m_cinfo));
    }

    // jpeg_start_compress begins the stream.
    static void start(j_compress_ptr cinfo)
    {
        CompressorSession &session = of(cinfo);
        guarded(session, [&] { session.setWindow(session.m_output->start()); });
    }

    // The library asks only once the whole room is used, and its own pointers may then lag behind its
    // bytes (the Huffman coder writes through a copy of them): they are not looked at.
    static boolean more(j_compress_ptr cinfo)
    {
        CompressorSession &session = of(cinfo);
        OutputWindow window{session.m_end, 0};
        guarded(session, [&] { session.m_output->refill(window); });
        session.setWindow(window);
        return TRUE;
    }

    // jpeg_finish_compress has written the last bytes.
    static void finish(j_compress_ptr cinfo)
    {
        CompressorSession &session = of(cinfo);
        guarded(session, [&] { session.m_output->finish(session.window()); });
    }

    static void create(void *context)
    {
        CompressorSession &session = *static_cast<CompressorSession *>(context);
        jpeg_create_compress(&session.m_cinfo);
        // jpeg_create_compress clears all but the error manager and client_data.
        session.m_cinfo.dest = &session.m_destination;
    }
};

CompressorSession::CompressorSession()
{
    std::memset(&m_cinfo, 0, sizeof m_cinfo);
    m_cinfo.err = jpeg_std_error(&m_errors.pub);
    m_errors.pub.error_exit = Callbacks::leave;
    // Warnings and trace messages are dropped: only the error exit is a failure.
    m_errors.pub.emit_message = dropMessage;
    m_errors.pub.output_message = dropOutput;
    m_errors.session = this;
    m_destination.init_destination = Callbacks::start;
    m_destination.empty_output_buffer = Callbacks::more;
    m_destination.term_destination = Callbacks::finish;
    discardOutput();
    if (!attempt(Callbacks::create, this)) {
        // No destructor runs for an object whose constructor throws: the compressor goes here.
        jpeg_destroy_compress(&m_cinfo);
        throwFailure();
    }
}

CompressorSession::~CompressorSession()
{
    // A compressor whose creation failed destroys as a no-op.
    jpeg_destroy_compress(&m_cinfo);
}

bool CompressorSession::attempt(void (*step)(void *), void *context)
{
    // The error exit comes back here; this frame holds nothing with a destructor, so nothing is skipped.
    if (setjmp(m_exit) != 0) return false;
    step(context);
    return true;
}

void CompressorSession::throwFailure()
{
    // No byte goes after a failure where the failed step's output was.
    discardOutput();
    if (m_failure) std::rethrow_exception(std::exchange(m_failure, nullptr));
    if (m_errors.pub.msg_code == JERR_OUT_OF_MEMORY) throw EOutOfMemory();
    throw EJPEG(m_errors.pub.msg_code);
}

void CompressorSession::outputTo(CompressorOutput &output)
{
    setWindow(output.start());
    m_output = &output;
}

void CompressorSession::outputInto(GrowingBytes &bytes, std::size_t firstRoom)
{
    // Should the first room fail, no output is left pointing into another vector.
    discardOutput();
    m_growing.bind(bytes, std::max<std::size_t>(firstRoom, 1));
    outputTo(m_growing);
}

std::size_t CompressorSession::bytesOutput() const noexcept
{
    return m_growing.size() - m_destination.free_in_buffer;
}

void CompressorSession::discardOutput()
{
    outputTo(m_discarded);
}

OutputWindow CompressorSession::window() const noexcept
{
    return {m_destination.next_output_byte, m_destination.free_in_buffer};
}

void CompressorSession::setWindow(const OutputWindow &window) noexcept
{
    m_destination.next_output_byte = window.next;
    m_destination.free_in_buffer = window.room;
    m_end = window.next + window.room;
}

OutputWindow CompressorSession::Growing::start()
{
    if (m_bytes->empty()) m_bytes->resize(m_firstRoom);
    return {m_bytes->data(), m_bytes->size()};
}

void CompressorSession::Growing::refill(OutputWindow &window)
{
    const std::size_t used = m_bytes->size();
    m_bytes->resize(std::max(used * 2, m_firstRoom));
    window = {m_bytes->data() + used, m_bytes->size() - used};
}
