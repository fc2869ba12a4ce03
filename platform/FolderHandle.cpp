// Folder handles, kept open within a share of the open-file limit, opened again through their parents.
#include "platform/FolderHandle.h"

#include "platform/Folders.h"
#include "platform/OpenFileLimit.h"

#include <atomic>
#include <cerrno>

namespace {

// The descriptors handles may keep open at once: a quarter of the open-file limit, so that the run's own
// files never go short (the run counts what is open before it sizes itself); beyond it a handle is opened
// when it is needed.
std::atomic<int> &heldBudget()
{
    static std::atomic<int> budget{descriptorLimit() / 4};
    return budget;
}

UniqueFd keptWithinBudget(UniqueFd fd)
{
    if (!fd) return fd;
    if (heldBudget().fetch_sub(1) > 0) return fd;
    heldBudget().fetch_add(1);
    return UniqueFd();
}

} // namespace

FolderHandle::FolderHandle(std::shared_ptr<const FolderHandle> parent, std::string name,
                           FileIdentity identity, UniqueFd fd)
    : m_parent(std::move(parent)), m_name(std::move(name)), m_identity(identity),
      m_held(keptWithinBudget(std::move(fd)))
{
}

FolderHandle::~FolderHandle()
{
    if (m_held) heldBudget().fetch_add(1);
}

std::shared_ptr<const FolderHandle> FolderHandle::first(std::string path, const FileIdentity &identity,
                                                        UniqueFd fd)
{
    return std::shared_ptr<const FolderHandle>(
        new FolderHandle(nullptr, std::move(path), identity, std::move(fd)));
}

std::shared_ptr<const FolderHandle> FolderHandle::below(std::shared_ptr<const FolderHandle> parent,
                                                        std::string name, const FileIdentity &identity,
                                                        UniqueFd fd)
{
    return std::shared_ptr<const FolderHandle>(
        new FolderHandle(std::move(parent), std::move(name), identity, std::move(fd)));
}

FolderHandle::Opened FolderHandle::open() const
{
    if (m_held) return {m_held.get(), UniqueFd(), 0};
    Descriptor opened;
    if (m_parent) {
        // Through the parent, never through a link: a folder swapped for a link is not this one.
        const Opened parent = m_parent->open();
        if (parent.fd < 0) return {-1, UniqueFd(), parent.error};
        opened = openFolderAt(parent.fd, m_name);
    } else {
        opened = openFolder(m_name, Links::Follow);
    }
    if (!opened.fd) return {-1, UniqueFd(), opened.error};
    const Examination found = examine(opened.fd.get());
    if (found.error != 0) return {-1, UniqueFd(), found.error};
    if (!found.identity.sameFile(m_identity)) return {-1, UniqueFd(), ENOENT};
    const int fd = opened.fd.get();
    return {fd, std::move(opened.fd), 0};
}
