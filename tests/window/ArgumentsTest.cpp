// The window's command line: its own options, Qt's, and the paths, split before QApplication sees them;
// and --help and --version of the program itself, which need no display.
#include "window/Arguments.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

// One row of the table below. The two lists marked "after the program's name" leave it out; the
// test puts "kelvor" in front of the arguments and of the expected Qt list.
struct SplitCase {
    const char *name;
    Strings arguments; // after the program's name
    WindowArguments::Action action;
    Strings qt; // after the program's name
    Strings paths;
};

// The rows pin the split's rules. Options are read only up to the first path, so everything after
// "a.bmp" is a path. "-platform" and "--style" take the next word as their value, but "-reverse"
// takes none. Only the first "--" is dropped, and it ends the options. A lone "-" is a path.
// --help or -h before the paths gives Help and drops the paths. An unknown option goes to Qt.
// "-platform" with no value left still goes to Qt alone.
const SplitCase kSplits[] = {
    {"NoArguments", {}, WindowArguments::Action::Open, {}, {}},
    {"PathsOnly", {"a.bmp", "/scans"}, WindowArguments::Action::Open, {}, {"a.bmp", "/scans"}},
    {"AnOptionAfterAPathIsAPath",
     {"a.bmp", "-style=b.bmp", "-platform", "x"},
     WindowArguments::Action::Open,
     {},
     {"a.bmp", "-style=b.bmp", "-platform", "x"}},
    {"QtOptionsBeforeThePaths",
     {"-style=fusion", "-reverse", "a.bmp"},
     WindowArguments::Action::Open,
     {"-style=fusion", "-reverse"},
     {"a.bmp"}},
    {"AQtOptionTakesItsValue",
     {"-platform", "offscreen", "--style", "fusion", "a.bmp"},
     WindowArguments::Action::Open,
     {"-platform", "offscreen", "--style", "fusion"},
     {"a.bmp"}},
    {"AFlagTakesNoValue", {"-reverse", "a.bmp"}, WindowArguments::Action::Open, {"-reverse"}, {"a.bmp"}},
    {"DoubleDashEndsTheOptions",
     {"-reverse", "--", "-style=b.bmp", "--", "--help"},
     WindowArguments::Action::Open,
     {"-reverse"},
     {"-style=b.bmp", "--", "--help"}},
    {"ADashAloneIsAPath", {"-", "-reverse"}, WindowArguments::Action::Open, {}, {"-", "-reverse"}},
    {"Help", {"-reverse", "--help", "a.bmp"}, WindowArguments::Action::Help, {"-reverse"}, {}},
    {"ShortHelp", {"-h"}, WindowArguments::Action::Help, {}, {}},
    {"Version", {"--version"}, WindowArguments::Action::Version, {}, {}},
    {"HelpAfterAPathIsAPath", {"a.bmp", "--help"}, WindowArguments::Action::Open, {}, {"a.bmp", "--help"}},
    {"AnUnknownOptionGoesToQt", {"-bogus", "a.bmp"}, WindowArguments::Action::Open, {"-bogus"}, {"a.bmp"}},
    {"AValueMissingAtTheEnd", {"-platform"}, WindowArguments::Action::Open, {"-platform"}, {}},
};

class SplitArguments : public ::testing::TestWithParam<SplitCase> {};

} // namespace

TEST_P(SplitArguments, HandsQtOnlyTheOptionsBeforeThePaths)
{
    const SplitCase &c = GetParam();
    Strings arguments{"kelvor"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const WindowArguments split = splitArguments(arguments);
    EXPECT_EQ(split.action, c.action);
    // The program's name stays first in Qt's list, so the expected list gets it too. The paths
    // never contain it.
    Strings qt{"kelvor"};
    qt.insert(qt.end(), c.qt.begin(), c.qt.end());
    EXPECT_EQ(split.qt, qt);
    EXPECT_EQ(split.paths, c.paths);
}

// Each case's name becomes its test's suffix
// (Cases/SplitArguments.HandsQtOnlyTheOptionsBeforeThePaths/Help), so names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, SplitArguments, ::testing::ValuesIn(kSplits),
                         [](const auto &split) { return std::string(split.param.name); });

namespace {

struct Finished {
    int status;
    QString out;
    QString err;
};

// The program itself, with no display to reach: no DISPLAY, no WAYLAND_DISPLAY, no platform named.
Finished runWithoutDisplay(const QStringList &arguments)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With all three removed Qt has no display to reach, so the test fails if --help or --version
    // needs a display.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KELVOR_BINARY_DIR "/kelvor"), arguments);
    // This is EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a
    // value. A timeout marks the test failed and still returns what was read.
    EXPECT_TRUE(program.waitForFinished(30000));
    // A crash or kill gives -1, which no normal exit status can be mistaken for.
    const int status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    return {status, QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

} // namespace

TEST(WindowCommandLine, HelpAndVersionPrintAndSucceedWithoutADisplay)
{
    const Finished help = runWithoutDisplay({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0) << help.err.toStdString();
    EXPECT_EQ(help.out.toStdString(), windowHelpText());
    // -h must print exactly the same text as --help.
    EXPECT_EQ(runWithoutDisplay({QStringLiteral("-h")}).out, help.out);

    const Finished version = runWithoutDisplay({QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0) << version.err.toStdString();
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("kelvor "))) << version.out.toStdString();
    // The version goes to standard output only.
    EXPECT_TRUE(version.err.isEmpty()) << version.err.toStdString();
}

TEST(WindowCommandLine, AnOptionQtDoesNotKnowIsRefusedWithStatusTwo)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Here the offscreen platform is named, so the program can start without a display. The
    // refusal of -bogus, not a missing display, must be what ends it.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KELVOR_BINARY_DIR "/kelvor"),
                  {QStringLiteral("-bogus"), QStringLiteral("a.bmp")});
    // ASSERT is used because this test returns nothing. A run that does not finish in 30 s stops
    // the test before exitCode is read.
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(program.readAllStandardError())
                    .contains(QStringLiteral("kelvor: unrecognized option '-bogus'")));
}
