// Writes each JPEG whole at its name, never over a listed source, and flushes before any source goes.
#include "conversion/OutputWriter.h"

#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <sys/stat.h>

namespace {

// The stream's bytes into a temporary file.
class TemporarySink final : public JpegSink {
public:
    explicit TemporarySink(ReplacingFile &file) : m_file(file) {}
    void write(std::span<const std::uint8_t> bytes) override { m_file.write(bytes); }

private:
    ReplacingFile &m_file;
};

} // namespace

bool skipsExisting(ExistingOutput existing, const JpegTarget &target)
{
    struct stat info {};
    return existing == ExistingOutput::Keep && ::lstat(target.path.c_str(), &info) == 0;
}

EncodedStream encodeAhead(EntryEncoding &encoding, const std::string &root, const JpegTarget &target)
{
    EncodedStream stream;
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
        TemporarySink sink(*stream.temporary);
        encoding.encodeInto(sink);
    } else {
        MemorySink sink(stream.inMemory);
        encoding.encodeInto(sink);
        stream.inMemory.finishAppending();
    }
    stream.facts = encoding.facts();
    return stream;
}

OutputWriter::OutputWriter(std::string root, const OutputGuard &guard, std::vector<std::string> sourcePaths,
                           MissingFolders missing)
    : m_root(std::move(root)), m_guard(guard), m_sourcePaths(std::move(sourcePaths)), m_missing(missing)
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

std::string OutputWriter::decide(const JpegTarget &target)
{
    const OutputFolder &opened = folderAt(target.folder);
    if (opened.error != 0) throw EFCreateError(target.path, opened.reason);
    // Only a plan meets a folder that is not there yet: it would be made, empty.
    if (!opened.fd) return entryKey(target.path);
    const std::string outputEntry = entryKey(opened.fd.get(), target.fileName);
    const std::optional<FileIdentity> atName = identityAt(opened.fd.get(), target.fileName);
    const std::optional<int> victim = m_guard.destroyedBy(
        outputEntry, atName,
        atName ? identityAt(opened.fd.get(), target.fileName, Links::Follow) : std::nullopt);
    if (victim)
        throw EFCreateError(target.path, "It would replace the source \"" +
                                             fullPath(m_sourcePaths[static_cast<std::size_t>(*victim)]) +
                                             "\"");
    return outputEntry;
}

std::unique_ptr<ReplacingFile> OutputWriter::temporaryAtTurn(const JpegTarget &target)
{
    return std::make_unique<ReplacingFile>(folderAt(target.folder).fd.get(), target.fileName, target.path);
}

EncodedStream OutputWriter::encodeAtTurn(EntryEncoding &encoding, const JpegTarget &target)
{
    EncodedStream stream;
    stream.temporary = temporaryAtTurn(target);
    stream.refusalsChecked = true;
    TemporarySink sink(*stream.temporary);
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
    } else if (!stream.refusalsChecked) {
        stream.temporary->refuseUnreplaceable();
    }
    auto [identity, descriptor] = stream.temporary->commit();
    stream.temporary.reset();
    m_fileSystems.try_emplace(identity.device, std::move(descriptor));
    return identity;
}

int OutputWriter::flush()
{
    for (const auto &[device, descriptor] : m_fileSystems) {
        if (const int error = flushFileSystem(descriptor.get()); error != 0) return error;
    }
    return 0;
}
