// "转换" on the window's controls: the missing input, the run, the bar at every step and from run to run,
// and a failing file, with one job and with four.
#include "WindowHarness.h"

#include "sourcelist/qt/ListBox.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"
#include "window/WindowRun.h"

#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>

#include <string>
#include <vector>

namespace {

const QString kTitle = QStringLiteral("Kelvor_BMP批量JPEG转换");

} // namespace

// "转换" on the window's controls, with one job and with four: the same files, boxes and bar either way.
class ConvertButton : public WindowTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        form->setJobs(GetParam());
    }
    void listSources(const std::vector<std::string> &names)
    {
        for (const std::string &name : names) {
            const std::string path = sources.file(name);
            form->sourceList().append(path);
        }
    }
    void writeSource(const std::string &name) { writeBmpFile(sources.file(name), gradientPicture(9, 7)); }
    void setOutputFolder() { control<QLineEdit>("Edit2")->setText(QString::fromStdString(outputs.path())); }
    QProgressBar *bar() const { return control<QProgressBar>("Pro"); }

    TempDir sources;
    TempDir outputs;
};

TEST_P(ConvertButton, AsksForTheMissingInputAndLeavesTheBarAlone)
{
    struct Case {
        bool withEntries;
        bool withOutputFolder;
    };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
        form->sourceList().clear();
        control<QLineEdit>("Edit2")->clear();
        if (c.withEntries) {
            writeSource("a.bmp");
            listSources({"a.bmp"});
        }
        if (c.withOutputFolder) setOutputFolder();
        SeenBox seen;
        modals.expectBox(seen);
        click("Button4");
        EXPECT_EQ(seen.title, kTitle);
        EXPECT_EQ(seen.text, QString::fromUtf8(kMissingInputMessage));
        EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
        EXPECT_EQ(bar()->maximum(), 100);
        EXPECT_EQ(bar()->value(), 0);
        EXPECT_EQ(list()->count(), c.withEntries ? 1 : 0);
    }
    EXPECT_TRUE(shell.launches.empty());
}

TEST_P(ConvertButton, ConvertsThreeFilesThenReportsEmptiesTheListAndOpensTheFolder)
{
    for (const char *name : {"a.bmp", "b.bmp", "c.bmp"})
        writeSource(name);
    listSources({"a.bmp", "b.bmp", "c.bmp"});
    setOutputFolder();

    SeenBox seen;
    modals.expectBox(seen, [&] {
        // The completion box is up: every file is written, the bar full, the list still whole.
        EXPECT_EQ(list()->count(), 3);
        EXPECT_EQ(bar()->maximum(), 3);
        EXPECT_EQ(bar()->value(), 3);
        for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
            EXPECT_TRUE(fileExists(outputs.file(name))) << name;
        EXPECT_TRUE(shell.launches.empty());
    });
    click("Button4");

    EXPECT_EQ(seen.text, QString::fromUtf8(kCompletedMessage));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(list()->count(), 0);
    const std::vector<RecordingShell::Launch> expected = {
        {RecordingShell::Launch::Kind::Folder, outputs.path()}};
    EXPECT_EQ(shell.launches, expected);
    for (const char *name : {"a.bmp", "b.bmp", "c.bmp"})
        EXPECT_TRUE(fileExists(sources.file(name))) << "Che is not ticked";
}

TEST_P(ConvertButton, PaintsTheBarAtEveryStepWhileTheRunHoldsTheWindow)
{
    // The run holds the UI thread, so only a paint made at once shows a step.
    class PaintedValues final : public QObject {
    public:
        explicit PaintedValues(QProgressBar &bar) : m_bar(bar) { bar.installEventFilter(this); }
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && (values.empty() || values.back() != m_bar.value()))
                values.push_back(m_bar.value());
            return false;
        }
        std::vector<int> values;

    private:
        QProgressBar &m_bar;
    };
    for (const char *name : {"a.bmp", "b.bmp", "c.bmp"})
        writeSource(name);
    listSources({"a.bmp", "b.bmp", "c.bmp"});
    setOutputFolder();
    PaintedValues painted(*bar());
    std::vector<int> beforeTheBox;
    SeenBox seen;
    modals.expectBox(seen, [&] { beforeTheBox = painted.values; });
    click("Button4");

    EXPECT_EQ(beforeTheBox, (std::vector<int>{0, 1, 2, 3}));
}

TEST_P(ConvertButton, StopsAtAMissingSecondFileWithTheErrorBoxAndKeepsWorking)
{
    writeSource("a.bmp");
    writeSource("c.bmp");
    listSources({"a.bmp", "missing.bmp", "c.bmp"});
    setOutputFolder();

    SeenBox error;
    modals.expectBox(error);
    click("Button4");

    EXPECT_EQ(error.title, kTitle);
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_EQ(error.text, QString::fromStdString("Cannot open file \"" + sources.file("missing.bmp") +
                                                 "\". No such file or directory."));
    EXPECT_EQ(error.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(list()->count(), 3);
    EXPECT_TRUE(fileExists(outputs.file("a.jpg")));
    EXPECT_FALSE(fileExists(outputs.file("c.jpg")));
    EXPECT_EQ(bar()->maximum(), 3);
    EXPECT_EQ(bar()->value(), 1);
    EXPECT_TRUE(shell.launches.empty());

    // The window goes on: once the file is there, the next run starts again with the first entry.
    writeSource("missing.bmp");
    SeenBox done;
    modals.expectBox(done);
    click("Button4");
    EXPECT_EQ(done.text, QString::fromUtf8(kCompletedMessage));
    EXPECT_TRUE(fileExists(outputs.file("c.jpg")));
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(bar()->value(), 3);
}

TEST_P(ConvertButton, CarriesTheBarsPositionFromRunToRun)
{
    for (const char *name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"})
        writeSource(name);
    setOutputFolder();
    struct Run {
        std::vector<std::string> entries;
        bool completes;
        int max;
        int position;
    };
    const Run runs[] = {
        {{"a.bmp", "b.bmp", "c.bmp"}, true, 3, 3},
        // Max 2 brings the position down to 2: the bar is full from the start.
        {{"a.bmp", "b.bmp"}, true, 2, 2},
        // From 2 of 5, one step for a.bmp, and none for the file that cannot be loaded.
        {{"a.bmp", "gone.bmp", "c.bmp", "d.bmp", "e.bmp"}, false, 5, 3},
        // A run after a failed one starts where it left the bar.
        {{"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"}, true, 5, 5},
    };
    for (const Run &run : runs) {
        form->sourceList().clear();
        listSources(run.entries);
        SeenBox seen;
        modals.expectBox(seen);
        click("Button4");
        EXPECT_EQ(seen.icon, run.completes ? QMessageBox::NoIcon : QMessageBox::Critical);
        EXPECT_EQ(bar()->maximum(), run.max);
        EXPECT_EQ(bar()->value(), run.position);
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, ConvertButton, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int> &jobs) {
                             return std::to_string(jobs.param) + (jobs.param == 1 ? "Job" : "Jobs");
                         });
