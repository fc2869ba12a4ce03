// The main window TForm1: every control of the program, the wiring of their events, and the window's state.
#pragma once

#include "platform/Progress.h"
#include "sourcelist/qt/ListBoxSourceList.h"

#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QMimeData;
class Shell;

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Creates every component of the form, scaled to the screen's density, then runs FormCreate. Launches
    // go through `shell`, which outlives the window.
    explicit TForm1(Shell &shell, QWidget *parent = nullptr);
    // The same, then lists the bitmaps among `startPaths` (the program's arguments, as the file system's
    // bytes) by listStartPaths; no paths, no difference.
    TForm1(Shell &shell, const std::vector<std::string> &startPaths, QWidget *parent = nullptr);
    ~TForm1() override;

    SourceList &sourceList() { return m_sourceList; }
    const SourceList &sourceList() const { return m_sourceList; }

    // The handlers. Each runs inside the handler guard when an event calls it.
    void Button3Click();
    void Button1Click();
    void Button2Click();
    void N4Click();
    void Button4Click();
    void Rad2Click();
    void ListBox1Click();
    void N1Click();
    void N2Click();
    void ListBox1MouseDown(Qt::MouseButton button, const QPoint &pos);
    void FormCreate();
    void WMDropFiles(const QMimeData &drop);

    // What the run reads of the controls.
    std::string outputFolder() const;   // Edit2, as the file system's bytes
    bool recommendedChosen() const;     // Rad1
    bool deleteSourcesTicked() const;   // Che
    int jobs() const { return m_jobs; } // files the run encodes at once
    void setJobs(int jobs) { m_jobs = jobs; }

    // Pro, kept by the rule of ProgressState and painted at once: the run holds the UI thread.
    void setProgressMax(int max);
    void advanceProgress();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void drawFramesWithInlineCaptions();
    void buildPopupMenu();
    void wireEvents();
    void updateRadioTabStops();
    void showProgress();
    void centreOnDesktop();

    std::unique_ptr<Ui::TForm1> m_ui;
    Shell &m_shell;
    ListBoxSourceList m_sourceList;
    ProgressState m_progress;
    int m_jobs;

    QMenu *PopupMenu1 = nullptr;
    QAction *N1 = nullptr;
    QAction *N2 = nullptr;
    QAction *N3 = nullptr;
    QAction *N4 = nullptr;
};

// The globals of the unit.
extern TForm1 *Form1;              // the one window, set when it is created
extern std::int32_t CustomQuality; // the custom compression ratio; 100 from FormCreate on
extern std::int32_t SelectedIndex; // the list index of the user's last selection; 0 at start
