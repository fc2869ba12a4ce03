// What the window tests share: a recorder for the launches, an answerer for modal boxes and dialogs, and a
// fixture that brings up a fresh Form1 as the program would.
#pragma once

#include "platform/Shell.h"
#include "window/Unit1.h"

#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class ListBox;
class QMenu;
class QWidget;

// Records every launch instead of starting a program.
class RecordingShell final : public Shell {
public:
    struct Launch {
        enum class Kind { Folder, File } kind;
        std::string path;
        bool operator==(const Launch &) const = default;
    };
    void openFolder(const std::string &folder) override
    {
        launches.push_back({Launch::Kind::Folder, folder});
    }
    void openFile(const std::string &path) override { launches.push_back({Launch::Kind::File, path}); }

    std::vector<Launch> launches;
};

// What a message box showed, taken while it was up.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool okIsDefault = false;
    bool okIsEscape = false;
};

// Checks the message box that is up: it lies on its screen, and its text fits inside it, each line whole.
void expectBoxFitsItsText(QWidget &box);
// The text a box shows, without the invisible break opportunities given to runs too wide for it.
QString shownText(const QString &boxText);

// Hands each modal window that opens, in turn, to the next queued answer, from a timer inside the modal's
// own loop. A modal that opens with no answer queued is recorded and closed, so a test never hangs on it.
class ModalAnswers {
public:
    ModalAnswers();
    ~ModalAnswers();

    void expect(std::function<void(QWidget &)> answer);
    // The next modal is a message box: record it in `seen` and close it with its OK button, clicked.
    void expectBox(SeenBox &seen, std::function<void()> whileUp = {});

    int pending() const { return static_cast<int>(m_answers.size()); }
    const QStringList &unexpected() const { return m_unexpected; }

private:
    void poll();

    std::vector<std::function<void(QWidget &)>> m_answers;
    QStringList m_unexpected;
    std::unique_ptr<class QTimer> m_timer;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The control named `name` of the form.
    template <class T> T *control(const char *name) const
    {
        T *found = form->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    ListBox *list() const;
    QStringList listTexts() const;

    // Real input through the window, as the platform delivers it.
    void click(const char *name);
    void pressOnList(Qt::MouseButton button, QPoint viewportPos, Qt::KeyboardModifiers modifiers = {});
    QPoint entryCentre(int row) const;
    QPoint belowLastEntry() const;
    QMenu *openMenu() const; // the popup menu that is up, or null
    void chooseFromMenu(const char *action);

    RecordingShell shell;
    ModalAnswers modals;
    std::unique_ptr<TForm1> form;
};
