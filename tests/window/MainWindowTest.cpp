// The main window: its start state, its form, the boxes and the handler guard.
#include "WindowHarness.h"

#include "platform/Exceptions.h"
#include "platform/qt/BoxText.h"
#include "platform/qt/HandlerGuard.h"
#include "platform/qt/MessageBox.h"
#include "sourcelist/qt/ListBox.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"
#include "window/FormScaling.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <new>
#include <stdexcept>

namespace {

// The title every message box must carry; the box tests compare against it, and the window's own
// title is checked separately on its own string.
const QString kTitle = QStringLiteral("Kelvor_BMP批量JPEG转换");

// One row of the form table: the object name, the class name as the widget's meta-object reports
// it, the geometry in form coordinates at 96 dpi, and the caption. A null caption means the
// caption is not compared at all, while an empty string means it must be empty, as for the two
// edits at start.
struct Component {
    const char *name;
    const char *className;
    QRect geometry;
    const char *caption; // title, text, or nothing
};

// The form's table at 96 dpi, in the order of creation.
const Component kComponents[] = {
    {"RadioGroup3", "QGroupBox", {2, 135, 337, 65}, "压缩比例"},
    {"RadioGroup1", "QGroupBox", {2, 0, 337, 57}, "转换目录"},
    {"Edit1", "QLineEdit", {8, 24, 241, 21}, ""},
    {"Button1", "QPushButton", {255, 22, 75, 25}, "浏览..."},
    {"RadioGroup2", "QGroupBox", {2, 63, 337, 66}, "存储路径"},
    {"Edit2", "QLineEdit", {8, 88, 241, 21}, ""},
    {"Button2", "QPushButton", {255, 86, 75, 25}, "浏览..."},
    {"Rad1", "QRadioButton", {8, 160, 65, 17}, "推荐比例"},
    {"Rad2", "QRadioButton", {96, 160, 65, 17}, "自定义..."},
    {"RadioGroup4", "QGroupBox", {2, 200, 337, 169}, "待转换文件"},
    {"ListBox1", "ListBox", {8, 222, 321, 148}, nullptr},
    {"RadioGroup5", "QGroupBox", {2, 376, 337, 49}, "操作"},
    {"Button3", "QPushButton", {176, 392, 75, 25}, "重置"},
    {"Button4", "QPushButton", {257, 392, 75, 25}, "转换"},
    {"RadioGroup6", "QGroupBox", {2, 431, 337, 41}, "转换进度"},
    {"Pro", "QProgressBar", {8, 447, 321, 17}, nullptr},
    {"Che", "QCheckBox", {184, 160, 150, 17}, "转换完毕是否删除原文件"},
};

// Which frame holds which controls.
const std::pair<const char *, std::vector<const char *>> kFrames[] = {
    {"RadioGroup1", {"Edit1", "Button1"}},    {"RadioGroup2", {"Edit2", "Button2"}},
    {"RadioGroup3", {"Rad1", "Rad2", "Che"}}, {"RadioGroup4", {"ListBox1"}},
    {"RadioGroup5", {"Button3", "Button4"}},  {"RadioGroup6", {"Pro"}},
};

// Reads whichever caption a widget shows: a frame's title, a button's text, or an edit's text. Any
// other widget, such as the list box or the progress bar, yields an empty string, which is why
// their table rows carry no caption.
QString captionOf(QWidget *widget)
{
    // QGroupBox is not a QAbstractButton, so this test cannot be shadowed by the next one; push,
    // radio and check buttons all fall to the next test.
    if (auto *frame = qobject_cast<QGroupBox *>(widget)) return frame->title();
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) return button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) return edit->text();
    return {};
}

// The list box's lower edge lies one pixel below its frame's, as the form has it.
bool liesInside(const QRect &control, const QRect &frame, int slackBelow)
{
    // Grows the frame downward by slackBelow pixels and then asks QRect::contains, which counts
    // the edges as inside. For example, ListBox1 at y 222 with height 148 has its bottom at 369,
    // and RadioGroup4 at y 200 with height 169 has its bottom at 368, so a slack of 1 is the least
    // that passes.
    return frame.adjusted(0, 0, 0, slackBelow).contains(control);
}

} // namespace

// Adds nothing to WindowTest; each test gets the form and the control lookups from the harness.
class MainWindow : public WindowTest {};

TEST_F(MainWindow, StartsInTheStateOfAFreshStart)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("KelvorBMP批量JPEG转换"));
    EXPECT_EQ(Form1, form.get());
    // CustomQuality and SelectedIndex are globals the form reads and writes, so their start values
    // are part of the fresh state.
    EXPECT_EQ(CustomQuality, 100);
    EXPECT_EQ(SelectedIndex, 0);
    EXPECT_TRUE(form->acceptDrops());
    EXPECT_EQ(QApplication::focusWidget(), control<QLineEdit>("Edit1"));

    for (const char *edit : {"Edit1", "Edit2"}) {
        EXPECT_TRUE(control<QLineEdit>(edit)->text().isEmpty()) << edit;
        EXPECT_TRUE(control<QLineEdit>(edit)->isReadOnly()) << edit;
    }
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(list()->selectedRow(), -1);
    // A maximum of 0 means no sideways scrolling; the list gets a horizontal extent only once the
    // source button has been used.
    EXPECT_EQ(list()->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(control<QRadioButton>("Rad1")->isChecked());
    EXPECT_FALSE(control<QRadioButton>("Rad2")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("Che")->isChecked());
    auto *bar = control<QProgressBar>("Pro");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    // An icon that was never set gives a null pixmap, so a full 64 by 64 pixmap shows that the
    // window has one.
    EXPECT_EQ(form->windowIcon().pixmap(64, 64).size(), QSize(64, 64));
}

TEST_F(MainWindow, PlacesEveryComponentAsTheFormDescribes)
{
    EXPECT_EQ(form->size(), QSize(342, 480));
    // Taken once before the loop; QObject keeps children in the order they were added, so an index
    // here is a creation rank.
    const QObjectList children = form->children();
    int previous = -1;
    for (const Component &c : kComponents) {
        auto *widget = control<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        // Every control's parent is the form itself, not its frame, so all geometries are in form
        // coordinates and frames are compared with their controls directly.
        EXPECT_EQ(widget->parentWidget(), form.get()) << c.name;
        // ListBox is the project's own class and must report its own class name, not that of its
        // Qt base.
        EXPECT_STREQ(widget->metaObject()->className(), c.className) << c.name;
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        if (c.caption != nullptr) {
            EXPECT_EQ(captionOf(widget), QString::fromUtf8(c.caption)) << c.name;
        }
        // Created in the table's order, so each lies above those before it.
        const int index = static_cast<int>(children.indexOf(widget));
        // Strictly rising indices prove the table's creation order. Later siblings are painted
        // over earlier ones, so a frame created before its controls stays under them.
        EXPECT_GT(index, previous) << c.name;
        previous = index;
    }
}

TEST_F(MainWindow, LaysEachFrameUnderTheControlsInsideIt)
{
    for (const auto &[frameName, controls] : kFrames) {
        auto *frame = control<QGroupBox>(frameName);
        // Frames take no focus, which is why the Tab test never lands on one.
        EXPECT_EQ(frame->focusPolicy(), Qt::NoFocus) << frameName;
        for (const char *name : controls) {
            auto *widget = control<QWidget>(name);
            // A slack of 1 covers the list box, whose bottom lies one pixel below its frame's.
            EXPECT_TRUE(liesInside(widget->geometry(), frame->geometry(), 1)) << name << " in " << frameName;
            // What the user clicks at a control's centre is the control, not its frame.
            QWidget *hit = form->childAt(widget->geometry().center());
            EXPECT_TRUE(hit == widget || widget->isAncestorOf(hit)) << name;
        }
    }
}

TEST_F(MainWindow, TabVisitsTheControlsInOrderAndSkipsTheFramesAndTheBar)
{
    // The cycle starts at Edit1 and wraps back to it. Rad2 is missing because only the checked
    // button of the exclusive pair is a tab stop, and Pro is missing because the progress bar
    // takes no focus.
    const char *order[] = {"Button1", "Edit2",   "Button2", "Rad1", "ListBox1",
                           "Button3", "Button4", "Che",     "Edit1"};
    ASSERT_EQ(QApplication::focusWidget(), control<QWidget>("Edit1"));
    for (const char *next : order) {
        // Sending the key to the window handle lets it pass through the window's focus chain, as a
        // real key press would.
        QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
        // ASSERT rather than EXPECT, since each later step starts from the focus this one reached.
        ASSERT_EQ(QApplication::focusWidget(), control<QWidget>(next))
            << "expected " << next << ", got "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                            : "none");
    }
}

TEST_F(MainWindow, CannotBeResizedOrMaximised)
{
    // Equal minimum and maximum sizes pin the window at its form size.
    EXPECT_EQ(form->minimumSize(), QSize(342, 480));
    EXPECT_EQ(form->maximumSize(), QSize(342, 480));
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    // Qt clamps the resize to the minimum and maximum sizes, so the size stays 342 by 480.
    form->resize(600, 700);
    EXPECT_EQ(form->size(), QSize(342, 480));
}

TEST_F(MainWindow, GrowsInProportionAt120DpiWithEveryControlStillInsideItsFrame)
{
    EXPECT_DOUBLE_EQ(layoutScale(96), 1.0);
    // The scale is the dpi divided by 96: 120 / 96 = 1.25.
    EXPECT_DOUBLE_EQ(layoutScale(120), 1.25);
    scaleForm(*form, QSize(342, 480), layoutScale(120));

    // The numbers match rounding each of x, y, width and height on its own, halves up: 342 × 1.25
    // = 427.5 becomes 428, and 480 × 1.25 = 600.
    EXPECT_EQ(form->size(), QSize(428, 600));
    // From {257, 392, 75, 25}: 321.25 gives 321, 490 stays 490, 93.75 gives 94, and 31.25 gives
    // 31.
    EXPECT_EQ(control<QWidget>("Button4")->geometry(), QRect(321, 490, 94, 31));
    EXPECT_EQ(control<QWidget>("RadioGroup4")->geometry(), QRect(3, 250, 421, 211));
    // With independent rounding the bottoms can drift apart. By the same rounding, ListBox1 would
    // end at 462 against its frame's 460, hence a slack of 2 here rather than 1.
    for (const auto &[frameName, controls] : kFrames)
        for (const char *name : controls)
            EXPECT_TRUE(
                liesInside(control<QWidget>(name)->geometry(), control<QWidget>(frameName)->geometry(), 2))
                << name;
}

TEST_F(MainWindow, OffersPreviewRemoveAndEmptyInTheListMenu)
{
    auto *menu = form->findChild<QMenu *>(QStringLiteral("PopupMenu1"));
    ASSERT_NE(menu, nullptr);
    const QList<QAction *> items = menu->actions();
    // Three commands and one separator.
    ASSERT_EQ(items.size(), 4);
    // The names follow the menu's order on screen, not numeric order: N2 previews, N1 removes the
    // selection, N3 is the separator, and N4 empties the list.
    const char *names[] = {"N2", "N1", "N3", "N4"};
    const char *captions[] = {"预览", "删除选中", "", "全部清空"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i]->objectName(), QLatin1String(names[i]));
        EXPECT_EQ(items[i]->text(), QString::fromUtf8(captions[i]));
        // Only the third item, N3, is a separator; its caption is empty.
        EXPECT_EQ(items[i]->isSeparator(), i == 2);
        EXPECT_TRUE(items[i]->isEnabled());
        EXPECT_FALSE(items[i]->isCheckable());
        EXPECT_TRUE(items[i]->shortcut().isEmpty());
    }
}

TEST_F(MainWindow, ClosingEndsTheEventLoopAtOnceWithExitCodeZeroAndTouchesNoFile)
{
    TempDir dir;
    writeBmpFile(dir.file("a.bmp"), gradientPicture(3, 3));
    // The state is set up so that any conversion on close would be seen: a source is listed, an
    // output folder is set, and the delete box is ticked.
    form->sourceList().append(dir.file("a.bmp"));
    control<QLineEdit>("Edit2")->setText(QString::fromStdString(dir.path()));
    control<QCheckBox>("Che")->setChecked(true);

    // A zero-delay single shot runs only once exec has started its loop; with the form as context,
    // the call is dropped if the form is gone.
    QTimer::singleShot(0, form.get(), [this] { form->close(); });
    // exec returns 0 when the last window closes, without any further prompt or run.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(form->isVisible());
    // The source is still there and no JPEG was written, so closing neither converts nor deletes
    // anything.
    EXPECT_TRUE(fileExists(dir.file("a.bmp")));
    EXPECT_FALSE(fileExists(dir.file("a.jpg")));
}

// The boxes, shown without the window.
class Boxes : public ::testing::Test {
protected:
    // Queues the expected modal windows in order. TearDown checks that every queued answer was
    // used and that no modal came up without one.
    ModalAnswers modals;
    void TearDown() override
    {
        EXPECT_EQ(modals.pending(), 0);
        EXPECT_TRUE(modals.unexpected().isEmpty());
    }
};

TEST_F(Boxes, PlainMessageHasTheApplicationTitleNoIconAndOneOkThatEscAlsoAnswers)
{
    SeenBox seen;
    modals.expectBox(seen);
    showPlainMessage("转换完毕...列表将自动清空");
    EXPECT_EQ(seen.title, kTitle);
    EXPECT_EQ(seen.text, QStringLiteral("转换完毕...列表将自动清空"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    // The English OK, since no Qt translator is installed here; the translation tests cover the
    // other languages.
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(seen.okIsDefault);
    EXPECT_TRUE(seen.okIsEscape);

    bool closedByEsc = false;
    // A bare expectation receives the modal widget itself, which lets the test drive it with keys.
    modals.expect([&](QWidget &box) {
        EXPECT_TRUE(box.isModal());
        QTest::keyClick(&box, Qt::Key_Escape);
        // Read straight after the key: Esc closes the box only because OK is also its escape
        // button.
        closedByEsc = !box.isVisible();
    });
    showPlainMessage("x");
    EXPECT_TRUE(closedByEsc);
}

TEST_F(Boxes, GuardShowsEveryKindOfFailureInTheErrorBoxAndLetsNothingOut)
{
    struct Case {
        std::function<void()> failing;
        QString shown;
    };
    // The expected texts show the guard's rules. An Exception gets a period appended unless its
    // message is empty, in which case the text stays empty. bad_alloc gets a fixed text. A
    // std::runtime_error shows what() unchanged.
    const Case cases[] = {
        {[] { throw EStringListError(2); }, QStringLiteral("List index out of bounds (2)")},
        {[] { throw EConvertError("abc"); }, QStringLiteral("'abc' is not a valid integer value.")},
        {[] { throw Exception("文件"); }, QStringLiteral("文件.")},
        {[] { throw Exception(""); }, QString()},
        {[] { throw std::bad_alloc(); }, QStringLiteral("Out of memory.")},
        {[] { throw std::runtime_error("broken!"); }, QStringLiteral("broken!")},
    };
    for (const Case &c : cases) {
        SeenBox seen;
        modals.expectBox(seen);
        bool after = false;
        // runGuarded catches whatever the body throws and shows it in the Critical box, then
        // returns normally; an escaping exception would end the test.
        runGuarded([&] {
            c.failing();
            after = true;
        });
        // The body stops at the throw, so the statement after it never runs.
        EXPECT_FALSE(after);
        EXPECT_EQ(seen.title, kTitle);
        EXPECT_EQ(seen.icon, QMessageBox::Critical);
        EXPECT_EQ(seen.text, c.shown);
        EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
    }
}

TEST_F(Boxes, LongTextsWrapInsideABoxThatFitsTheScreen)
{
    // 255 digits with no space, so no line break is possible unless one is inserted.
    const std::string digits(255, '9');
    // A file name may be 255 bytes long, with nothing in it that allows a line break.
    const std::string words =
        "Cannot open file \"/srv/scans/" + std::string(200, 'n') + ".bmp\". No such file or directory";
    struct Case {
        std::function<void()> show;
        QString shown;
    };
    const Case cases[] = {
        {[&] { runGuarded([&] { throw EConvertError(digits); }); },
         QString::fromStdString("'" + digits + "' is not a valid integer value.")},
        {[&] { runGuarded([&] { throw Exception(words); }); }, QString::fromStdString(words + ".")},
        {[&] { showPlainMessage(std::string(120, 'x') + "转换完毕" + std::string(120, 'x')); },
         QString::fromStdString(std::string(120, 'x') + "转换完毕" + std::string(120, 'x'))},
    };
    for (const Case &c : cases) {
        SeenBox seen;
        // The extra callback runs while the box is up, when activeModalWidget is that box, and
        // checks that the box fits its text on the screen.
        modals.expectBox(seen, [] { expectBoxFitsItsText(*QApplication::activeModalWidget()); });
        c.show();
        // shownText removes the break marks that wrapping inserted, so the comparison is with the
        // plain message.
        EXPECT_EQ(shownText(seen.text), c.shown);
    }
}

TEST(BoxText, BreaksOnlyTheRunsTooWideForTheBoxAndNeverInsideACharacter)
{
    const QFontMetrics metrics(QApplication::font());
    // The width of ten digits serves as the widest run that may stand unbroken.
    const int widest = metrics.horizontalAdvance(QStringLiteral("0123456789"));
    const QChar zwsp(0x200B);
    const QString fits = QStringLiteral("List index out of bounds (2) 转换完毕...列表将自动清空");
    // A text whose runs all fit within the width passes unchanged, and so does an empty one.
    EXPECT_EQ(breakableText(fits, metrics, widest), fits);
    EXPECT_EQ(breakableText(QString(), metrics, widest), QString());

    // Thirty letters e, each followed by U+0301, the combining acute: 60 code units that make 30
    // visible characters in one unbroken run.
    const QString accented =
        QString(30, QLatin1Char('e')).replace(QLatin1String("e"), QStringLiteral("e\u0301"));
    const QString broken =
        breakableText(QStringLiteral("ab ") + accented + QStringLiteral(" cd"), metrics, widest);
    EXPECT_EQ(shownText(broken), QStringLiteral("ab ") + accented + QStringLiteral(" cd"));
    EXPECT_TRUE(broken.startsWith(QStringLiteral("ab e"))) << "a run that fits stays whole";
    EXPECT_TRUE(broken.endsWith(QStringLiteral(" cd")));
    // Thirty zero-width spaces: one after each accented letter, the last of them falling just
    // before the space.
    EXPECT_EQ(broken.count(zwsp), 30) << "one break after each accented letter and before the space";
    // No break ever comes between a letter and its combining mark, since a zero-width space is
    // never followed by U+0301.
    EXPECT_FALSE(broken.contains(QString(zwsp) + QChar(0x0301))) << "a combining mark stays with its letter";
}
