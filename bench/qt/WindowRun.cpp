// kelvor-window-run JOBS OUTPUT_FOLDER SOURCE...: the window's "转换" over the sources with JOBS files
// encoded at once, offscreen, its completion box closed at once; for bench/window-run.sh.
#include "platform/Shell.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class NoShell final : public Shell {
public:
    void openFolder(const std::string &) override {}
    void openFile(const std::string &) override {}
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s JOBS OUTPUT_FOLDER SOURCE...\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    NoShell shell;
    TForm1 form(shell);
    form.setJobs(std::atoi(argv[1]));
    form.findChild<QLineEdit *>(QStringLiteral("Edit2"))->setText(QString::fromLocal8Bit(argv[2]));
    for (int i = 3; i < argc; ++i)
        form.sourceList().append(argv[i]);
    form.show();
    // The completion box, and any error box, closed as soon as it is up.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget *box = QApplication::activeModalWidget()) box->close();
    });
    closer.start(1);
    form.Button4Click();
    return form.sourceList().isEmpty() ? 0 : 1;
}
