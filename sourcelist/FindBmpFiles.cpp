// The folder scan over the folder's entries as readFolderEntries tells them.
#include "sourcelist/FindBmpFiles.h"

#include "platform/Folders.h"
#include "sourcelist/FolderEntries.h"

#include <cerrno>

void FindBmpFiles(const std::string &folderText, SourceList &list)
{
    // A folder that is missing or unreadable adds nothing and reports nothing, nor does a failed read.
    const DirHandle dir(openFolderStream(folderText));
    if (!dir) return;
    readFolderEntries(dir.get(), SubFolders::Skip,
                      [&](const char *name, FolderEntry) { list.append(folderText + name); });
}

int FindBmpFilesIn(int folder, const std::string &folderText, SourceList &list,
                   std::vector<std::string> *subFolders)
{
    const DirHandle dir = folderStream(folder);
    if (!dir) return errno;
    return readFolderEntries(dir.get(), subFolders ? SubFolders::Yield : SubFolders::Skip,
                             [&](const char *name, FolderEntry kind) {
                                 if (kind == FolderEntry::Bitmap)
                                     list.append(folderText + name);
                                 else
                                     subFolders->emplace_back(name);
                             });
}
