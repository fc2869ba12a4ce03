// One file through the run's pipeline, for the tests of the per-file conversion.
#pragma once

#include "conversion/ConversionRun.h"
#include "conversion/EntryEncoding.h"
#include "jpeg/JpegEncoder.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

// The run of one entry into `folder`, as the "转换" button runs each file: `advance` at its advance point.
// Returns the JPEG's path; the entry's failure is thrown.
inline std::string convertFile(const std::string &source, const std::string &folder, std::int32_t quality,
                               const std::function<void()> &advance)
{
    class Advancing final : public RunObserver {
    public:
        explicit Advancing(const std::function<void()> &advance) : m_advance(advance) {}
        void advanced() override { m_advance(); }
        void fileFinished(int, const FileOutcome &outcome, const RunSummary &) override
        {
            path = outcome.outputPath;
        }
        std::string path;

    private:
        const std::function<void()> &m_advance;
    } observer(advance);
    RunRequest request;
    request.entries = {{source, folder}};
    request.outputFolder = folder;
    request.quality = quality;
    const RunSummary summary = runConversion(request, observer);
    if (summary.failure) std::rethrow_exception(summary.failure);
    return observer.path;
}

// The stream of one source, encoded into memory as the run encodes it: nothing is written. `sink`, when
// given, sees each piece first.
struct EncodedInMemory {
    JpegStream stream;
    EncodingFacts facts;
};
inline EncodedInMemory encodeInMemory(const std::string &source, std::int32_t quality,
                                      const OutputOptions &options = {}, JpegSink *first = nullptr,
                                      SourceCheck check = SourceCheck::Identity)
{
    class Collecting final : public JpegSink {
    public:
        Collecting(JpegStream &stream, JpegSink *first) : m_memory(stream), m_first(first) {}
        void write(std::span<const std::uint8_t> bytes) override
        {
            if (m_first) m_first->write(bytes);
            m_memory.write(bytes);
        }

    private:
        MemorySink m_memory;
        JpegSink *m_first;
    };
    EncodedInMemory encoded;
    EntryEncoding encoding(RunEntry(std::string(source), FolderPath(".")), quality, options, nullptr, check);
    encoding.start();
    Collecting sink(encoded.stream, first);
    encoding.encodeInto(sink);
    encoded.stream.finishAppending();
    encoded.facts = encoding.facts();
    return encoded;
}
