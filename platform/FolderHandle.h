// A folder as a listing reached it, to be found again at any depth and only while it is that very folder.
#pragma once

#include "platform/Files.h"
#include "platform/UniqueFd.h"

#include <memory>
#include <string>

// A first folder by its path, a folder below it by its parent's handle and its name there, each with the
// identity it had when it was listed. Opened again through them, so that no path length stands in the way
// and a folder put in another's place is never taken for it. While the process has descriptors to spare,
// the handle keeps its folder open, and opening it costs nothing.
class FolderHandle {
public:
    // The folder had `identity` when it was listed; `fd`, where given, is that folder open, which the
    // handle keeps while the budget of descriptors lasts.
    static std::shared_ptr<const FolderHandle> first(std::string path, const FileIdentity &identity,
                                                     UniqueFd fd);
    static std::shared_ptr<const FolderHandle> below(std::shared_ptr<const FolderHandle> parent,
                                                     std::string name, const FileIdentity &identity,
                                                     UniqueFd fd);
    ~FolderHandle();
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;

    // The folder, open (`fd` is the handle's own descriptor, or `owned`'s), or no descriptor and the errno
    // value: ENOENT where another folder has taken its place.
    struct Opened {
        int fd = -1;
        UniqueFd owned;
        int error = 0;
    };
    Opened open() const;
    const FileIdentity &identity() const { return m_identity; }

private:
    FolderHandle(std::shared_ptr<const FolderHandle> parent, std::string name, FileIdentity identity,
                 UniqueFd fd);

    std::shared_ptr<const FolderHandle> m_parent; // none for a first folder, whose m_name is its path
    std::string m_name;
    FileIdentity m_identity;
    UniqueFd m_held; // closed where descriptors run short
};
