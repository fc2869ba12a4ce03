// The freedesktop Trash: which Trash a file goes to, its .trashinfo, and the move by rename.
#include "platform/Trash.h"

#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/TrashFolders.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Names tried in one Trash before giving up: "a.bmp", "a.2.bmp", ... A Trash that holds this many files of
// one name is better reported than searched further.
constexpr int kMaxNameAttempts = 10000;

std::string parentOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string &folder, const std::string &name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::optional<dev_t> deviceOf(const std::string &path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_dev;
}

// The device of `path`, or of its nearest folder that exists: where a Trash not made yet would be made.
std::optional<dev_t> deviceOfNearest(std::string path)
{
    for (;;) {
        if (const std::optional<dev_t> device = deviceOf(path)) return device;
        if (path == "/") return std::nullopt;
        path = parentOf(path);
    }
}

// The root of the mount that `folder` (a path without links) lies on: the last folder on the way up that is
// still on its device and its mount.
std::string topOf(const std::string &folder)
{
    const auto mount = deviceAndMountOf(folder);
    std::string top = folder;
    while (top != "/") {
        const std::string up = parentOf(top);
        if (deviceAndMountOf(up) != mount) break;
        top = up;
    }
    return top;
}

// Where the mount at `top` is not of its file system's own top (a bind mount of one of its folders), the
// trash there would be a folder made inside the user's own files, and the true one, at the file system's
// top, is out of a rename's reach: no Trash takes the file. A btrfs subvolume is a file system's top of its
// own, with a device of its own, as the Trash rules see it.
std::optional<TrashOutcome> mountOfAFolder(const std::string &top)
{
    const UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::optional<std::uint64_t> mount = fd ? mountIdOf(fd.get()) : std::nullopt;
    const std::optional<std::string> root = mount ? mountRootWithin(*mount) : std::nullopt;
    if (!root || *root == "/") return std::nullopt;
    struct statfs system {};
    struct stat info {};
    constexpr ino_t kSubvolumeRoot = 256;
    if (::fstatfs(fd.get(), &system) == 0 && system.f_type == BTRFS_SUPER_MAGIC &&
        ::fstat(fd.get(), &info) == 0 && info.st_ino == kSubvolumeRoot)
        return std::nullopt;
    return TrashOutcome{EXDEV,
                        top + " is a mount of the folder " + *root +
                            " of its file system, whose Trash lies at " +
                            "the file system's top, out of reach of a rename from here",
                        {}};
}

// A file already in the Trash it would go to (a SOURCE named inside it) stays: moved again, it would only
// take another name there, and a --watch of that folder would move it without end.
bool insideOf(const std::string &folder, int trash)
{
    struct stat trashInfo {};
    if (::fstat(trash, &trashInfo) != 0) return false;
    for (std::string at = folder;; at = parentOf(at)) {
        struct stat info {};
        if (::stat(at.c_str(), &info) != 0) return false;
        if (info.st_dev == trashInfo.st_dev && info.st_ino == trashInfo.st_ino) return true;
        if (info.st_dev != trashInfo.st_dev || at == "/") return false;
    }
}

// Makes `path` and every missing folder above it with mode 0700, as the XDG base directory rules ask for
// folders under the data home. Returns 0 or the errno value.
int makeFolders(const std::string &path)
{
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return 0;
    if (errno != ENOENT || path == "/") return errno;
    if (const int error = makeFolders(parentOf(path)); error != 0) return error;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

std::string passwordHome()
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return {};
    return found->pw_dir;
}

TrashOutcome failed(int error, std::string reason)
{
    return {error, std::move(reason), {}};
}

// A failed step with the system's reason: "cannot make /m/.Trash-0: Permission denied". The errno value is
// taken by the caller before the texts are built.
TrashOutcome systemFailure(int error, const std::string &step)
{
    return failed(error, step + ": " + systemErrorText(error));
}

// A Trash folder, or one of its files/ and info/, opened; or why it could not be.
struct TrashFolder {
    UniqueFd fd;
    std::string path;
    TrashOutcome failure;
};

enum class Owner { Anyone, Me };

// The folder `name` in the open folder `parent` (at `parentPath`), made with mode 0700 where it is missing,
// opened without following a link; with Owner::Me only a folder of this user is taken: in a folder that
// others share, a folder or a link put there by another user must not receive this user's files.
TrashFolder openTrashFolder(int parent, const std::string &parentPath, const std::string &name, Owner owner)
{
    TrashFolder folder{UniqueFd(), joined(parentPath, name), {}};
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        folder.failure = systemFailure(error, "cannot make " + folder.path);
        return folder;
    }
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int openError = errno;
    struct stat info {};
    if (!fd) {
        // O_NOFOLLOW with O_DIRECTORY gives ENOTDIR for a link as for a file; which it is says more.
        const bool examined = ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (examined && S_ISLNK(info.st_mode))
            folder.failure = failed(openError, folder.path + " is a link");
        else if (examined && !S_ISDIR(info.st_mode))
            folder.failure = failed(openError, folder.path + " is not a folder");
        else
            folder.failure = systemFailure(openError, "cannot open " + folder.path);
    } else if (::fstat(fd.get(), &info) != 0) {
        const int error = errno;
        folder.failure = systemFailure(error, "cannot examine " + folder.path);
    } else if (owner == Owner::Me && info.st_uid != ::getuid()) {
        folder.failure = failed(EPERM, folder.path + " belongs to another user");
    } else {
        folder.fd = std::move(fd);
    }
    return folder;
}

// Where a file goes: the Trash folder, opened, and the top of the file system whose trash it is (empty for
// the home trash, whose Path= is absolute).
struct TrashPlace {
    TrashFolder trash;
    std::string topdir;
};

TrashPlace homePlace(const std::string &homeTrash)
{
    TrashPlace place{{UniqueFd(), homeTrash, {}}, {}};
    if (const int error = makeFolders(homeTrash); error != 0) {
        place.trash.failure = systemFailure(error, "cannot make " + homeTrash);
        return place;
    }
    // The home trash may lie behind a link of the user's own (a data home moved to another disk).
    place.trash.fd = UniqueFd(::open(homeTrash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int error = errno;
    if (!place.trash.fd) place.trash.failure = systemFailure(error, "cannot open " + homeTrash);
    return place;
}

// The trash at the top of a file system: $topdir/.Trash/$uid where $topdir/.Trash is a folder, no link, with
// the sticky bit; else $topdir/.Trash-$uid. A shared .Trash that fails these checks is passed over.
TrashPlace topdirPlace(const std::string &top)
{
    TrashPlace place{{UniqueFd(), top, {}}, top};
    const UniqueFd topFd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!topFd) {
        const int error = errno;
        place.trash.failure = systemFailure(error, "cannot open " + top);
        return place;
    }
    const std::string uid = std::to_string(::getuid());
    const UniqueFd shared(::openat(topFd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (shared && ::fstat(shared.get(), &info) == 0 && (info.st_mode & S_ISVTX) != 0) {
        place.trash = openTrashFolder(shared.get(), joined(top, ".Trash"), uid, Owner::Me);
        if (place.trash.fd) return place;
    }
    place.trash = openTrashFolder(topFd.get(), top, ".Trash-" + uid, Owner::Me);
    return place;
}

// The name a file takes in a Trash at its attempt `n`: "a.bmp", then "a.2.bmp", "a.3.bmp", ..., so that a
// file manager still sees the extension.
std::string candidateName(const std::string &name, int attempt)
{
    if (attempt == 1) return name;
    const std::size_t dot = name.rfind('.');
    const std::size_t split = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, split) + "." + std::to_string(attempt) + name.substr(split);
}

std::string trashInfo(const std::string &recordedPath)
{
    // DeletionDate is local time, as the rules ask, without a zone.
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + trashInfoPath(recordedPath) + "\nDeletionDate=" + date + "\n";
}

int writeAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// What is moved: the entry `name` of the folder `folder` (AT_FDCWD for a path).
struct Moved {
    int folder;
    const std::string &name;
};

// Renames the file to `name` in files/, never over an entry there. Returns 0 or the errno value.
int renameInto(const Moved &file, int files, const std::string &name)
{
    const char *from = file.name.c_str();
    if (::renameat2(file.folder, from, files, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system without RENAME_NOREPLACE: the name was free a moment ago, and only this user writes here.
    struct stat info {};
    if (::fstatat(files, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(file.folder, from, files, name.c_str()) == 0 ? 0 : errno;
}

// The .trashinfo first, under a name that neither info/ nor files/ holds, then the rename; a failed rename
// takes its .trashinfo back, so that no entry in the Trash points at a file that is not there.
TrashOutcome moveInto(const Moved &file, const std::string &name, const std::string &recordedPath,
                      const TrashFolder &trash, const TrashFolder &files, const TrashFolder &info)
{
    const std::string content = trashInfo(recordedPath);
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string candidate = candidateName(name, attempt);
        const std::string infoName = candidate + ".trashinfo";
        UniqueFd out(::openat(info.fd.get(), infoName.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        const bool created = static_cast<bool>(out);
        if (!created && errno == EEXIST) continue;
        int error = created ? writeAll(out.get(), content) : errno;
        if (created && out.close() != 0 && error == 0) error = errno;
        if (error != 0) {
            if (created) ::unlinkat(info.fd.get(), infoName.c_str(), 0);
            return systemFailure(error, "cannot write " + joined(info.path, infoName));
        }
        error = renameInto(file, files.fd.get(), candidate);
        if (error == 0) return {0, {}, joined(files.path, candidate)};
        ::unlinkat(info.fd.get(), infoName.c_str(), 0);
        if (error == EEXIST) continue; // files/ holds an entry of that name without its .trashinfo
        if (error == ENOENT) return failed(ENOENT, {});
        if (error == EXDEV)
            return failed(EXDEV, "the Trash " + trash.path + " lies on another file system, and no file is " +
                                     "copied into it");
        return systemFailure(error, "cannot move it into " + files.path);
    }
    return failed(EEXIST, "every name for it in " + files.path + " is taken");
}

TrashOutcome trashSteps(const Moved *file, const std::string &path, const std::string &homeTrash);

} // namespace

std::string homeTrashFolder()
{
    // XDG base directories: a relative XDG_DATA_HOME is invalid and ignored.
    const char *dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') return joined(withoutTrailingSlash(dataHome), "Trash");
    const char *home = std::getenv("HOME");
    const std::string homeText = home != nullptr && home[0] == '/' ? home : passwordHome();
    if (homeText.empty()) return {};
    return joined(withoutTrailingSlash(homeText), ".local/share/Trash");
}

std::string trashInfoPath(const std::string &path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : path) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}

TrashOutcome moveToTrash(const std::string &path, const std::string &homeTrash)
{
    return moveToTrashAt(AT_FDCWD, path, path, homeTrash);
}

TrashOutcome moveToTrashAt(int folderFd, const std::string &currentName, const std::string &path,
                           const std::string &homeTrash)
{
    const Moved file{folderFd, currentName};
    return trashSteps(&file, path, homeTrash);
}

TrashOutcome trashCanTake(const std::string &path, const std::string &homeTrash)
{
    return trashSteps(nullptr, path, homeTrash);
}

namespace {

// The steps of a move into the Trash for the file at `path`, all those before the .trashinfo; with `file`,
// then the move of `file` itself.
TrashOutcome trashSteps(const Moved *file, const std::string &path, const std::string &homeTrash)
{
    const std::string full = withoutTrailingSlash(fullPath(path));
    const std::string name = full.substr(full.rfind('/') + 1);
    if (name.empty()) return failed(EISDIR, "the root folder is not moved");
    // The folder without links, so that the way up to the top of its file system is the folder's own.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(parentOf(full).c_str(), nullptr),
                                                           &std::free);
    if (!real) {
        const int error = errno;
        return error == ENOENT ? failed(ENOENT, {})
                               : systemFailure(error, "cannot resolve " + parentOf(full));
    }
    const std::string folder = real.get();
    const std::string original = joined(folder, name);
    const std::optional<dev_t> device = deviceOf(folder);
    if (!device) {
        const int error = errno;
        return systemFailure(error, "cannot examine " + folder);
    }

    const bool home = !homeTrash.empty() && deviceOfNearest(homeTrash) == device;
    const std::string top = home ? std::string() : topOf(folder);
    if (!home)
        if (std::optional<TrashOutcome> refused = mountOfAFolder(top)) return *refused;
    const TrashPlace place = home ? homePlace(homeTrash) : topdirPlace(top);
    if (!place.trash.fd) return place.trash.failure;
    if (insideOf(folder, place.trash.fd.get()))
        return failed(EEXIST, "it lies in the Trash " + place.trash.path + " already");
    const Owner owner = home ? Owner::Anyone : Owner::Me;
    const TrashFolder files = openTrashFolder(place.trash.fd.get(), place.trash.path, "files", owner);
    if (!files.fd) return files.failure;
    const TrashFolder info = openTrashFolder(place.trash.fd.get(), place.trash.path, "info", owner);
    if (!info.fd) return info.failure;
    // A topdir trash records the path from its top, so that the volume may be mounted elsewhere later.
    const std::string recorded = home                  ? original
                                 : place.topdir == "/" ? original.substr(1)
                                                       : original.substr(place.topdir.size() + 1);
    if (!file) return {};
    return moveInto(*file, name, recorded, place.trash, files, info);
}

} // namespace
