// File URLs to and from paths held as the file system's bytes, which need not be valid UTF-8.
#pragma once

#include <QUrl>

#include <optional>
#include <string>

// A file URL naming exactly the file `path` names; bytes that are no UTF-8 stay percent-encoded.
QUrl localFileUrl(const std::string &path);

// The path's bytes of a local file URL, percent-encoded bytes taken as they are; none for other URLs.
std::optional<std::string> localFilePath(const QUrl &url);
