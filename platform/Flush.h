// What is written reaches the disk: a file, a folder's entries, a whole file system; and what was read
// leaves the page cache.
#pragma once

// Flushes everything written to the file system that `fd` lies on (its files and folder entries) to the
// disk. Returns 0 or the errno value.
int flushFileSystem(int fd);

// Flushes the file's data and its inode to the disk. Returns 0 or the errno value.
int flushFile(int fd);
// Flushes the entries of the folder `folderFd` (which may be held for its path only, O_PATH) to the disk.
// Returns 0 or the errno value.
int flushFolder(int folderFd);
// Lets the page cache drop the file's clean pages, so that the next read comes from the disk.
void dropCachedPages(int fd);
