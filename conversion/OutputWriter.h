// The write step of the run: where each JPEG goes, what it must never replace, and flushing before deletion.
#pragma once

#include "conversion/ConvertFile.h"
#include "conversion/SourceDeletion.h"

#include <sys/types.h>

#include <exception>
#include <map>
#include <string>
#include <vector>

class OutputWriter {
public:
    enum class Existing { Replace, Keep };

    // `root` is the run's output folder; every folder an entry writes into is it or lies below it.
    OutputWriter(std::string root, const ListedSources &sources, std::vector<std::string> sourcePaths,
                 Existing existing, MissingFolders missing = MissingFolders::Make);

    struct Step {
        bool skipped = false;    // Existing::Keep, and something is at the name already
        std::string outputEntry; // the folder entry the JPEG is (or would be) written at
        FileIdentity written;    // the JPEG as it was renamed into place
    };

    // Decides the write of a JPEG named `fileName` into `folder` without writing: skipped, or written at
    // the entry returned. EFCreateError (naming `outputPath`) when the folder cannot take it, or when the
    // name is that of a listed source: a JPEG never replaces a picture the run has still to read or delete.
    Step examine(const std::string &folder, const std::string &outputPath, const std::string &fileName);

    // The rest of an entry's write at its turn: the decisions not taken yet (examine, then the refusals of
    // ReplacingFile), the stream kept in memory, and the rename (EFCreateError, EWriteError).
    Step write(const std::string &folder, EncodedFile &file);

    // The turn of an entry encoded ahead that failed after its first bytes: its decisions come first, as
    // for an entry encoded at its turn (StreamAtTurn); then `failure` is thrown, unless it is skipped.
    Step failAfterFirstBytes(const std::string &folder, const std::string &outputPath,
                             const std::string &fileName, std::exception_ptr failure);

    // -n keeps the JPEG at the name of an entry whose write was decided at its first bytes.
    struct Kept {};

    // For an entry encoded at its turn: at its first bytes the write is decided (examine; Kept when the JPEG
    // at the name is kept) and the temporary made, with the refusals of ReplacingFile.
    class StreamAtTurn final : public StreamTarget {
    public:
        StreamAtTurn(OutputWriter &writer, std::string folder) : m_writer(writer), m_folder(std::move(folder))
        {
        }
        void open(EncodedFile &file) override;

    private:
        OutputWriter &m_writer;
        const std::string m_folder;
    };

    // For an entry encoded ahead of its turn, on any thread: a temporary in the folder as it is now, with no
    // refusal yet; when the folder is not there (it is made at the entry's turn) or takes no file, the
    // stream stays in memory.
    class StreamAhead final : public StreamTarget {
    public:
        StreamAhead(std::string root, std::string folder)
            : m_root(std::move(root)), m_folder(std::move(folder))
        {
        }
        void open(EncodedFile &file) override;

    private:
        const std::string m_root;
        const std::string m_folder;
    };

    // Flushes every file system a JPEG was written to. 0, or the errno value of the first that failed.
    int flush();

    const std::string &root() const { return m_root; }

private:
    const OutputFolder &folderAt(const std::string &folder);
    Step commit(EncodedFile &file, Step step);

    const std::string m_root;
    const ListedSources &m_sources;
    const std::vector<std::string> m_sourcePaths;
    const Existing m_existing;
    const MissingFolders m_missing;
    std::string m_openPath; // the folder last opened, kept for the entries that follow into it
    OutputFolder m_open;
    std::map<dev_t, UniqueFd> m_fileSystems; // one written file on each file system written to
};
