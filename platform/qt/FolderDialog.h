// The folder dialog of both "浏览..." buttons: Qt's own dialog, which here keeps no settings file.
#pragma once

#include <QString>

class QWidget;

// Modal to `owner`, titled "请选择目录". The chosen folder as the dialog gives it, "/" for the root and no
// trailing "/" for any other folder; an empty text when the user cancels.
QString chooseFolder(QWidget *owner);
