// The folder scan over the folder's entries as readFolderEntries tells them.
#include "sourcelist/FindBmpFiles.h"

#include "platform/Files.h"
#include "sourcelist/FolderEntries.h"

#include <cerrno>

void FindBmpFiles(const std::string &folderText, SourceList &list)
{
    // A folder that is missing or unreadable adds nothing and reports nothing, nor does a failed read.
    const DirHandle dir(::opendir(folderText.c_str()));
    if (!dir) return;
    readFolderEntries(dir.get(), SubFolders::Skip,
                      [&](const char *name, FoundKind) { list.append(folderText + name); });
}

int FindBmpFilesIn(int folder, const std::string &folderText, SourceList &list,
                   std::vector<std::string> *subFolders)
{
    const DirHandle dir = folderStream(folder);
    if (!dir) return errno;
    return readFolderEntries(dir.get(), subFolders ? SubFolders::Yield : SubFolders::Skip,
                             [&](const char *name, FoundKind kind) {
                                 if (kind == FoundKind::Bitmap)
                                     list.append(folderText + name);
                                 else
                                     subFolders->emplace_back(name);
                             });
}
