// File access over POSIX: sources opened as regular files, folders, identities, names in folders. The
// JPEG that appears whole at its name is ReplacingFile.cpp's.
#include "platform/Files.h"

#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Used as a text reason, so EFOpenError keeps errno 0 for a FIFO, device or socket.
constexpr const char *kNotRegular = "Not a regular file";

// The folder part of a path ("." for a bare name, "/" for a name in the root) and the name itself.
std::pair<std::string, std::string> splitPath(const std::string &path)
{
    // For example, "x" gives (".", "x"), "/x" gives ("/", "x"), "a//b" gives ("a", "b") and "a/"
    // gives ("a", ""). Trailing slashes of the folder are trimmed but one is always kept, so "//x"
    // gives ("/", "x").
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    std::string folder = path.substr(0, slash);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return {folder.empty() ? "/" : folder, path.substr(slash + 1)};
}

Examination examinationFrom(const struct stat &info)
{
    return {0, info.st_mode, identityFrom(info), info.st_nlink};
}

NameInFolder examinedName(const struct stat &folder, std::string name)
{
    // An examined name leaves `unexamined` empty, so == compares the folder's device and inode
    // with the name.
    return {true, folder.st_dev, folder.st_ino, {}, std::move(name)};
}

} // namespace

FileIdentity identityFrom(const struct stat &info)
{
    // The change time is included so that untouchedSince can detect a rewrite that puts the
    // modification time back.
    return {info.st_dev, info.st_ino, info.st_size, nanosecondsOf(info.st_mtim), nanosecondsOf(info.st_ctim)};
}

Examination examine(const std::string &path, Links links)
{
    struct stat info {};
    const int result = links == Links::Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    // errno is read right after the failed call, before anything else can change it. links stays
    // 0.
    return result == 0 ? examinationFrom(info) : Examination{errno, 0, {}};
}

Examination examineAt(int folderFd, const char *name, Links links)
{
    struct stat info {};
    const int result = ::fstatat(folderFd, name, &info, links == Links::Follow ? 0 : AT_SYMLINK_NOFOLLOW);
    return result == 0 ? examinationFrom(info) : Examination{errno, 0, {}};
}

Examination examine(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? examinationFrom(info) : Examination{errno, 0, {}};
}

std::optional<FileIdentity> identityOf(const std::string &path, Links links)
{
    const Examination found = examine(path, links);
    if (found.error != 0) return std::nullopt;
    return found.identity;
}

std::optional<FileIdentity> identityAt(int folderFd, const std::string &name, Links links)
{
    const Examination found = examineAt(folderFd, name.c_str(), links);
    if (found.error != 0) return std::nullopt;
    return found.identity;
}

NameInFolder nameInFolderOf(const std::string &path)
{
    auto [folder, name] = splitPath(path);
    struct stat info {};
    // An empty name (a path ending in "/"), "." or ".." is not an entry name of the folder, so it
    // falls to the lexical form, as does a folder that stat cannot reach.
    if (!name.empty() && name != "." && name != ".." && ::stat(folder.c_str(), &info) == 0)
        return examinedName(info, std::move(name));
    // For example, the full path "/home/u/x" gives unexamined "/home/u/" and name "x".
    std::string full = fullPath(path);
    const std::size_t slash = full.rfind('/');
    return {false, 0, 0, full.substr(0, slash + 1), full.substr(slash + 1)};
}

NameInFolder NamesInFolders::of(const std::string &path)
{
    auto [folder, name] = splitPath(path);
    // The cached look is reused only when the folder is spelt exactly as before. The same name
    // checks as nameInFolderOf keep "." and ".." out of the cached folder.
    if (m_examined && folder == m_folder && !name.empty() && name != "." && name != "..") {
        NameInFolder found = *m_examined;
        found.name = std::move(name);
        return found;
    }
    NameInFolder found = nameInFolderOf(path);
    // Only examined results are cached, so an unreachable folder is tried again for the next path.
    if (found.examined) {
        m_folder = std::move(folder);
        m_examined = found;
    }
    return found;
}

NameInFolder nameInFolderOf(int folderFd, const std::string &name)
{
    struct stat info {};
    // No lexical folder here: the name alone, which no full path's folder equals (each ends with "/").
    if (::fstat(folderFd, &info) != 0) return {false, 0, 0, {}, name};
    return examinedName(info, name);
}

OpenedFile openRegularFile(const std::string &path)
{
    // AT_FDCWD resolves a relative path from the current folder, and the path also names the file
    // in errors.
    return openRegularFileAt(AT_FDCWD, path, path);
}

OpenedFile openRegularFileAt(int folderFd, const std::string &name, const std::string &path)
{
    const auto refuseUnlessRegular = [&path](mode_t mode) {
        if (S_ISDIR(mode)) throw EFOpenError(path, EISDIR);
        if (!S_ISREG(mode)) throw EFOpenError(path, kNotRegular);
    };
    // Examined before it is opened: opening a FIFO or a device may block or have effects of its own.
    struct stat before {};
    // A flag of 0 follows links, so a link to a regular file is accepted. The errno of a missing
    // name goes into the message.
    if (::fstatat(folderFd, name.c_str(), &before, 0) != 0) throw EFOpenError(path, errno);
    refuseUnlessRegular(before.st_mode);
    // O_NONBLOCK: should a FIFO have taken the file's place meanwhile, opening it still returns at once.
    UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) throw EFOpenError(path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw EFOpenError(path, errno);
    refuseUnlessRegular(info.st_mode); // and once more for what was opened
    // The identity and times come from the descriptor's own fstat, so they describe the file that
    // was opened even if the name has changed since.
    return {std::move(fd), identityFrom(info), {info.st_atim, info.st_mtim}};
}

std::size_t readAt(int fd, std::uint64_t offset, std::uint8_t *out, std::size_t size)
{
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::pread(fd, out + filled, size - filled, static_cast<off_t>(offset + filled));
        if (got < 0) {
            // A read interrupted by a signal is retried. Any other error throws and discards the
            // bytes already read.
            if (errno == EINTR) continue;
            throw EReadError(errno);
        }
        if (got == 0) break; // it shrank while it was read: what is there is all there is
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

OutputFolder openOutputFolder(const std::string &root, const std::string &folder, MissingFolders missing)
{
    OutputFolder result;
    // Closes whatever descriptor was reached and moves the error out as the return value. It
    // captures `result` by reference, so every early return reports the same object.
    const auto fail = [&result](int error, std::string reason) {
        result.fd.close();
        result.error = error;
        result.reason = std::move(reason);
        return std::move(result);
    };
    // For root "/out", the folder "/out/a/b" is below it, while "/outx" and "/out" itself are not.
    // A folder that is not below is opened directly, following links, and nothing is made.
    const bool below = folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
                       (root.back() == '/' || folder[root.size()] == '/');
    // O_PATH: writing into a folder needs no right to list it.
    result.fd = UniqueFd(::open((below ? root : folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!result.fd) return fail(errno, systemErrorText(errno));
    if (!below) return result;

    // Walks the components after the root one at a time, each opened relative to the descriptor of
    // the one before, so no path is looked up twice. For "/out//a/b" the names are "a" and then
    // "b", and `reached` is "/out//a" and then "/out//a/b".
    std::size_t at = root.size();
    std::string reached = root;
    while (at < folder.size()) {
        while (at < folder.size() && folder[at] == '/')
            ++at;
        const std::size_t end = std::min(folder.find('/', at), folder.size());
        // Only trailing slashes get here: after they are skipped nothing is left, so the walk ends
        // at the last named folder.
        if (end == at) break;
        const std::string name = folder.substr(at, end - at);
        reached = folder.substr(0, end);
        at = end;
        // EEXIST is tolerated because the folder may already be there. If something else stands at
        // the name, the openat below refuses it.
        if (missing == MissingFolders::Make && ::mkdirat(result.fd.get(), name.c_str(), 0777) != 0 &&
            errno != EEXIST)
            return fail(errno, systemErrorText(errno));
        // O_NOFOLLOW with O_DIRECTORY makes a link in a component's place fail to open as a
        // folder, instead of leading out of the root.
        UniqueFd next(::openat(result.fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            const int error = errno;
            // A missing folder is not an error in Report mode. The result has no descriptor, error
            // 0 and an empty reason.
            if (missing == MissingFolders::Report && error == ENOENT) return fail(0, {});
            struct stat info {};
            // This second look only picks the message, and the error kept is still openat's errno.
            if (::fstatat(result.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode))
                return fail(error,
                            "The folder \"" + fullPath(reached) + "\" is a symbolic link, not followed");
            return fail(error, systemErrorText(error));
        }
        // From here on the walk holds only the descriptor of the innermost folder reached.
        result.fd = std::move(next);
    }
    return result;
}

UniqueFd openFolderOf(const std::string &path)
{
    // A bare name's folder is ".", the current folder. The error names the file's path, not its
    // folder.
    UniqueFd fd(::open(splitPath(path).first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throw EFCreateError(path, errno);
    return fd;
}

int removeFile(const std::string &path)
{
    // unlink does not remove folders, so a folder at the path returns an errno value instead.
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int removeFileAt(int folderFd, const std::string &name)
{
    // The flag 0 (not AT_REMOVEDIR) makes unlinkat refuse a folder.
    return ::unlinkat(folderFd, name.c_str(), 0) == 0 ? 0 : errno;
}
