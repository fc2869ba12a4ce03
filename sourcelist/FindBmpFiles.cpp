// The folder scan over the folder's entries as readFolderEntries tells them.
#include "sourcelist/FindBmpFiles.h"

#include "platform/Folders.h"
#include "platform/SetAside.h"
#include "sourcelist/FolderEntries.h"

void FindBmpFiles(const std::string &folderText, SourceList &list)
{
    // A folder that is missing or unreadable adds nothing and reports nothing, nor does a failed read.
    const FolderStream stream = openFolderStream(folderText);
    if (!stream.dir) return;
    putBackWhatWasSetAside(folderOfStream(stream.dir.get()));
    readFolderEntries(stream.dir.get(), SubFolders::Skip,
                      [&](const char *name, FoundKind) { list.append(folderText + name); });
}

int FindBmpFilesIn(int folder, const std::string &folderText, SourceList &list,
                   std::vector<std::string> *subFolders)
{
    const FolderStream stream = folderStream(folder);
    if (!stream.dir) return stream.error;
    putBackWhatWasSetAside(folder);
    return readFolderEntries(stream.dir.get(), subFolders ? SubFolders::Yield : SubFolders::Skip,
                             [&](const char *name, FoundKind kind) {
                                 if (kind == FoundKind::Bitmap)
                                     list.append(folderText + name);
                                 else
                                     subFolders->emplace_back(name);
                             });
}
