// File URLs and paths. QUrl::fromLocalFile and toLocalFile go through QString, which would turn a stray
// byte into U+FFFD and name another file, so the bytes are percent-encoded by hand when they are no UTF-8.
#include "platform/qt/LocalFileUrl.h"

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

QUrl localFileUrl(const std::string &path)
{
    const QByteArray bytes = QByteArray::fromStdString(path);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return QUrl::fromLocalFile(text);
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"));
}

std::optional<std::string> localFilePath(const QUrl &url)
{
    if (!url.isLocalFile()) return std::nullopt;
    // A file URL with a host names a share; toLocalFile spells it the way Qt opens it.
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
        return QFile::encodeName(url.toLocalFile()).toStdString();
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}
