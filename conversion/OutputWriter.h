// The write step of the run: where each JPEG goes, what it must never replace, and flushing before deletion.
#pragma once

#include "conversion/ConvertFile.h"
#include "conversion/SourceDeletion.h"

#include <sys/types.h>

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

    // examine, then writes the stream through a ReplacingFile (EFCreateError, EWriteError).
    Step write(const std::string &folder, const EncodedFile &file);

    // Flushes every file system a JPEG was written to. 0, or the errno value of the first that failed.
    int flush();

private:
    const OutputFolder &folderAt(const std::string &folder);

    const std::string m_root;
    const ListedSources &m_sources;
    const std::vector<std::string> m_sourcePaths;
    const Existing m_existing;
    const MissingFolders m_missing;
    std::string m_openPath; // the folder last opened, kept for the entries that follow into it
    OutputFolder m_open;
    std::map<dev_t, UniqueFd> m_fileSystems; // one written file on each file system written to
};
