// The plain message box, centred on the screen over whatever window is active.
#include "platform/qt/MessageBox.h"

#include "platform/qt/ApplicationTitle.h"
#include "platform/qt/BoxText.h"

#include <QApplication>
#include <QMessageBox>

void showPlainMessage(const std::string &text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), QString(), QMessageBox::Ok,
                    QApplication::activeWindow());
    setBoxText(box, QString::fromUtf8(text));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}
