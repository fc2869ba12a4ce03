// The window tests' shared pieces.
#include "WindowHarness.h"

#include "sourcelist/qt/ListBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

void expectBoxFitsItsText(QWidget &box)
{
    // The box's frame must lie inside the screen's available geometry, the area left after panels
    // and docks, so no edge of it is drawn off screen.
    const QRect screen = box.screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(box.frameGeometry())) << "box " << box.width() << " px wide";
    // The label QMessageBox shows its text in; its minimum width is that of the widest unbroken piece.
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    // The label must also lie inside the box's own rectangle; a label spilling past the box would
    // be clipped however its text wraps.
    EXPECT_TRUE(box.rect().contains(label->geometry()));
    // If the widest unbroken piece needs more width than the label got, that piece is cut off at
    // the side.
    EXPECT_LE(label->minimumSizeHint().width(), label->width()) << "a line runs off the box";
    // heightForWidth gives the height the wrapped text needs at the label's present width; a
    // larger value than the label's height means lower lines are lost.
    EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "lines are cut off below";
}

QString shownText(const QString &boxText)
{
    // Works on a copy, so boxText keeps every U+200B zero-width space and only the returned text
    // drops them.
    return QString(boxText).remove(QChar(0x200B));
}

ModalAnswers::ModalAnswers() : m_timer(std::make_unique<QTimer>())
{
    // The timer keeps firing while a modal runs its own event loop, so poll sees each modal within
    // about 10 ms of it showing.
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { poll(); });
    m_timer->start(10);
}

ModalAnswers::~ModalAnswers() = default;

void ModalAnswers::expect(std::function<void(QWidget &)> answer)
{
    // Answers are used first in, first out: each modal that opens takes the oldest one queued.
    m_answers.push_back(std::move(answer));
}

void ModalAnswers::expectBox(SeenBox &seen, std::function<void()> whileUp)
{
    // seen is captured by reference, so the caller's SeenBox must outlive the answer; whileUp is
    // copied in.
    expect([&seen, whileUp](QWidget &modal) {
        auto *box = qobject_cast<QMessageBox *>(&modal);
        ASSERT_NE(box, nullptr) << modal.metaObject()->className();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton *button : box->buttons())
            seen.buttons << button->text();
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        // A box with no OK button records false for both flags.
        seen.okIsDefault = ok != nullptr && box->defaultButton() == ok;
        seen.okIsEscape = ok != nullptr && box->escapeButton() == ok;
        // whileUp runs while the box is still shown, before the click, so it can inspect or
        // measure it.
        if (whileUp) whileUp();
        // Without an OK button the box is rejected instead, so the modal loop still ends.
        if (ok)
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            box->reject();
    });
}

void ModalAnswers::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    // A new box may take the address of the one just closed, so the answered one carries a mark.
    if (modal == nullptr || !modal->isVisible() || modal->property("kelvorAnswered").toBool()) return;
    modal->setProperty("kelvorAnswered", true);
    // With nothing queued, the modal is recorded by title and its text or class name, then
    // rejected through the event loop rather than inside this timer call.
    if (m_answers.empty()) {
        m_unexpected << modal->windowTitle() + QStringLiteral(": ") +
                            (qobject_cast<QMessageBox *>(modal)
                                 ? qobject_cast<QMessageBox *>(modal)->text()
                                 : QString::fromLatin1(modal->metaObject()->className()));
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        return;
    }
    auto answer = std::move(m_answers.front());
    m_answers.erase(m_answers.begin());
    // The answer may open the next modal itself; it runs after this poll returns.
    QTimer::singleShot(0, modal, [this, answer, modal] {
        answer(*modal);
        // An answer that failed half-way leaves its modal up; close it rather than hang the test.
        QTimer::singleShot(3000, modal, [this, modal] {
            if (!modal->isVisible()) return;
            m_unexpected << QStringLiteral("left open: ") + modal->windowTitle();
            if (auto *dialog = qobject_cast<QDialog *>(modal)) dialog->reject();
        });
    });
}

void WindowTest::SetUp()
{
    // The globals as the program's loading leaves them.
    CustomQuality = 0;
    SelectedIndex = 0;
    // The form gets the recording shell, so anything it would open lands in shell.launches.
    form = std::make_unique<TForm1>(shell);
    form->show();
    form->activateWindow();
    // Input below is sent through the window handle, which needs the window active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
}

void WindowTest::TearDown()
{
    // A queued answer still pending means a modal the test expected never appeared.
    EXPECT_EQ(modals.pending(), 0) << "a modal that was expected never opened";
    EXPECT_TRUE(modals.unexpected().isEmpty()) << modals.unexpected().join(QLatin1Char('\n')).toStdString();
    // A popup left up is closed before the form it belongs to is destroyed.
    if (QWidget *popup = QApplication::activePopupWidget()) popup->close();
    form.reset();
    QApplication::processEvents();
}

ListBox *WindowTest::list() const
{
    return control<ListBox>("ListBox1");
}

QStringList WindowTest::listTexts() const
{
    QStringList texts;
    for (int row = 0; row < list()->count(); ++row)
        texts << list()->item(row)->text();
    return texts;
}

void WindowTest::click(const char *name)
{
    auto *button = control<QAbstractButton>(name);
    // The click goes to the window handle, so the button's centre is mapped into form coordinates.
    const QPoint centre = button->mapTo(form.get(), button->rect().center());
    QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, centre);
}

void WindowTest::pressOnList(Qt::MouseButton button, QPoint viewportPos, Qt::KeyboardModifiers modifiers)
{
    // viewportPos is in the list viewport's coordinates, as entryCentre and belowLastEntry return
    // them; it is mapped into the form's for the window.
    const QPoint at = list()->viewport()->mapTo(form.get(), viewportPos);
    QTest::mousePress(form->windowHandle(), button, modifiers, at);
    // With a menu up the release goes to it, as the desktop's pointer grab sends it. (Sent through the
    // window, the offscreen platform, which cannot grab, closes the menu instead.)
    if (QWidget *popup = QApplication::activePopupWidget())
        QTest::mouseRelease(popup, button, modifiers, popup->mapFromGlobal(form->mapToGlobal(at)));
    else
        QTest::mouseRelease(form->windowHandle(), button, modifiers, at);
}

QPoint WindowTest::entryCentre(int row) const
{
    return list()->visualItemRect(list()->item(row)).center();
}

QPoint WindowTest::belowLastEntry() const
{
    const int last = list()->count() - 1;
    // With an empty list last is -1 and y is 5; otherwise 10 px below the last entry, e.g. bottom
    // 40 gives 50, which must still be inside the viewport.
    const int y = last < 0 ? 5 : list()->visualItemRect(list()->item(last)).bottom() + 10;
    EXPECT_LT(y, list()->viewport()->height());
    return {20, y};
}

QMenu *WindowTest::openMenu() const
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

void WindowTest::chooseFromMenu(const char *action)
{
    QMenu *menu = openMenu();
    ASSERT_NE(menu, nullptr) << "no menu is up";
    // findChild only finds actions the menu owns; actions added but owned elsewhere are found by
    // searching actions() by objectName.
    QAction *item = menu->findChild<QAction *>(QString::fromLatin1(action));
    if (item == nullptr) {
        for (QAction *candidate : menu->actions())
            if (candidate->objectName() == QLatin1String(action)) item = candidate;
    }
    ASSERT_NE(item, nullptr) << action;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    // Lets the handlers the chosen action set off run before the test checks their effects.
    QApplication::processEvents();
}
