// Writes each JPEG whole at its name, never over a listed source, and flushes before any source goes.
#include "conversion/OutputWriter.h"

#include "conversion/EarlierJpegs.h"
#include "conversion/RunSeams.h"

#include "platform/Descriptors.h"
#include "platform/DiskKind.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

#include <cstdint>

namespace {

// Flushes one JPEG or folder by itself, as the flush rule does on FUSE; a test's seam is told of it.
int flushOne(int fd, int (*flush)(int), const RunSeams *seams)
{
    const int error = flush(fd);
    if (seams && seams->flushedOne) seams->flushedOne(fd);
    return error;
}

// The stream's checksums, over its bytes as they go to the file.
void addWritten(EncodedStream &stream, std::span<const std::uint8_t> bytes)
{
    stream.written.add(bytes);
    if (stream.sha256) stream.sha256->add(bytes);
}

// The stream's bytes into its temporary file.
class TemporarySink final : public JpegSink {
public:
    TemporarySink(ReplacingFile &temporary, EncodedStream &stream) : m_temporary(temporary), m_stream(stream)
    {
    }
    void write(std::span<const std::uint8_t> bytes) override
    {
        m_temporary.write(bytes);
        addWritten(m_stream, bytes);
    }

private:
    ReplacingFile &m_temporary;
    EncodedStream &m_stream;
};

void encodeIntoTemporary(EntryEncoding &encoding, ReplacingFile &temporary, EncodedStream &stream)
{
    TemporarySink sink(temporary, stream);
    encoding.encodeInto(sink);
}

// The times its JPEG takes from the source, if asked for.
const FileTimes *timesFor(const EncodingFacts &facts)
{
    return facts.sourceTimes ? &*facts.sourceTimes : nullptr;
}

} // namespace

ExistingJpeg existingJpeg(ExistingOutput existing, const RunEntry &entry)
{
    if (existing != ExistingOutput::Keep) return ExistingJpeg::None;
    const std::string path = entry.jpegPath();
    const Examination atName = examine(path, Links::DoNotFollow);
    if (atName.error != 0) return ExistingJpeg::None;
    // A link, a device, a FIFO or a file that cannot be read: the name is taken, and that is all -n can tell.
    // A device is never opened; a FIFO that replaced the file since is opened without a wait for its writer,
    // so it cannot hold the run.
    if (!atName.regular()) return ExistingJpeg::Done;
    const Descriptor opened = openForReadingAtOnce(path);
    if (!opened.fd) return ExistingJpeg::Done;
    const Examination info = examine(opened.fd.get());
    if (!info.regular()) return ExistingJpeg::Done;
    // SOI (FF D8) first and EOI (FF D9) last, ITU T.81 B.2.1: a JPEG cut short by a power cut lacks the EOI,
    // one whose data never reached the disk is empty or reads as zeros. Two reads of two bytes.
    const off_t size = info.identity.size;
    std::uint8_t first[2] = {}, last[2] = {};
    const bool whole =
        size >= 4 && readSomeAt(opened.fd.get(), 0, first, 2).bytes == 2 &&
        readSomeAt(opened.fd.get(), static_cast<std::uint64_t>(size - 2), last, 2).bytes == 2 &&
        first[0] == 0xFF && first[1] == 0xD8 && last[0] == 0xFF && last[1] == 0xD9;
    return whole ? ExistingJpeg::Done : ExistingJpeg::Torn;
}

std::shared_ptr<const AheadFolder> AheadFolders::at(const std::string &folder)
{
    if (m_last && m_lastPath == folder) return m_last;
    OutputFolder opened = openOutputFolder(m_root, folder, MissingFolders::Report);
    if (!opened.fd) return nullptr;
    NameInFolder examined = nameInFolderOf(opened.fd.get(), {});
    m_last = std::make_shared<const AheadFolder>(AheadFolder{std::move(opened), std::move(examined)});
    m_lastPath = folder;
    return m_last;
}

EncodedStream encodeAhead(EntryEncoding &encoding, AheadFolders &folders, const RunEntry &entry, bool sha256,
                          AheadIn in, SourcesAfterRun sources)
{
    EncodedStream stream;
    if (sha256) stream.sha256.emplace();
    std::shared_ptr<const AheadFolder> folder;
    if (in == AheadIn::Temporary) folder = folders.at(entry.outputFolder());
    std::unique_ptr<ReplacingFile> temporary;
    if (folder) {
        try {
            temporary =
                std::make_unique<ReplacingFile>(folder->folder.fd.get(), std::string(entry.jpegName()),
                                                entry.jpegPath(), ReplacingFile::Ahead{});
        } catch (const EFCreateError &) {
            // Its turn says why, as it would for an entry encoded then.
        }
    }
    if (temporary) {
        ReplacingFile &file = *temporary;
        stream.place = EncodedStream::Ahead{std::move(folder), std::move(temporary)};
        encodeIntoTemporary(encoding, file, stream);
        // Closed and stated here, off the run's own thread, which then only renames it.
        file.finishWriting(timesFor(encoding.facts()), removesSources(sources)
                                                           ? ReplacingFile::Kept::Descriptor
                                                           : ReplacingFile::Kept::None);
    } else {
        JpegStream &bytes = stream.place.emplace<EncodedStream::InMemory>().bytes;
        MemorySink sink(bytes);
        encoding.encodeInto(sink);
        bytes.finishAppending();
        // The checksums of the bytes that go to the file at its turn, taken here, off the run's own thread.
        for (const std::span<const std::uint8_t> piece : bytes.pieces())
            addWritten(stream, piece);
    }
    stream.facts = encoding.facts();
    return stream;
}

OutputWriter::OutputWriter(std::string root, OutputGuard &guard, MissingFolders missing,
                           SourcesAfterRun sources, const RunSeams *seams)
    : m_root(std::move(root)), m_guard(guard), m_missing(missing), m_sources(sources), m_seams(seams)
{
}

const OutputFolder &OutputWriter::folderAt(const std::string &folder)
{
    if (m_openPath != folder || (!m_open.fd && m_open.error == 0)) {
        m_open = openOutputFolder(m_root, folder, m_missing);
        m_openPath = folder;
        if (m_open.fd) m_openFolder = nameInFolderOf(m_open.fd.get(), {});
    }
    return m_open;
}

void OutputWriter::spareOtherFiles(std::function<bool(NameNumbers::Id, const FileIdentity &)> wroteAt,
                                   const EarlierJpegs *earlier)
{
    m_sparesOthers = true;
    m_wroteAt = std::move(wroteAt);
    m_earlier = earlier;
}

bool OutputWriter::replaces(const RunEntry &entry, NameNumbers::Id outputNumber,
                            const FileIdentity &atName) const
{
    return m_wroteAt(outputNumber, atName) || (m_earlier && m_earlier->holds(entry.source(), atName));
}

WriteDecision OutputWriter::decide(const RunEntry &entry)
{
    const OutputFolder &opened = folderAt(entry.outputFolder());
    if (opened.error != 0) throw EFCreateError(entry.jpegPath(), opened.reason);
    // Only a plan meets a folder that is not there yet: it would be made, empty.
    if (!opened.fd)
        return {.outputNumber = m_guard.outputNumber(nameInFolderOf(entry.jpegPath())),
                .freeNameOnly = m_sparesOthers,
                .otherFile = false,
                .atName = std::nullopt};
    const std::string name(entry.jpegName());
    NameInFolder inFolder = m_openFolder;
    inFolder.name = name;
    const NameNumbers::Id outputNumber = m_guard.outputNumber(inFolder);
    const Examination looked = examineAt(opened.fd.get(), name.c_str(), Links::DoNotFollow);
    const std::optional<FileIdentity> atName =
        looked.error == 0 ? std::optional(looked.identity) : std::nullopt;
    const std::optional<int> victim = m_guard.destroyedBy(
        outputNumber, atName, atName ? identityAt(opened.fd.get(), name, Links::Follow) : std::nullopt);
    if (victim)
        throw EFCreateError(entry.jpegPath(), "It would replace the source \"" +
                                                  fullPath(std::string(m_guard.sourceOf(*victim))) + "\"");
    if (!m_sparesOthers || (atName && replaces(entry, outputNumber, *atName)))
        return {.outputNumber = outputNumber, .freeNameOnly = false, .otherFile = false, .atName = looked};
    return {.outputNumber = outputNumber,
            .freeNameOnly = true,
            .otherFile = atName.has_value(),
            .atName = looked};
}

std::unique_ptr<ReplacingFile> OutputWriter::temporaryAtTurn(const RunEntry &entry,
                                                             const std::optional<Examination> &atName)
{
    const int folder = folderAt(entry.outputFolder()).fd.get();
    if (atName)
        return std::make_unique<ReplacingFile>(folder, std::string(entry.jpegName()), entry.jpegPath(),
                                               *atName);
    return std::make_unique<ReplacingFile>(folder, std::string(entry.jpegName()), entry.jpegPath());
}

EncodedStream OutputWriter::encodeAtTurn(EntryEncoding &encoding, const RunEntry &entry, bool sha256,
                                         const std::optional<Examination> &atName)
{
    EncodedStream stream;
    if (sha256) stream.sha256.emplace();
    ReplacingFile &file =
        *stream.place.emplace<EncodedStream::AtTurn>(EncodedStream::AtTurn{temporaryAtTurn(entry, atName)})
             .temporary;
    encodeIntoTemporary(encoding, file, stream);
    stream.facts = encoding.facts();
    return stream;
}

void OutputWriter::refuseAtTurn(const RunEntry &entry, const WriteDecision &decision)
{
    temporaryAtTurn(entry, decision.atName);
}

std::unique_ptr<ReplacingFile> OutputWriter::temporaryFor(EncodedStream &stream, const RunEntry &entry,
                                                          const WriteDecision &decision)
{
    if (auto *atTurn = std::get_if<EncodedStream::AtTurn>(&stream.place)) return std::move(atTurn->temporary);
    if (auto *ahead = std::get_if<EncodedStream::Ahead>(&stream.place)) {
        if (decision.atName)
            ahead->temporary->refuseUnreplaceable(*decision.atName);
        else
            ahead->temporary->refuseUnreplaceable();
        return std::move(ahead->temporary);
    }
    std::unique_ptr<ReplacingFile> temporary = temporaryAtTurn(entry, decision.atName);
    const JpegStream &bytes = std::get<EncodedStream::InMemory>(stream.place).bytes;
    temporary->write(bytes.pieces());
    return temporary;
}

std::optional<std::pair<FileIdentity, UniqueFd>>
OutputWriter::ontoNothing(EncodedStream &stream, const RunEntry &entry, WriteDecision &decision)
{
    auto *ahead = std::get_if<EncodedStream::Ahead>(&stream.place);
    if (!ahead) return std::nullopt;
    const OutputFolder &opened = folderAt(entry.outputFolder());
    // The name is numbered, and the rename made, in the one folder: the one the stream was made in.
    const NameInFolder &made = ahead->folder->examined;
    if (!opened.fd || !m_openFolder.examined || !made.examined || made.device != m_openFolder.device ||
        made.inode != m_openFolder.inode)
        return std::nullopt;
    NameInFolder inFolder = m_openFolder;
    inFolder.name = std::string(entry.jpegName());
    const NameNumbers::Id outputNumber = m_guard.outputNumber(inFolder);
    // A source's own name: decide() says so.
    if (m_guard.destroyedBy(outputNumber, std::nullopt, std::nullopt)) return std::nullopt;
    std::optional<std::pair<FileIdentity, UniqueFd>> placed = ahead->temporary->commitIfNothingAtName();
    if (!placed) return std::nullopt;
    decision.outputNumber = outputNumber;
    decision.freeNameOnly = m_sparesOthers;
    return placed;
}

std::optional<FileIdentity> OutputWriter::commit(EncodedStream &stream, const RunEntry &entry,
                                                 WriteDecision &decision)
{
    if (decision.atCommit) {
        decision.atCommit = false;
        if (std::optional<std::pair<FileIdentity, UniqueFd>> placed = ontoNothing(stream, entry, decision)) {
            std::unique_ptr<ReplacingFile> renamed =
                std::move(std::get<EncodedStream::Ahead>(stream.place).temporary);
            stream.place = EncodedStream::AtName{std::move(renamed)};
            return committed(std::move(*placed), entry);
        }
        decision = decide(entry);
    }
    std::optional<std::pair<FileIdentity, UniqueFd>> placed;
    {
        // The temporary, removed where it is not renamed, goes before the folder a stream made ahead holds.
        const std::unique_ptr<ReplacingFile> temporary = temporaryFor(stream, entry, decision);
        const FileTimes *times = timesFor(stream.facts);
        if (decision.freeNameOnly)
            placed = temporary->commitOntoFreeName(times);
        else
            placed = temporary->commit(times);
    }
    stream.place = EncodedStream::AtName{};
    if (!placed) return std::nullopt;
    return committed(std::move(*placed), entry);
}

std::optional<FileIdentity> OutputWriter::committed(std::pair<FileIdentity, UniqueFd> placed,
                                                    const RunEntry &entry)
{
    auto &[identity, descriptor] = placed;
    if (removesSources(m_sources)) flushEachOnFuse(descriptor.get(), identity.device, entry.outputFolder());
    if (descriptor) m_fileSystems.try_emplace(identity.device, std::move(descriptor));
    return identity;
}

void OutputWriter::flushEachOnFuse(int jpeg, dev_t device, const std::string &folder)
{
    const auto known = m_fuse.try_emplace(device, false);
    // FUSE answers a flush of the whole file system without passing it to its server; a flush of each file
    // does reach it.
    if (known.second) {
        const bool told = m_seams && m_seams->diskKind;
        known.first->second = (told ? *m_seams->diskKind : diskKindOf(jpeg)) == DiskKind::Fuse;
    }
    if (!known.first->second) return;
    if (const int error = flushOne(jpeg, flushFile, m_seams); error != 0 && m_fuseError == 0)
        m_fuseError = error;
    m_fuseFolders.insert(folder);
}

int OutputWriter::flush()
{
    for (const auto &[device, descriptor] : m_fileSystems) {
        if (const int error = flushFileSystem(descriptor.get()); error != 0) return error;
    }
    if (m_fuseError != 0) return m_fuseError;
    for (const std::string &folder : m_fuseFolders) {
        const OutputFolder opened = openOutputFolder(m_root, folder, MissingFolders::Report);
        if (!opened.fd) return opened.error != 0 ? opened.error : ENOENT;
        if (const int error = flushOne(opened.fd.get(), flushFolder, m_seams); error != 0) return error;
    }
    return 0;
}
