// A picture encoded in one call, both phases of JpegCompressor at once.
#include "tests/support/EncodeJpeg.h"

std::uint64_t encodeJpeg(const PixelRows &picture, const JpegSettings &settings, JpegSink &sink,
                         JpegThreads threads)
{
    // Building the compressor is the first phase and writeTo the second; the count writeTo returns
    // is passed straight back.
    JpegCompressor compressor(picture, settings, threads);
    return compressor.writeTo(sink);
}

JpegStream encodeJpeg(const PixelRows &picture, const JpegSettings &settings, JpegThreads threads)
{
    JpegStream stream;
    MemorySink sink(stream);
    encodeJpeg(picture, settings, sink, threads);
    // finishAppending is called only once encoding has put every byte into the stream through the
    // sink.
    stream.finishAppending();
    return stream;
}

JpegStream encodeJpeg(const PixelRows &picture, std::uint8_t quality)
{
    JpegSettings settings;
    // Every setting but quality keeps JpegSettings' defaults.
    settings.quality = quality;
    return encodeJpeg(picture, settings);
}
