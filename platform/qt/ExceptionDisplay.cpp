// The error box of the default exception display.
#include "platform/qt/ExceptionDisplay.h"

#include "platform/Exceptions.h"
#include "platform/qt/ApplicationTitle.h"
#include "platform/qt/BoxText.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

void showException(const std::string &message)
{
    // A grab left by the failing handler would keep the box from getting the mouse.
    if (QWidget *grabber = QWidget::mouseGrabber()) grabber->releaseMouse();

    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), QString(), QMessageBox::Ok,
                    QApplication::activeWindow());
    setBoxText(box, QString::fromUtf8(withClosingDot(message)));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}
