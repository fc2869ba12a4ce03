// The folder dialog. Qt's own rather than the desktop's, which tests cannot drive and which can hang them.
#include "platform/qt/FolderDialog.h"

#include "platform/Paths.h"

#include <QFile>
#include <QFileDialog>
#include <QSettings>

namespace {

// Qt's dialog keeps its history and the last folder visited in QtProject.conf under the user's
// configuration folder: written when a dialog closes for good, read when the next one opens. The program
// has no settings file and remembers nothing from one start to the next, so Qt's settings are placed
// below /dev/null, a file and no folder, where nothing can be created (by root neither) and nothing is
// found. The program has no other settings, so the whole process may do without them.
void keepNoSettingsFile()
{
    static const bool placed = [] {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
                QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
        return true;
    }();
    static_cast<void>(placed);
}

} // namespace

QString chooseFolder(QWidget *owner)
{
    keepNoSettingsFile();
    const QString chosen =
        QFileDialog::getExistingDirectory(owner, QStringLiteral("请选择目录"), QString(),
                                          QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty()) return chosen;
    // Through the file system's bytes, so that the text comes back as the dialog gave it.
    return QFile::decodeName(
        QByteArray::fromStdString(withoutTrailingSlash(QFile::encodeName(chosen).toStdString())));
}
