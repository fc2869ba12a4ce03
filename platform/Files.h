// File access over POSIX: sources opened only as regular files, JPEGs that appear whole, folders, identities,
// flushing.
#pragma once

#include "platform/Flush.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Which file a name stands for, and in which state: equal only while nobody has replaced, resized or
// modified it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    // The times as nanoseconds since the epoch (a run of a million sources keeps two identities of each),
    // compared for equality; in order by modifiedAfter, within 292 years of 1970, beyond which they wrap.
    std::uint64_t modified = 0;
    // The inode's change time, which a rewrite sets even when it puts the modification time back. Not part
    // of ==: a rename sets it too, and a JPEG is compared with itself as it was before its rename.
    std::uint64_t changed = 0;

    bool sameFile(const FileIdentity &other) const { return device == other.device && inode == other.inode; }
    friend bool operator==(const FileIdentity &a, const FileIdentity &b)
    {
        return a.sameFile(b) && a.size == b.size && a.modified == b.modified;
    }
    // Equal, and not even changed in its inode since `then`: a source still as it was read.
    bool untouchedSince(const FileIdentity &then) const { return *this == then && changed == then.changed; }
};

// Whether `a` was modified after `b`: the times as the signed numbers they are.
inline bool modifiedAfter(const FileIdentity &a, const FileIdentity &b)
{
    return static_cast<std::int64_t>(a.modified) > static_cast<std::int64_t>(b.modified);
}

// A file time as FileIdentity keeps it.
inline std::uint64_t nanosecondsOf(const std::timespec &time)
{
    return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(time.tv_nsec);
}

// The identity a file's stat gives.
FileIdentity identityFrom(const struct stat &info);

enum class Links { Follow, DoNotFollow };

// What a path, a folder's entry or a descriptor stands for now, or the errno value of why it cannot be
// examined (then its mode and identity are empty).
struct Examination {
    int error = 0;
    mode_t mode = 0; // its type and permission bits
    FileIdentity identity;
    nlink_t links = 0; // its names: more than one for a file that arrived by a hard link

    bool folder() const { return error == 0 && S_ISDIR(mode); }
    bool regular() const { return error == 0 && S_ISREG(mode); }
};
Examination examine(const std::string &path, Links links);
Examination examineAt(int folderFd, const char *name, Links links);
Examination examine(int fd);

// The identity of what the path names now; nothing when there is nothing to examine.
std::optional<FileIdentity> identityOf(const std::string &path, Links links);
// The identity of the entry `name` in an open folder; by default a link itself, not what it points to.
std::optional<FileIdentity> identityAt(int folderFd, const std::string &name,
                                       Links links = Links::DoNotFollow);

// A name in a folder under any spelling of its path: the folder's device and inode with the name in it. A
// path whose folder cannot be examined stands for itself, as its lexical full path, cut after its last "/"
// into `unexamined` and `name`.
struct NameInFolder {
    bool examined = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string unexamined; // the lexical folder with its "/", where the folder could not be examined
    std::string name;

    friend bool operator==(const NameInFolder &, const NameInFolder &) = default;
};
NameInFolder nameInFolderOf(const std::string &path);
NameInFolder nameInFolderOf(int folderFd, const std::string &name);

// nameInFolderOf for one path after another, as a list of sources has them: consecutive paths in one folder,
// spelt alike, share one look at it.
class NamesInFolders {
public:
    NameInFolder of(const std::string &path);

private:
    std::string m_folder; // the folder last examined, as spelt
    std::optional<NameInFolder> m_examined;
};

// A source opened for reading on demand, with its identity (and so its size) when it was opened; it is read
// up to that size, so one that grows meanwhile is read as it was, one that shrinks ends early. Nothing that
// is not a regular file is opened, also when it takes the name's place meanwhile, so a FIFO or a device
// never blocks. EFOpenError when it cannot be opened (a folder: "Is a directory"; a FIFO, device or socket:
// "Not a regular file").
// A file's access and modification times, as a JPEG takes them from its source.
struct FileTimes {
    std::timespec accessed{};
    std::timespec modified{};
};
struct OpenedFile {
    UniqueFd fd;
    FileIdentity identity;
    FileTimes times; // when it was opened, before it was read
};
OpenedFile openRegularFile(const std::string &path);
// The same for the entry `name` of an open folder, through a link; `path` names it in errors.
OpenedFile openRegularFileAt(int folderFd, const std::string &name, const std::string &path);

// Reads up to `size` bytes at `offset`; returns how many were there (fewer where the file ends). EReadError
// when reading fails.
std::size_t readAt(int fd, std::uint64_t offset, std::uint8_t *out, std::size_t size);

// An output folder opened for writing into, or the errno value and reason why it could not be.
struct OutputFolder {
    UniqueFd fd;
    int error = 0;
    std::string reason; // the system's text for `error`, or a reason of our own
};

enum class MissingFolders { Make, Report };

// Opens `folder`, which is `root` or a folder below it. Folders below the root are made as needed, and a
// link in their place is never followed, so the JPEGs of a tree cannot be sent outside it; the root itself
// is the user's choice: followed, never made. MissingFolders::Report makes nothing: a folder below the root
// that does not exist yet gives no descriptor and no error, since it would be made.
OutputFolder openOutputFolder(const std::string &root, const std::string &folder,
                              MissingFolders missing = MissingFolders::Make);

// A JPEG that appears at its name only when it is complete: it is written into a new temporary file beside
// the name (never through a link) and renamed onto the name by commit(). Until then the file that was at the
// name is untouched; a ReplacingFile that is not committed removes its temporary. A temporary that a killed
// process leaves behind is named ".kelvor-*.part", so no folder scan lists it.
class ReplacingFile {
public:
    // Refuses what must not be replaced, in this order, each as EFCreateError naming `path`: a folder at
    // the name; a regular file without any write permission bit (read-only, also for root); a FIFO, device
    // or socket; a folder that takes no new file. `path` is the name as messages show it.
    ReplacingFile(int folderFd, std::string name, std::string path);
    // The same, with the refusals taken from `atName`: what examineAt (not following a link) found at the
    // name just before, so that the name is not looked up twice in a row.
    ReplacingFile(int folderFd, std::string name, std::string path, const Examination &atName);
    // Only the temporary, for a stream written ahead of its turn: the refusals above come later, from
    // refuseUnreplaceable() (EFCreateError when the temporary cannot be made).
    struct Ahead {};
    ReplacingFile(int folderFd, std::string name, std::string path, Ahead);
    // The refusals of the first constructor, looked at now; a replaced file's permissions go to the
    // temporary.
    void refuseUnreplaceable();
    void refuseUnreplaceable(const Examination &atName); // as the constructor above
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // Appends the pieces. EWriteError (with the system's reason) when the file takes no more.
    void write(std::span<const std::span<const std::uint8_t>> pieces);
    void write(std::span<const std::uint8_t> bytes);
    // Ends the writing ahead of the commit, on the thread that wrote: what commit() would do before its
    // rename (the last close, `times`, the file's stat) is done now, so that the commit only renames.
    // Nothing is written after it. EWriteError as for commit(). With Kept::None the commit returns no
    // descriptor: nothing is flushed afterwards, and the descriptor is closed here.
    enum class Kept { Descriptor, None };
    void finishWriting(const FileTimes *times, Kept kept);
    // Renames the temporary onto the name and returns the identity of the file now there, with a
    // descriptor of it that the caller may keep for flushing its file system (EFCreateError, EWriteError).
    // With `times`, the file has them before it is renamed, so that it never stands at its name without
    // them (EWriteError where the file system refuses them); after finishWriting() they are those it had.
    std::pair<FileIdentity, UniqueFd> commit(const FileTimes *times = nullptr);
    // The same onto a name that holds no file, and no file that comes there before the rename where the file
    // system can tell (RENAME_NOREPLACE). A file at the name stays untouched and the temporary goes: the file
    // is returned in place of the temporary where it holds, byte for byte, what the temporary holds (sizes
    // compared first, so only a file of the same size is read); otherwise nothing.
    // `times` as for commit(); a file found at the name keeps its own.
    std::optional<std::pair<FileIdentity, UniqueFd>> commitOntoFreeName(const FileTimes *times = nullptr);
    // After finishWriting(), the rename onto a name that holds nothing, in one step (RENAME_NOREPLACE), and
    // nothing else: where the name is taken, or the file system cannot tell, nothing is done and the
    // temporary stays as it was, for commit().
    std::optional<std::pair<FileIdentity, UniqueFd>> commitIfNothingAtName();

private:
    mode_t examineName() const;                         // the mode of what is at the name, 0 for nothing
    mode_t refusalsOf(const Examination &atName) const; // the same from a look already taken
    // A descriptor of the temporary, once the last close reported its errors, with `times` set and its stat.
    UniqueFd closeForCommit(const FileTimes *times, struct stat &info);
    // closeForCommit's, or what finishWriting() left.
    UniqueFd finishedForCommit(const FileTimes *times, struct stat &info);
    std::pair<FileIdentity, UniqueFd> renamed(UniqueFd kept, const struct stat &info);
    std::optional<std::pair<FileIdentity, UniqueFd>> sameFileAtName(int temporary) const;
    void keepPermissions(mode_t existing);
    void createTemporary();

    int m_folderFd;
    std::string m_name;
    std::string m_path;
    std::string m_temporary;
    UniqueFd m_fd;                         // after finishWriting() the duplicate that closeForCommit keeps
    std::optional<struct stat> m_finished; // the stat finishWriting() took
};

// The folder that holds the file at `path`, opened for writing into it (EFCreateError naming `path`).
UniqueFd openFolderOf(const std::string &path);

// Removes the temporaries of every ReplacingFile still open and ends the program at once with `status`.
// No other thread can make a temporary from the removal on: none is begun without the lock held here, and
// those begun before it are waited for.
[[noreturn]] void removeOpenTemporariesAndExit(int status) noexcept;

// Removes a file; never a folder. Returns 0 or the errno value.
int removeFile(const std::string &path);
// Removes the entry `name` of an open folder; never a folder. Returns 0 or the errno value.
int removeFileAt(int folderFd, const std::string &name);

// An open directory stream, closed with its owner.
struct DirCloser {
    void operator()(DIR *dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;
