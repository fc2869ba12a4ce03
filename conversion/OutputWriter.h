// The write step of the run: the write decision, the JPEG put whole at its name, and the flush before any
// source goes.
#pragma once

#include "conversion/EntryEncoding.h"
#include "conversion/OutputGuard.h"
#include "conversion/RunRequest.h"
#include "platform/ContentHash.h"
#include "platform/Sha256.h"

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

// A folder that streams are made in ahead of their turns, open, with what it was when it was opened.
struct AheadFolder {
    OutputFolder folder;
    NameInFolder examined; // its device and inode, without a name
};

// The folder a worker's streams go into, opened once for the entries that follow into it and shared by
// their streams, as the writer keeps the folder it last opened.
class AheadFolders {
public:
    explicit AheadFolders(const std::string &root) : m_root(root) {}
    // `folder`, the run's output folder or one below it; null where it is not there yet (it is made at the
    // turn) or cannot be opened.
    std::shared_ptr<const AheadFolder> at(const std::string &folder);

private:
    const std::string &m_root;
    std::string m_lastPath;
    std::shared_ptr<const AheadFolder> m_last;
};

// An encoded stream on its way to its name. Where its bytes are is one of the alternatives of `place`;
// commit() takes them from there to the name.
struct EncodedStream {
    // In the JPEG's temporary, made at the entry's turn with the refusals of ReplacingFile. Never null.
    struct AtTurn {
        std::unique_ptr<ReplacingFile> temporary;
    };
    // In a temporary made ahead of the turn in the folder as it was then; the refusals wait for the turn.
    struct Ahead {
        std::shared_ptr<const AheadFolder> folder; // outlives the temporary made in it; never null
        std::unique_ptr<ReplacingFile> temporary;  // never null
    };
    // In memory: no temporary could be made ahead (its folder is made at the turn, or takes no file). Its
    // checksums are taken as it is encoded.
    struct InMemory {
        JpegStream bytes;
    };
    // Renamed onto its name: only the facts and the checksums are left, and the spent temporary of a stream
    // made ahead, freed with the stream wherever that is (its file is the JPEG now: nothing is removed).
    struct AtName {
        std::unique_ptr<ReplacingFile> renamed;
    };

    std::variant<AtTurn, Ahead, InMemory, AtName> place;
    EncodingFacts facts;
    StreamHash written;           // of the stream's bytes, as they go to the file
    std::optional<Sha256> sha256; // the same, when asked for
};

// What the -n rule finds at a JPEG's name.
enum class ExistingJpeg {
    None, // nothing, or -n is off: the entry is converted
    Done, // a whole JPEG, or anything that is not a regular file (a dangling link too): skipped
    Torn, // a regular file that does not begin with SOI and end with EOI, as a power cut may leave a JPEG
          // renamed just before it: converted again, and said so
};

// The -n rule: with ExistingOutput::Keep, a source whose JPEG's name is taken is skipped, unless a torn
// JPEG takes it. Looked at before the source is opened, at the entry's turn or by a worker ahead of it;
// the turn looks again at an entry that a worker did not skip.
ExistingJpeg existingJpeg(ExistingOutput existing, const RunEntry &entry);
inline bool skipsExisting(ExistingOutput existing, const RunEntry &entry)
{
    return existingJpeg(existing, entry) == ExistingJpeg::Done;
}

// Encodes `encoding` into a temporary made ahead of the entry's turn, on any thread, with no refusal yet:
// in the entry's JPEG folder as it is now, or in memory when the folder is not there (it is made at the turn)
// or takes no file, or when asked to.
// A run that keeps its sources flushes nothing, and keeps no descriptor of such a temporary.
enum class AheadIn { Temporary, Memory };
EncodedStream encodeAhead(EntryEncoding &encoding, AheadFolders &folders, const RunEntry &entry, bool sha256,
                          AheadIn in = AheadIn::Temporary, SourcesAfterRun sources = SourcesAfterRun::Keep);

// The write decision of an entry at its turn.
struct WriteDecision {
    NameNumbers::Id outputNumber = 0; // of the name in its folder that the JPEG is written at (the guard's)
    // Where the run spares other files and no JPEG of its own is at the name: the JPEG goes only onto a free
    // name, or finds a file there that holds its very bytes and stays.
    bool freeNameOnly = false;
    bool otherFile = false; // a file that the run may not replace is at the name now
    // The look at the name the decision took, not following a link: the refusals of the temporary made
    // right after it come from it, so that the name is not looked up again.
    std::optional<Examination> atName;
    // For a stream made whole ahead of its turn, in the folder the turn writes into: the decision is taken
    // by the commit. Where nothing is at the name the rename that takes only a free name is the whole of
    // it, since a name that holds nothing is neither refused nor any source's file; else it is decided as
    // ever, then committed.
    bool atCommit = false;
};

class EarlierJpegs;

class OutputWriter {
public:
    // `root` is the run's output folder; every folder an entry writes into is it or lies below it.
    // MissingFolders::Report makes no folder: the decisions of a plan. With removesSources(sources) every
    // JPEG must reach the disk before a source goes, also where flushing its file system does not reach
    // the storage. `seams` are a test's.
    OutputWriter(std::string root, OutputGuard &guard, MissingFolders missing = MissingFolders::Make,
                 SourcesAfterRun sources = SourcesAfterRun::Keep, const RunSeams *seams = nullptr);

    // The rule of a run that spares other files (sparesOtherFiles): no JPEG replaces a file at its name that
    // the run did not write. `wroteAt(number, atName)` tells whether `atName`, at the JPEG name of that
    // number, is a JPEG the run put there; `earlier` (or null) holds the JPEGs of the sources an earlier
    // batch of the watch left in place, which a JPEG of the same source may replace.
    void spareOtherFiles(std::function<bool(NameNumbers::Id, const FileIdentity &)> wroteAt,
                         const EarlierJpegs *earlier);

    // The write decision at an entry's turn, after its -n check.
    // EFCreateError (naming the JPEG's path) when the folder cannot take it, or when the name is that of
    // a listed source: a JPEG never replaces a picture the run has still to read or delete.
    WriteDecision decide(const RunEntry &entry);

    // Encodes `encoding` at its turn, once decide() has taken the write, into the JPEG's temporary in the
    // folder decide() opened; the temporary is made with the refusals of ReplacingFile (EFCreateError),
    // from `atName` where that is the decision's look just taken, else from a look of their own.
    EncodedStream encodeAtTurn(EntryEncoding &encoding, const RunEntry &entry, bool sha256,
                               const std::optional<Examination> &atName);
    // The refusals of ReplacingFile, for an entry whose stream failed ahead of its turn: they come first,
    // as they would have at its turn.
    void refuseAtTurn(const RunEntry &entry, const WriteDecision &decision);

    // Puts the stream at its name, whole (EFCreateError, EWriteError), and returns the identity of the file
    // renamed into place. With `decision.freeNameOnly` a file at the name stays: its identity is returned
    // where it holds the stream's very bytes, nothing otherwise.
    // A decision `atCommit` is taken here, and filled in.
    std::optional<FileIdentity> commit(EncodedStream &stream, const RunEntry &entry, WriteDecision &decision);

    // Flushes every file system a JPEG was written to, and on those whose flush does not reach the storage
    // (FUSE) every folder a JPEG was written into, each JPEG having been flushed as it was renamed into
    // place. 0, or the errno value of the first that failed.
    int flush();

private:
    const OutputFolder &folderAt(const std::string &folder);
    bool replaces(const RunEntry &entry, NameNumbers::Id outputNumber, const FileIdentity &atName) const;
    void flushEachOnFuse(int jpeg, dev_t device, const std::string &folder);
    std::optional<FileIdentity> committed(std::pair<FileIdentity, UniqueFd> placed, const RunEntry &entry);
    // The commit of a decision `atCommit` onto a name that holds nothing; nothing where it is not that.
    std::optional<std::pair<FileIdentity, UniqueFd>> ontoNothing(EncodedStream &stream, const RunEntry &entry,
                                                                 WriteDecision &decision);
    std::unique_ptr<ReplacingFile> temporaryAtTurn(const RunEntry &entry,
                                                   const std::optional<Examination> &atName);
    // The stream's temporary, with the refusals looked at, holding all its bytes.
    std::unique_ptr<ReplacingFile> temporaryFor(EncodedStream &stream, const RunEntry &entry,
                                                const WriteDecision &decision);

    const std::string m_root;
    OutputGuard &m_guard;
    const MissingFolders m_missing;
    const SourcesAfterRun m_sources;
    const RunSeams *m_seams;
    std::string m_openPath; // the folder last opened, kept for the entries that follow into it
    OutputFolder m_open;
    NameInFolder m_openFolder; // the folder open, examined once for the names of all its entries
    std::map<dev_t, UniqueFd> m_fileSystems; // one written file on each file system written to
    std::map<dev_t, bool> m_fuse;            // whether a file system written to is a FUSE one
    std::set<std::string> m_fuseFolders;     // the folders written into there, flushed one by one
    int m_fuseError = 0;                     // the first failure to flush a JPEG there
    bool m_sparesOthers = false;
    std::function<bool(NameNumbers::Id, const FileIdentity &)> m_wroteAt;
    const EarlierJpegs *m_earlier = nullptr;
};
