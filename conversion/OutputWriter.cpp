// Writes each JPEG whole at its name, never over a listed source, and flushes before any source goes.
#include "conversion/OutputWriter.h"

#include "platform/Exceptions.h"
#include "platform/Paths.h"

OutputWriter::OutputWriter(std::string root, const ListedSources &sources,
                           std::vector<std::string> sourcePaths, Existing existing, MissingFolders missing)
    : m_root(std::move(root)), m_sources(sources), m_sourcePaths(std::move(sourcePaths)),
      m_existing(existing), m_missing(missing)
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

OutputWriter::Step OutputWriter::examine(const std::string &folder, const std::string &outputPath,
                                         const std::string &fileName)
{
    const OutputFolder &opened = folderAt(folder);
    if (opened.error != 0) throw EFCreateError(outputPath, opened.reason);
    Step step;
    if (!opened.fd) {
        // Only a plan meets a folder that is not there yet: it would be made, empty.
        step.outputEntry = entryKey(outputPath);
        return step;
    }
    const std::optional<FileIdentity> atName = identityAt(opened.fd.get(), fileName);
    if (m_existing == Existing::Keep && atName) {
        step.skipped = true;
        return step;
    }
    step.outputEntry = entryKey(opened.fd.get(), fileName);
    const std::optional<int> victim =
        m_sources.destroyedBy(step.outputEntry, atName,
                              atName ? identityAt(opened.fd.get(), fileName, Links::Follow) : std::nullopt);
    if (victim)
        throw EFCreateError(outputPath, "It would replace the source \"" +
                                            fullPath(m_sourcePaths[static_cast<std::size_t>(*victim)]) +
                                            "\"");
    return step;
}

OutputWriter::Step OutputWriter::write(const std::string &folder, EncodedFile &file)
{
    if (file.decided) {
        Step step;
        step.outputEntry = file.outputEntry;
        return commit(file, step);
    }
    Step step = examine(folder, file.outputPath, file.outputFileName);
    if (step.skipped) return step;
    if (file.temporary)
        file.temporary->refuseUnreplaceable();
    else
        file.temporary =
            std::make_unique<ReplacingFile>(m_open.fd.get(), file.outputFileName, file.outputPath);
    return commit(file, step);
}

OutputWriter::Step OutputWriter::commit(EncodedFile &file, Step step)
{
    file.temporary->write(file.stream.pieces());
    auto [identity, descriptor] = file.temporary->commit();
    file.temporary.reset();
    step.written = identity;
    m_fileSystems.try_emplace(identity.device, std::move(descriptor));
    return step;
}

OutputWriter::Step OutputWriter::failAfterFirstBytes(const std::string &folder, const std::string &outputPath,
                                                     const std::string &fileName, std::exception_ptr failure)
{
    const Step step = examine(folder, outputPath, fileName);
    if (step.skipped) return step;
    {
        const ReplacingFile refusals(m_open.fd.get(), fileName, outputPath);
    }
    std::rethrow_exception(failure);
}

void OutputWriter::StreamAtTurn::open(EncodedFile &file)
{
    const Step step = m_writer.examine(m_folder, file.outputPath, file.outputFileName);
    if (step.skipped) throw Kept();
    file.temporary =
        std::make_unique<ReplacingFile>(m_writer.m_open.fd.get(), file.outputFileName, file.outputPath);
    file.decided = true;
    file.outputEntry = step.outputEntry;
}

void OutputWriter::StreamAhead::open(EncodedFile &file)
{
    file.temporaryFolder = openOutputFolder(m_root, m_folder, MissingFolders::Report);
    if (!file.temporaryFolder.fd) return;
    try {
        file.temporary = std::make_unique<ReplacingFile>(file.temporaryFolder.fd.get(), file.outputFileName,
                                                         file.outputPath, ReplacingFile::Ahead{});
    } catch (const EFCreateError &) {
        // Its turn says why, as it would for an entry encoded then.
    }
}

int OutputWriter::flush()
{
    for (const auto &[device, descriptor] : m_fileSystems) {
        if (const int error = flushFileSystem(descriptor.get()); error != 0) return error;
    }
    return 0;
}
