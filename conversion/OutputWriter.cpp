// Writes each JPEG whole at its name, never over a listed source, and flushes before any source goes.
#include "conversion/OutputWriter.h"

#include "platform/Descriptors.h"
#include "platform/DiskKind.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

#include <cstdint>

namespace {

// The stream's checksums, over its bytes as they go to the file.
void addWritten(EncodedStream &stream, std::span<const std::uint8_t> bytes)
{
    stream.written.add(bytes);
    if (stream.sha256) stream.sha256->add(bytes);
}

// The stream's bytes into its temporary file.
class TemporarySink final : public JpegSink {
public:
    explicit TemporarySink(EncodedStream &stream) : m_stream(stream) {}
    void write(std::span<const std::uint8_t> bytes) override
    {
        m_stream.temporary->write(bytes);
        addWritten(m_stream, bytes);
    }

private:
    EncodedStream &m_stream;
};

} // namespace

ExistingJpeg existingJpeg(ExistingOutput existing, const JpegTarget &target)
{
    if (existing != ExistingOutput::Keep) return ExistingJpeg::None;
    const Examination atName = examine(target.path, Links::DoNotFollow);
    if (atName.error != 0) return ExistingJpeg::None;
    // A link, a device, a FIFO or a file that cannot be read: the name is taken, and that is all -n can tell.
    // A device is never opened; a FIFO that replaced the file since is opened without a wait for its writer,
    // so it cannot hold the run.
    if (!atName.regular()) return ExistingJpeg::Done;
    const Descriptor opened = openForReadingAtOnce(target.path);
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

EncodedStream encodeAhead(EntryEncoding &encoding, const std::string &root, const JpegTarget &target,
                          bool sha256)
{
    EncodedStream stream;
    if (sha256) stream.sha256.emplace();
    stream.folder = openOutputFolder(root, target.folder, MissingFolders::Report);
    if (stream.folder.fd) {
        try {
            stream.temporary = std::make_unique<ReplacingFile>(stream.folder.fd.get(), target.fileName,
                                                               target.path, ReplacingFile::Ahead{});
        } catch (const EFCreateError &) {
            // Its turn says why, as it would for an entry encoded then.
        }
    }
    if (stream.temporary) {
        TemporarySink sink(stream);
        encoding.encodeInto(sink);
    } else {
        MemorySink sink(stream.inMemory);
        encoding.encodeInto(sink);
        stream.inMemory.finishAppending();
    }
    stream.facts = encoding.facts();
    return stream;
}

OutputWriter::OutputWriter(std::string root, OutputGuard &guard, MissingFolders missing,
                           SourcesAfterRun sources)
    : m_root(std::move(root)), m_guard(guard), m_missing(missing), m_sources(sources)
{
}

const OutputFolder &OutputWriter::folderAt(const std::string &folder)
{
    if (m_openPath != folder || (!m_open.fd && m_open.error == 0)) {
        m_open = openOutputFolder(m_root, folder, m_missing);
        m_openPath = folder;
    }
    return m_open;
}

EntryNumbers::Id OutputWriter::decide(const JpegTarget &target)
{
    const OutputFolder &opened = folderAt(target.folder);
    if (opened.error != 0) throw EFCreateError(target.path, opened.reason);
    // Only a plan meets a folder that is not there yet: it would be made, empty.
    if (!opened.fd) return m_guard.outputEntry(entryInFolderOf(target.path));
    const EntryNumbers::Id outputEntry =
        m_guard.outputEntry(entryInFolderOf(opened.fd.get(), target.fileName));
    const std::optional<FileIdentity> atName = identityAt(opened.fd.get(), target.fileName);
    const std::optional<int> victim = m_guard.destroyedBy(
        outputEntry, atName,
        atName ? identityAt(opened.fd.get(), target.fileName, Links::Follow) : std::nullopt);
    if (victim)
        throw EFCreateError(target.path,
                            "It would replace the source \"" + fullPath(m_guard.sourceOf(*victim)) + "\"");
    return outputEntry;
}

std::unique_ptr<ReplacingFile> OutputWriter::temporaryAtTurn(const JpegTarget &target)
{
    return std::make_unique<ReplacingFile>(folderAt(target.folder).fd.get(), target.fileName, target.path);
}

EncodedStream OutputWriter::encodeAtTurn(EntryEncoding &encoding, const JpegTarget &target, bool sha256)
{
    EncodedStream stream;
    if (sha256) stream.sha256.emplace();
    stream.temporary = temporaryAtTurn(target);
    stream.refusalsChecked = true;
    TemporarySink sink(stream);
    encoding.encodeInto(sink);
    stream.facts = encoding.facts();
    return stream;
}

void OutputWriter::refuseAtTurn(const JpegTarget &target)
{
    temporaryAtTurn(target);
}

FileIdentity OutputWriter::commit(EncodedStream &stream, const JpegTarget &target)
{
    if (!stream.temporary) {
        stream.temporary = temporaryAtTurn(target);
        stream.temporary->write(stream.inMemory.pieces());
        for (const std::span<const std::uint8_t> piece : stream.inMemory.pieces())
            addWritten(stream, piece);
    } else if (!stream.refusalsChecked) {
        stream.temporary->refuseUnreplaceable();
    }
    auto [identity, descriptor] = stream.temporary->commit();
    stream.temporary.reset();
    if (removesSources(m_sources)) flushEachOnFuse(descriptor.get(), identity.device, target.folder);
    m_fileSystems.try_emplace(identity.device, std::move(descriptor));
    return identity;
}

void OutputWriter::flushEachOnFuse(int jpeg, dev_t device, const std::string &folder)
{
    const auto known = m_fuse.try_emplace(device, false);
    // FUSE answers a flush of the whole file system without passing it to its server; a flush of each file
    // does reach it.
    if (known.second) known.first->second = diskKindOf(jpeg) == DiskKind::Fuse;
    if (!known.first->second) return;
    if (const int error = flushFile(jpeg); error != 0 && m_fuseError == 0) m_fuseError = error;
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
        if (const int error = flushFolder(opened.fd.get()); error != 0) return error;
    }
    return 0;
}
