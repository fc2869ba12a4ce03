// The conversion run, shared by the window and the batch command: one pipeline per entry, at its turn in
// list order, and the deletion once the run has completed.
#include "conversion/ConversionRun.h"

#include "conversion/EntryEncoding.h"
#include "conversion/OutputGuard.h"
#include "conversion/OutputWriter.h"
#include "conversion/ParallelRun.h"
#include "conversion/RunSeams.h"
#include "conversion/SourceDeletion.h"
#include "platform/Exceptions.h"
#include "platform/OpenFileLimit.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <new>

namespace {

class Run {
public:
    Run(const RunRequest &request, RunObserver &observer)
        : m_request(request), m_observer(observer), m_processors(bandProcessors(request)),
          m_guard(request.entries, m_processors),
          m_writer(request.outputFolder, m_guard, MissingFolders::Make, request.sources,
                   request.options.seams)
    {
        // Only a deletion looks back at what each entry left; a run that keeps its sources keeps no record.
        if (removesSources(request.sources)) {
            m_records.resize(request.entries.size());
            for (std::size_t i = 0; i < m_records.size(); ++i) {
                m_records[i].entry = &request.entries[i];
                m_records[i].sourceNumber = m_guard.sourceNumberOf(static_cast<int>(i));
            }
        }
        m_summary.sources = m_guard.distinctSources();
        if (sparesOtherFiles(request)) {
            // A run that spares other files removes its sources, so each JPEG it wrote is in its record.
            m_writer.spareOtherFiles(
                [this](NameNumbers::Id outputNumber, const FileIdentity &atName) {
                    return m_writers.contains(outputNumber) &&
                           m_records[static_cast<std::size_t>(m_writers.lastOf(outputNumber))].writtenAs ==
                               atName;
                },
                request.options.earlierJpegs);
        }
    }

    RunSummary &summary() { return m_summary; }

    void convertAll()
    {
        const int count = static_cast<int>(m_request.entries.size());
        // Each job is a thread of its own beside the run's, which waits for them in list order.
        const int jobs = std::clamp(m_request.options.jobs, 1,
                                    std::min({count, kMaxJobs, jobsWithinDescriptors(descriptorsFree()),
                                              std::max(1, threadsFree())}));
        shareOneHeapUnderAnAddressLimit();
        if (jobs > 1) m_encoder = std::make_unique<ParallelEncoder>(m_request, jobs, m_bands);
        if (m_encoder && !m_encoder->working()) m_encoder.reset();
        m_summary.end = RunSummary::End::Completed;
        for (int i = 0; i < count; ++i) {
            const Turn turn = convertAt(i);
            if (turn == Turn::Interrupted) {
                m_summary.end = RunSummary::End::Interrupted;
                return;
            }
            if (turn == Turn::Stop) break;
        }
        m_encoder.reset();
        if (m_summary.failed > 0) m_summary.end = RunSummary::End::Failed;
    }

    // After a run in which every entry converted: the completion, then the deletion.
    void complete()
    {
        m_observer.completed();
        if (removesSources(m_request.sources) && !stopRequested()) {
            const DeletionCount count =
                DeleteSourceFiles(m_records, m_request.outputFolder, m_writer.flush(), m_observer,
                                  m_request.options.stopRequest, m_request.options.jobs, m_request.sources,
                                  m_request.options.seams);
            m_summary.deleted = count.deleted;
            m_summary.kept = count.kept;
            m_summary.gone = count.gone;
        }
        if (stopRequested()) m_summary.end = RunSummary::End::Interrupted;
    }

private:
    enum class Turn { Next, Stop, Interrupted };

    bool stopRequested() const
    {
        const std::atomic<int> *stop = m_request.options.stopRequest;
        return stop && stop->load() != 0;
    }

    // The entry's pipeline: the -n rule, the picture (encoded now, or taken from the workers), the write
    // decision, the stream, the rename; then its record and its report.
    Turn convertAt(int index)
    {
        const RunEntry &entry = m_request.entries[static_cast<std::size_t>(index)];
        std::optional<EncodedAhead> ahead;
        bool advanced = false;
        if (m_encoder) {
            ahead = m_encoder->take(index);
            if (!ahead) return Turn::Interrupted;
            if (ahead->advanced) m_observer.advanced();
            if (lackedResources(*ahead)) {
                // Fewer threads, never a file lost to them: this entry and the rest on the run's own.
                m_encoder.reset();
                advanced = ahead->advanced;
                ahead.reset();
            }
        }
        if (stopRequested()) return Turn::Interrupted;
        FileOutcome outcome;
        try {
            const ExistingJpeg atName = ahead && ahead->skipped
                                            ? ExistingJpeg::Done
                                            : existingJpeg(m_request.options.existing, entry);
            if (atName == ExistingJpeg::Done) {
                if (!advanced && (!ahead || !ahead->advanced)) m_observer.advanced(); // counted all the same
                outcome.status = FileOutcome::Status::Skipped;
                outcome.outputPath = entry.jpegPath();
                ++m_summary.skipped;
                return finished(index, outcome);
            }
            WriteDecision decision;
            EncodedStream stream =
                ahead ? fromAhead(*ahead, entry, decision) : encodeNow(index, entry, decision, advanced);
            if (stopRequested()) return Turn::Interrupted;
            const std::optional<FileIdentity> jpeg = m_writer.commit(stream, entry, decision);
            if (!jpeg) {
                otherFileAtName(index, entry, outcome);
                return finished(index, outcome);
            }
            written(index, entry, stream, *jpeg, decision.outputNumber, outcome);
            if (atName == ExistingJpeg::Torn) tornBefore(outcome);
            retire(std::move(stream));
        } catch (...) {
            if (stopRequested()) return Turn::Interrupted;
            failed(index, std::current_exception(), outcome);
        }
        return finished(index, outcome);
    }

    // A written stream goes to the workers to be freed, a few dozen at a time.
    void retire(EncodedStream &&stream)
    {
        if (!m_encoder) return;
        m_spent.push_back(std::move(stream));
        if (m_spent.size() < kRetiredAtOnce) return;
        m_encoder->retire(std::move(m_spent));
        m_spent = std::deque<EncodedStream>();
    }

    // -n found a file at the name that was not a whole JPEG (a power cut may leave one empty or short): the
    // report says why this entry was not skipped.
    static void tornBefore(FileOutcome &outcome)
    {
        const std::string said = "the file at its JPEG's name was not a whole JPEG; it is converted again";
        outcome.note = outcome.note.empty() ? said : outcome.note + "; " + said;
    }

    // The file at its JPEG's name is not the run's to replace, and does not hold the JPEG's bytes: it stays,
    // nothing is written, and the source is kept.
    void otherFileAtName(int index, const RunEntry &entry, FileOutcome &outcome)
    {
        if (!m_records.empty()) m_records[static_cast<std::size_t>(index)].otherFileAtName = true;
        outcome.status = FileOutcome::Status::Skipped;
        outcome.otherFileAtName = true;
        outcome.outputPath = entry.jpegPath();
        ++m_summary.skipped;
    }

    // Load, advance, hand-over, the write decision, encode: in that order, as the window's run has it.
    // `advanced`: a worker counted the entry before it gave it back.
    EncodedStream encodeNow(int index, const RunEntry &entry, WriteDecision &decision, bool advanced)
    {
        const RunOptions &options = m_request.options;
        {
            EntryEncoding encoding(entry, m_request.quality, options.output, options.stopRequest,
                                   sourceCheckFor(m_request));
            if (!advanced) m_observer.advanced();
            const int threads = encoderThreadsFor(m_request, index, encoding.facts().pixels);
            encoding.start(threads, &m_bands);
            decision = m_writer.decide(entry);
            if (threads == 1) return m_writer.encodeAtTurn(encoding, entry, options.sha256, decision.atName);
            try {
                return m_writer.encodeAtTurn(encoding, entry, options.sha256, decision.atName);
            } catch (const EOutOfMemory &) {
            } catch (const std::bad_alloc &) {
            }
        }
        // The bands' compressors and rows did not fit: the file again, as one job encodes it, in one pass.
        // Its rows are read once, in order, so it is opened again, and its name looked at again.
        EntryEncoding encoding(entry, m_request.quality, options.output, options.stopRequest,
                               sourceCheckFor(m_request));
        encoding.start(1);
        return m_writer.encodeAtTurn(encoding, entry, options.sha256, std::nullopt);
    }

    // The same decisions, in the same order, for an entry encoded ahead of its turn.
    EncodedStream fromAhead(EncodedAhead &ahead, const RunEntry &entry, WriteDecision &decision)
    {
        if (ahead.error && !ahead.started) std::rethrow_exception(ahead.error);
        if (!ahead.error) {
            decision.atCommit = true;
            return std::move(*ahead.stream);
        }
        decision = m_writer.decide(entry);
        m_writer.refuseAtTurn(entry, decision);
        std::rethrow_exception(ahead.error);
    }

    void written(int index, const RunEntry &entry, EncodedStream &stream, const FileIdentity &identity,
                 NameNumbers::Id outputNumber, FileOutcome &outcome)
    {
        const EncodingFacts &facts = stream.facts;
        if (!m_records.empty()) {
            EntryRecord &record = m_records[static_cast<std::size_t>(index)];
            record.written = true;
            record.readAs = facts.sourceIdentity;
            record.complete = facts.sourceComplete;
            record.steady = facts.sourceSteady;
            record.hashed = facts.sourceHash.has_value();
            record.sourceHash = facts.sourceHash.value_or(0);
            record.outputNumber = outputNumber;
            record.writtenAs = identity;
            record.jpegHash = stream.written.digest();
            if (m_request.options.seams && m_request.options.seams->recorded)
                m_request.options.seams->recorded(record);
        }
        outcome.jpeg = identity;
        const std::optional<int> earlier = m_writers.wrote(outputNumber, index);
        if (earlier && m_guard.sourceNumberOf(*earlier) != m_guard.sourceNumberOf(index))
            outcome.replacedJpegOf = *earlier;

        outcome.status = FileOutcome::Status::Converted;
        outcome.outputPath = entry.jpegPath();
        outcome.bytesWritten = facts.size;
        outcome.pixels = facts.pixels;
        outcome.bytesRead = static_cast<std::uint64_t>(facts.sourceIdentity.size);
        outcome.note = facts.note;
        outcome.rowsMissing = facts.rowsMissing;
        if (stream.sha256) outcome.sha256 = stream.sha256->hexDigest();
        ++m_summary.converted;
        m_summary.bytesWritten += outcome.bytesWritten;
        m_summary.pixels += outcome.pixels;
        m_summary.bytesRead += outcome.bytesRead;
    }

    void failed(int index, std::exception_ptr error, FileOutcome &outcome)
    {
        outcome.status = FileOutcome::Status::Failed;
        outcome.error = error;
        outcome.message = messageOf(error);
        ++m_summary.failed;
        if (!m_summary.failure) {
            m_summary.failure = error;
            m_summary.failedIndex = index;
        }
    }

    Turn finished(int index, const FileOutcome &outcome)
    {
        m_observer.fileFinished(index, outcome, m_summary);
        const bool stops =
            outcome.status == FileOutcome::Status::Failed && m_request.options.onFailure == OnFailure::Stop;
        return stops ? Turn::Stop : Turn::Next;
    }

    const RunRequest &m_request;
    RunObserver &m_observer;
    const int m_processors; // that the run may use, for the guard's looks and the encoders
    // Taken before anything is written: the sources as they are, which no JPEG of the run may replace.
    OutputGuard m_guard;
    std::vector<EntryRecord> m_records; // where the run removes its sources
    OutputWriter m_writer;
    JpegWriters m_writers;
    BandPool m_bands{m_processors}; // outlives the encoder, whose files it helps with
    std::unique_ptr<ParallelEncoder> m_encoder;
    static constexpr std::size_t kRetiredAtOnce = 64;
    std::deque<EncodedStream> m_spent; // written, for the workers to free; before the encoder goes
    RunSummary m_summary;
};

} // namespace

RunSummary runConversion(const RunRequest &request, RunObserver &observer)
{
    if (request.entries.empty() || request.outputFolder.empty()) return {};
    RunSummary summary;
    try {
        observer.started(static_cast<int>(request.entries.size()));
        Run run(request, observer);
        run.convertAll();
        if (run.summary().end == RunSummary::End::Completed) run.complete();
        summary = run.summary();
    } catch (...) {
        // A failure of the run itself, such as no thread to encode on.
        summary.end = RunSummary::End::Failed;
        summary.failure = std::current_exception();
        summary.failedIndex = -1;
    }
    return summary;
}
