// The settings through the real dialogs: the folder dialogs, the custom ratio, the reset, and the whole path
// from an empty window to converted files.
#include "WindowHarness.h"

#include "conversion/ConversionRun.h"
#include "sourcelist/qt/ListBox.h"
#include "tests/conversion/ConvertOne.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "window/WindowRun.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <optional>

namespace {

// Finds the push button that a QDialogButtonBox inside the dialog holds with the given role;
// nullptr when there is none.
QPushButton *dialogButton(QWidget &dialog, QDialogButtonBox::ButtonRole role)
{
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        auto *box = qobject_cast<QDialogButtonBox *>(button->parentWidget());
        if (box != nullptr && box->buttonRole(button) == role) return button;
    }
    return nullptr;
}

// A folder's files come in no fixed order, so the listings are compared after sorting.
std::vector<std::string> sorted(std::vector<std::string> paths)
{
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

class Settings : public WindowTest {
protected:
    // The next folder dialog: checked, then answered with `folder`, or cancelled when it is empty.
    void answerFolderDialog(const std::string &folder)
    {
        // The lambda takes the folder by value because it runs later, when the dialog opens during
        // the click.
        modals.expect([folder](QWidget &modal) {
            auto *dialog = qobject_cast<QFileDialog *>(&modal);
            ASSERT_NE(dialog, nullptr) << modal.metaObject()->className();
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("请选择目录"));
            // The Qt dialog rather than the platform's, so its widgets can be reached and clicked.
            EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
            EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
            if (folder.empty()) {
                QTest::mouseClick(dialogButton(*dialog, QDialogButtonBox::RejectRole), Qt::LeftButton);
                return;
            }
            // In Directory mode, accepting after setDirectory chooses that folder.
            dialog->setDirectory(QString::fromStdString(folder));
            QTest::mouseClick(dialogButton(*dialog, QDialogButtonBox::AcceptRole), Qt::LeftButton);
        });
    }
    void chooseSourceFolder(const std::string &folder)
    {
        answerFolderDialog(folder);
        click("Button1");
    }
    void chooseOutputFolder(const std::string &folder)
    {
        answerFolderDialog(folder);
        click("Button2");
    }

    // The four ways to leave the ratio dialog. Every answer but Ok rejects the dialog.
    enum class Answer { Ok, CancelButton, Escape, CloseBox };
    // The next custom-ratio dialog: checked, `text` typed, then answered.
    void answerRatioDialog(const QString &text, Answer answer)
    {
        modals.expect([text, answer](QWidget &modal) {
            auto *dialog = qobject_cast<QInputDialog *>(&modal);
            ASSERT_NE(dialog, nullptr) << modal.metaObject()->className();
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("请压缩比例..."));
            EXPECT_EQ(dialog->labelText(), QStringLiteral("格式(整数)如:50 100"));
            auto *line = dialog->findChild<QLineEdit *>();
            ASSERT_NE(line, nullptr);
            EXPECT_TRUE(line->text().isEmpty());
            // The edit takes at most 255 characters, which is the longest text the wrapping test
            // types.
            EXPECT_EQ(line->maxLength(), 255);
            QPushButton *ok = dialogButton(*dialog, QDialogButtonBox::AcceptRole);
            QPushButton *cancel = dialogButton(*dialog, QDialogButtonBox::RejectRole);
            ASSERT_TRUE(ok && cancel);
            // Qt's untranslated texts, as no translator is installed in these tests.
            EXPECT_EQ(ok->text(), QStringLiteral("OK"));
            EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
            QTest::keyClicks(line, text);
            switch (answer) {
            case Answer::Ok:
                QTest::mouseClick(ok, Qt::LeftButton);
                break;
            case Answer::CancelButton:
                QTest::mouseClick(cancel, Qt::LeftButton);
                break;
            case Answer::Escape:
                QTest::keyClick(line, Qt::Key_Escape);
                break;
            case Answer::CloseBox:
                // close() acts as the window's close box and rejects the dialog.
                dialog->close();
                break;
            }
        });
    }
    // Turns Rad2 on as the user does, by a click; Rad1 first, so that it is off before. With `error`, the
    // error box that follows the dialog is recorded there.
    void enterCustomRatio(const QString &text, Answer answer = Answer::Ok, SeenBox *error = nullptr)
    {
        // Clicking Rad2 while it is already checked opens no dialog, so Rad1 is turned on first.
        click("Rad1");
        answerRatioDialog(text, answer);
        // Queued after the ratio dialog's answer, since the error box comes up only after that
        // dialog closes.
        if (error != nullptr) modals.expectBox(*error);
        click("Rad2");
    }
    QRadioButton *rad(const char *name) const { return control<QRadioButton>(name); }
    QString edit(const char *name) const { return control<QLineEdit>(name)->text(); }
    // The list's raw paths, as the source list holds them.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> paths;
        for (int i = 0; i < form->sourceList().count(); ++i)
            paths.push_back(form->sourceList().at(i));
        return paths;
    }
    int horizontalRange() const { return list()->horizontalScrollBar()->maximum(); }
    QWidget *focusAfterTabFrom(const char *name)
    {
        // The desktop gives the window back its activation when a dialog closes; offscreen does not.
        form->activateWindow();
        // Without activation the Tab key would not reach the form's focus chain.
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        control<QWidget>(name)->setFocus();
        // Lets pending events settle before the key, as a user's pause would.
        QApplication::processEvents(); // the pause before a user's next key
        QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
        return QApplication::focusWidget();
    }
};

TEST_F(Settings, CancelledSourceFolderChangesNothingButTheListsExtent)
{
    TempDir folder;
    writeBmpFile(folder.file("a.bmp"), gradientPicture(3, 3));
    // A path of over 300 characters, far wider than the list.
    form->sourceList().append("/data/" + std::string(300, 'n') + ".bmp");
    // Until the source button is used, the list has no horizontal extent.
    EXPECT_EQ(horizontalRange(), 0) << "no sideways scrolling before the source button is used";

    chooseSourceFolder("");
    EXPECT_TRUE(edit("Edit1").isEmpty());
    EXPECT_EQ(list()->count(), 1);
    // Even a cancelled dialog sets the extent to 1000 pixels.
    EXPECT_EQ(list()->horizontalExtent(), 1000);
    // A scroll bar's maximum is the extent less the visible page, here the viewport's width.
    EXPECT_EQ(horizontalRange(), 1000 - list()->viewport()->width());

    chooseSourceFolder(folder.path());
    ASSERT_EQ(list()->count(), 2);
    // A second cancel keeps both the folder shown and the entries that were added.
    chooseSourceFolder("");
    EXPECT_EQ(edit("Edit1"), QString::fromStdString(folder.path()));
    EXPECT_EQ(list()->count(), 2);
    EXPECT_EQ(horizontalRange(), 1000 - list()->viewport()->width());
}

TEST_F(Settings, CancelledOutputFolderKeepsEdit2)
{
    TempDir folder;
    chooseOutputFolder("");
    EXPECT_TRUE(edit("Edit2").isEmpty());
    chooseOutputFolder(folder.path());
    EXPECT_EQ(edit("Edit2"), QString::fromStdString(folder.path()));
    chooseOutputFolder("");
    EXPECT_EQ(edit("Edit2"), QString::fromStdString(folder.path()));
    // Choosing an output folder adds nothing to the list.
    EXPECT_EQ(list()->count(), 0);
}

TEST_F(Settings, FolderDialogsLeaveNoSettingsFileInTheUsersConfiguration)
{
    // The tests' main points XDG_CONFIG_HOME at an empty folder of its own.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Without that folder, the check below would look at the user's real configuration.
    ASSERT_FALSE(config.isEmpty());
    TempDir folder;
    chooseSourceFolder(folder.path());
    chooseOutputFolder(folder.path());
    chooseOutputFolder("");
    ASSERT_EQ(edit("Edit2"), QString::fromStdString(folder.path()));

    QStringList written;
    // Walks the folder recursively, hidden and system entries included: any file written by the
    // dialogs, such as saved dialog state, would show up here.
    QDirIterator entries(config, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        written << entries.next();
    EXPECT_TRUE(written.isEmpty()) << written.join(QLatin1Char(' ')).toStdString();
}

TEST_F(Settings, SourceFoldersAddTheirBmpFilesBehindWhatIsListedAndTwiceWhenChosenTwice)
{
    TempDir first;
    TempDir second;
    // notes.txt holds bitmap bytes but is still skipped, so files are picked by extension; the
    // extension test ignores case, as b.BMP is taken.
    for (const char *name : {"a.bmp", "b.BMP", "notes.txt"})
        writeBmpFile(first.file(name), gradientPicture(3, 3));
    writeBmpFile(second.file("c.bmp"), gradientPicture(3, 3));
    form->sourceList().append("/dropped/x.bmp");

    chooseSourceFolder(first.path());
    chooseSourceFolder(second.path());
    chooseSourceFolder(first.path());

    EXPECT_EQ(edit("Edit1"), QString::fromStdString(first.path()));
    const std::vector<std::string> listed = entries();
    // One dropped entry, two from the first folder, one from the second, and the first folder's
    // two again: 6 in all, each added behind the earlier ones.
    ASSERT_EQ(listed.size(), 6u);
    EXPECT_EQ(listed[0], "/dropped/x.bmp");
    const std::vector<std::string> firstFiles = {first.file("a.bmp"), first.file("b.BMP")};
    EXPECT_EQ(sorted({listed[1], listed[2]}), firstFiles);
    EXPECT_EQ(listed[3], second.file("c.bmp"));
    // Choosing the same folder again adds its files once more, in the same order as the first
    // time.
    EXPECT_EQ((std::vector<std::string>{listed[4], listed[5]}),
              (std::vector<std::string>{listed[1], listed[2]}));
}

TEST_F(Settings, TheRootIsShownWithItsSlashAsSourceAndOutputFolder)
{
    chooseSourceFolder("/");
    EXPECT_EQ(edit("Edit1"), QStringLiteral("/"));
    for (const std::string &path : entries())
        EXPECT_EQ(path.rfind("//", 0), 0u) << path;
    chooseOutputFolder("/");
    EXPECT_EQ(edit("Edit2"), QStringLiteral("/"));
    // The output folder is also kept as "/" unchanged.
    EXPECT_EQ(form->outputFolder(), "/");
}

TEST_F(Settings, CustomRatioTakesAnyIntegerAndRejectsEverythingElse)
{
    struct Case {
        QString text;
        std::optional<int> quality; // none for a text that does not convert
        QString error;
    };
    // Shows what the conversion accepts: a leading space, a minus sign, and a leading $ that reads
    // the digits as hexadecimal, so that $64 gives 100. There is no range check, so 0, 150 and -7
    // are all taken. A trailing space, letters or an empty text fail.
    const Case cases[] = {
        {QStringLiteral("0"), 0, {}},
        {QStringLiteral("150"), 150, {}},
        {QStringLiteral(" 50"), 50, {}},
        {QStringLiteral("$64"), 100, {}},
        {QStringLiteral("-7"), -7, {}},
        {QStringLiteral("abc"), std::nullopt, QStringLiteral("'abc' is not a valid integer value.")},
        {QString(), std::nullopt, QStringLiteral("'' is not a valid integer value.")},
        {QStringLiteral("50 "), std::nullopt, QStringLiteral("'50 ' is not a valid integer value.")},
    };
    for (const Case &c : cases) {
        // Set to 42 before each case, so a text that fails can be seen to leave the value
        // unchanged.
        CustomQuality = 42;
        SeenBox error;
        enterCustomRatio(c.text, Answer::Ok, c.quality ? nullptr : &error);
        EXPECT_EQ(CustomQuality, c.quality.value_or(42)) << c.text.toStdString();
        // Rad2 stays chosen even when the text does not convert.
        EXPECT_TRUE(rad("Rad2")->isChecked()) << c.text.toStdString();
        EXPECT_FALSE(rad("Rad1")->isChecked());
        if (!c.quality) {
            EXPECT_EQ(error.text, c.error);
            EXPECT_EQ(error.icon, QMessageBox::Critical);
        }
    }
    // The chosen one of the two is the one Tab reaches.
    EXPECT_EQ(focusAfterTabFrom("Button2"), rad("Rad2"));
}

TEST_F(Settings, TheErrorBoxOfA255DigitRatioWrapsOnTheScreen)
{
    const QString digits(255, QLatin1Char('9'));
    click("Rad1");
    answerRatioDialog(digits, Answer::Ok);
    SeenBox error;
    modals.expectBox(error, [] { expectBoxFitsItsText(*QApplication::activeModalWidget()); });
    click("Rad2");
    // 255 nines cannot be held as an integer, so they give the not-an-integer error, wrapped to
    // fit the screen.
    EXPECT_EQ(shownText(error.text),
              QStringLiteral("'") + digits + QStringLiteral("' is not a valid integer value."));
    // The value keeps its start of 100.
    EXPECT_EQ(CustomQuality, 100);
}

TEST_F(Settings, CancelEscOrTheCloseBoxChooseTheRecommendedRatioAgain)
{
    for (const Answer answer : {Answer::CancelButton, Answer::Escape, Answer::CloseBox}) {
        // Whatever was typed is dropped when the dialog is not accepted with OK.
        enterCustomRatio(QStringLiteral("77"), answer);
        EXPECT_TRUE(rad("Rad1")->isChecked());
        EXPECT_FALSE(rad("Rad2")->isChecked());
        EXPECT_EQ(CustomQuality, 100);
    }
    EXPECT_EQ(focusAfterTabFrom("Button2"), rad("Rad1"));
}

TEST_F(Settings, ClickingRad2WhileChosenOpensNoDialog)
{
    enterCustomRatio(QStringLiteral("70"));
    ASSERT_EQ(CustomQuality, 70);
    click("Rad2"); // an unexpected dialog would be recorded and fail the test
    EXPECT_TRUE(rad("Rad2")->isChecked());
    EXPECT_EQ(CustomQuality, 70);
    // Rad1 is clicked first inside the helper, so Rad2 asks again and the new value replaces 70.
    enterCustomRatio(QStringLiteral("71"));
    EXPECT_EQ(CustomQuality, 71);
}

TEST_F(Settings, ResetTurnsBothRatiosOffEmptiesFoldersAndListAndKeepsTheRest)
{
    TempDir sources;
    TempDir outputs;
    writeBmpFile(sources.file("a.bmp"), gradientPicture(5, 4));
    chooseSourceFolder(sources.path());
    chooseOutputFolder(outputs.path());
    SeenBox done;
    modals.expectBox(done);
    click("Button4");
    // After a run of one file, the bar stands at 1; it counts files.
    ASSERT_EQ(control<QProgressBar>("Pro")->value(), 1);

    enterCustomRatio(QStringLiteral("70"));
    click("Che");
    chooseSourceFolder(sources.path());
    pressOnList(Qt::LeftButton, entryCentre(0));
    form->sourceList().append("/p/b.bmp");
    pressOnList(Qt::LeftButton, entryCentre(1));
    ASSERT_EQ(SelectedIndex, 1);

    click("Button3");
    EXPECT_FALSE(rad("Rad1")->isChecked());
    EXPECT_FALSE(rad("Rad2")->isChecked());
    EXPECT_TRUE(edit("Edit1").isEmpty());
    EXPECT_TRUE(edit("Edit2").isEmpty());
    EXPECT_EQ(list()->count(), 0);
    // The reset leaves alone the custom ratio, the delete box, the progress bar and SelectedIndex.
    EXPECT_EQ(CustomQuality, 70);
    EXPECT_TRUE(control<QCheckBox>("Che")->isChecked());
    EXPECT_EQ(control<QProgressBar>("Pro")->value(), 1);
    EXPECT_EQ(SelectedIndex, 1);
    // With neither radio button checked, Tab passes over both and goes from Button2 straight to
    // the list.
    EXPECT_EQ(focusAfterTabFrom("Button2"), list()) << "neither radio button is a tab stop";

    // The user can choose again afterwards, and Rad2 opens its dialog from there.
    answerRatioDialog(QStringLiteral("9"), Answer::Ok);
    // From the reset state, where Rad2 is unchecked, a click on Rad2 opens the dialog again.
    click("Rad2");
    EXPECT_EQ(CustomQuality, 9);
}

TEST_F(Settings, RunAfterTheResetAsksForInputThenUsesCustomQuality)
{
    TempDir sources;
    TempDir outputs;
    writeBmpFile(sources.file("p.bmp"), gradientPicture(16, 12));
    enterCustomRatio(QStringLiteral("37"));
    chooseSourceFolder(sources.path());
    chooseOutputFolder(outputs.path());
    click("Button3");

    SeenBox missing;
    modals.expectBox(missing);
    click("Button4");
    // The reset emptied both folders, so the run only asks for input and converts nothing.
    EXPECT_EQ(missing.text, QString::fromUtf8(kMissingInputMessage));

    chooseSourceFolder(sources.path());
    chooseOutputFolder(outputs.path());
    // Built in memory at quality 37: the run uses CustomQuality, although the reset unchecked both
    // radio buttons.
    const std::vector<std::uint8_t> expected = bytesOf(encodeInMemory(sources.file("p.bmp"), 37).stream);
    SeenBox done;
    modals.expectBox(done);
    click("Button4");
    EXPECT_EQ(done.text, QString::fromUtf8(kCompletedMessage));
    // The file on disk must be byte for byte what the encoder gives.
    EXPECT_EQ(readBytes(outputs.file("p.jpg")), expected);
}

TEST_F(Settings, WholePathFromAnEmptyWindowToConvertedFiles)
{
    TempDir sources;
    TempDir outputs;
    writeBmpFile(sources.file("one.bmp"), gradientPicture(20, 10));
    BmpOptions paletted;
    paletted.bitsPerPixel = 8;
    // An 8-bit palette bitmap, so the run also has to read a palette format.
    writeBmpFile(sources.file("two.BMP"), palettePicture(7, 9, distinctColours(20)), paletted);

    chooseSourceFolder(sources.path());
    chooseOutputFolder(outputs.path());
    enterCustomRatio(QStringLiteral("55"));
    click("Che");
    ASSERT_EQ(list()->count(), 2);
    const auto expectedOne = bytesOf(encodeInMemory(sources.file("one.bmp"), 55).stream);
    // Both expected outputs are computed before the run, since the ticked delete box removes the
    // sources.
    const auto expectedTwo = bytesOf(encodeInMemory(sources.file("two.BMP"), 55).stream);

    SeenBox done;
    modals.expectBox(done, [&] {
        // The callback runs while the completion box is open, when the sources must still exist.
        EXPECT_TRUE(fileExists(sources.file("one.bmp"))) << "deleted only once the box is closed";
    });
    click("Button4");

    EXPECT_EQ(done.text, QString::fromUtf8(kCompletedMessage));
    EXPECT_EQ(readBytes(outputs.file("one.jpg")), expectedOne);
    // Only a lowercase .bmp ending is replaced, as in one.jpg; two.BMP keeps its name and gets
    // .jpg appended.
    EXPECT_EQ(readBytes(outputs.file("two.BMP.jpg")), expectedTwo);
    EXPECT_FALSE(fileExists(sources.file("one.bmp")));
    EXPECT_FALSE(fileExists(sources.file("two.BMP")));
    EXPECT_EQ(list()->count(), 0);
    // Two files converted, so the bar stands at 2.
    EXPECT_EQ(control<QProgressBar>("Pro")->value(), 2);
    const std::vector<RecordingShell::Launch> launched = {
        {RecordingShell::Launch::Kind::Folder, outputs.path()}};
    // The run opens the output folder in the shell, and that is the only launch.
    EXPECT_EQ(shell.launches, launched);
}
