// The main window: its form, the wiring of its events, FormCreate and the handlers of the window's settings.
#include "ui_Unit1.h" // before the globals, whose name Form1 the generated code uses for the form

#include "window/Unit1.h"

#include "platform/Shell.h"
#include "platform/StrToInt.h"
#include "platform/qt/FolderDialog.h"
#include "platform/qt/HandlerGuard.h"
#include "platform/qt/LocalFileUrl.h"
#include "platform/qt/MessageBox.h"
#include "sourcelist/DropRule.h"
#include "sourcelist/FindBmpFiles.h"
#include "window/FormScaling.h"
#include "window/StartPaths.h"
#include "window/WindowRun.h"

#include <algorithm>
#include <exception>
#include <thread>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScreen>

TForm1 *Form1 = nullptr;
std::int32_t CustomQuality = 0;
std::int32_t SelectedIndex = 0;

static void initWindowResources()
{
    // The icon lives in this static library; without this the linker may drop it.
    Q_INIT_RESOURCE(window);
}

namespace {

constexpr QSize kClientSize(342, 480);
constexpr int kListHorizontalExtent = 1000;

std::string pathBytes(const QString &text)
{
    return QFile::encodeName(text).toStdString();
}

} // namespace

TForm1::TForm1(Shell &shell, QWidget *parent) : TForm1(shell, {}, parent) {}

TForm1::TForm1(Shell &shell, const std::vector<std::string> &startPaths, QWidget *parent)
    : QWidget(parent), m_ui([this] {
          auto ui = std::make_unique<Ui::TForm1>();
          ui->setupUi(this);
          return ui;
      }()),
      m_shell(shell), m_sourceList(*m_ui->ListBox1),
      // Every processor: the run writes exactly what one job writes, in the same order.
      m_jobs(std::max(1, static_cast<int>(std::thread::hardware_concurrency())))
{
    Form1 = this;
    initWindowResources();

    // A fixed single border: minimise and close, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/window/kelvor.png")));
    drawFramesWithInlineCaptions();
    const QScreen *display = screen();
    scaleForm(*this, kClientSize, layoutScale(display ? display->logicalDotsPerInchY() : 96.0));
    centreOnDesktop();

    buildPopupMenu();
    updateRadioTabStops();
    wireEvents();
    m_ui->Edit1->setFocus(Qt::OtherFocusReason);

    FormCreate();
    // A failing append is shown as a drop's would be; the window opens all the same.
    if (!startPaths.empty()) runGuarded([&] { listStartPaths(startPaths, m_sourceList); });
}

TForm1::~TForm1()
{
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::drawFramesWithInlineCaptions()
{
    // Qt's own style puts a group box's title above its frame, pushing the line under the controls that
    // the layout places at the frame's top; the caption is drawn on the line instead. Set on the frames
    // alone, so no other control changes its look or its metrics.
    static const QString kFrameStyle = QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 3px; margin-top: 7px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px;"
        " padding: 0 2px; }");
    for (QGroupBox *frame : findChildren<QGroupBox *>())
        frame->setStyleSheet(kFrameStyle);
}

void TForm1::buildPopupMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N2 = PopupMenu1->addAction(QStringLiteral("预览"));
    N2->setObjectName(QStringLiteral("N2"));
    N1 = PopupMenu1->addAction(QStringLiteral("删除选中"));
    N1->setObjectName(QStringLiteral("N1"));
    N3 = PopupMenu1->addSeparator();
    N3->setObjectName(QStringLiteral("N3"));
    N4 = PopupMenu1->addAction(QStringLiteral("全部清空"));
    N4->setObjectName(QStringLiteral("N4"));
}

void TForm1::wireEvents()
{
    const auto guarded = [this](void (TForm1::*handler)()) {
        return [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); };
    };
    connect(m_ui->Button1, &QPushButton::clicked, this, guarded(&TForm1::Button1Click));
    connect(m_ui->Button2, &QPushButton::clicked, this, guarded(&TForm1::Button2Click));
    connect(m_ui->Button3, &QPushButton::clicked, this, guarded(&TForm1::Button3Click));
    connect(m_ui->Button4, &QPushButton::clicked, this, guarded(&TForm1::Button4Click));

    connect(m_ui->Rad1, &QRadioButton::toggled, this, [this] { updateRadioTabStops(); });
    connect(m_ui->Rad2, &QRadioButton::toggled, this, [this] { updateRadioTabStops(); });
    // Qt hands the Tab key to a radio button that takes the focus unchosen (after Cancel in the custom
    // dialog the focus goes back to Rad2); the rule is applied again once it has done so.
    m_ui->Rad1->installEventFilter(this);
    m_ui->Rad2->installEventFilter(this);
    // Rad2Click runs when Rad2 is turned on. The program itself only ever turns Rad2 off, so each turn on
    // is the user's: a click, the space bar or an arrow key. A click on Rad2 while chosen turns nothing on.
    const auto rad2Click = guarded(&TForm1::Rad2Click);
    connect(m_ui->Rad2, &QRadioButton::toggled, this, [rad2Click](bool on) {
        if (on) rad2Click();
    });

    connect(m_ui->ListBox1, &ListBox::selectionReported, this, guarded(&TForm1::ListBox1Click));
    connect(m_ui->ListBox1, &ListBox::mousePressed, this, [this](Qt::MouseButton button, const QPoint &pos) {
        runGuarded([&] { ListBox1MouseDown(button, pos); });
    });
    connect(m_ui->ListBox1, &ListBox::menuRequested, PopupMenu1,
            [this](const QPoint &globalPos) { PopupMenu1->popup(globalPos); });

    connect(N2, &QAction::triggered, this, guarded(&TForm1::N2Click));
    connect(N1, &QAction::triggered, this, guarded(&TForm1::N1Click));
    connect(N4, &QAction::triggered, this, guarded(&TForm1::N4Click));
}

// Of the two radio buttons only the chosen one is reached by Tab; after the reset neither is.
void TForm1::updateRadioTabStops()
{
    for (QRadioButton *button : {m_ui->Rad1, m_ui->Rad2})
        button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

// Centred on the rectangle that spans every screen, and never above or left of it.
void TForm1::centreOnDesktop()
{
    const QScreen *display = screen();
    if (!display) return;
    const QRect desktop = display->virtualGeometry();
    const int x = desktop.x() + std::max(0, (desktop.width() - width()) / 2);
    const int y = desktop.y() + std::max(0, (desktop.height() - height()) / 2);
    move(x, y);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        QMetaObject::invokeMethod(this, &TForm1::updateRadioTabStops, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void TForm1::FormCreate()
{
    CustomQuality = 100;
    setAcceptDrops(true);
}

// Source folder: the chosen folder into Edit1, the extent set whatever was chosen, then the scan.
void TForm1::Button1Click()
{
    const QString chosen = chooseFolder(this);
    if (!chosen.isEmpty()) m_ui->Edit1->setText(chosen);
    m_ui->ListBox1->setHorizontalExtent(kListHorizontalExtent);
    if (!chosen.isEmpty()) FindBmpFiles(pathBytes(m_ui->Edit1->text()) + "/", m_sourceList);
}

void TForm1::Button2Click()
{
    const QString chosen = chooseFolder(this);
    if (!chosen.isEmpty()) m_ui->Edit2->setText(chosen);
}

void TForm1::Rad2Click()
{
    QInputDialog dialog(this);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(QStringLiteral("请压缩比例..."));
    dialog.setLabelText(QStringLiteral("格式(整数)如:50 100"));
    dialog.setTextValue(QString());
    if (auto *line = dialog.findChild<QLineEdit *>()) line->setMaxLength(255);
    if (dialog.exec() != QDialog::Accepted) {
        m_ui->Rad1->setChecked(true);
        return;
    }
    CustomQuality = StrToInt(dialog.textValue().toStdString());
}

// Reset: an exclusive pair cannot have both off, so exclusivity is lifted around it.
void TForm1::Button3Click()
{
    m_ui->Rad1->setAutoExclusive(false);
    m_ui->Rad2->setAutoExclusive(false);
    m_ui->Rad2->setChecked(false);
    m_ui->Rad1->setChecked(false);
    m_ui->Rad1->setAutoExclusive(true);
    m_ui->Rad2->setAutoExclusive(true);
    m_ui->Edit1->clear();
    m_ui->Edit2->clear();
    m_sourceList.clear();
}

void TForm1::Button4Click()
{
    WindowRunObserver observer(*this);
    const RunSummary summary = runConversion(requestFromControls(*this), observer);
    switch (summary.end) {
    case RunSummary::End::MissingInput:
        showPlainMessage(kMissingInputMessage);
        return;
    case RunSummary::End::Failed:
        // The handler guard shows the failure in its error box; the list stays whole.
        std::rethrow_exception(summary.failure);
    case RunSummary::End::Completed:
        m_sourceList.clear();
        m_shell.openFolder(outputFolder());
        return;
    case RunSummary::End::Interrupted:
        return; // the window asks for no stop
    }
}

void TForm1::ListBox1Click()
{
    SelectedIndex = m_sourceList.selectedIndex();
}

// A right press selects the entry under the pointer before the menu opens, as a left press would.
void TForm1::ListBox1MouseDown(Qt::MouseButton button, const QPoint &pos)
{
    if (button != Qt::RightButton) return;
    m_ui->ListBox1->selectEntryAt(pos);
}

void TForm1::N2Click()
{
    if (m_sourceList.isEmpty()) return;
    m_shell.openFile(m_sourceList.at(SelectedIndex));
}

void TForm1::N1Click()
{
    m_sourceList.removeSelected();
}

void TForm1::N4Click()
{
    m_sourceList.clear();
}

void TForm1::WMDropFiles(const QMimeData &drop)
{
    for (const QUrl &url : drop.urls()) {
        const std::optional<std::string> path = localFilePath(url);
        if (path && isDroppedBitmap(*path)) m_sourceList.append(*path);
    }
}

// The window only lists the dropped paths, so every drop it takes is answered as a copy, whatever the source
// proposes: a source told "moved" may delete its file. A source that cannot copy is refused.
static bool acceptAsCopy(QDropEvent &event)
{
    const QMimeData *drop = event.mimeData();
    if (drop == nullptr || !drop->hasUrls() || !event.possibleActions().testFlag(Qt::CopyAction)) {
        event.ignore();
        return false;
    }
    event.setDropAction(Qt::CopyAction);
    event.accept();
    return true;
}

void TForm1::dragEnterEvent(QDragEnterEvent *event)
{
    acceptAsCopy(*event);
}

void TForm1::dragMoveEvent(QDragMoveEvent *event)
{
    acceptAsCopy(*event);
}

void TForm1::dropEvent(QDropEvent *event)
{
    if (acceptAsCopy(*event)) runGuarded([&] { WMDropFiles(*event->mimeData()); });
}

std::string TForm1::outputFolder() const
{
    return pathBytes(m_ui->Edit2->text());
}

bool TForm1::recommendedChosen() const
{
    return m_ui->Rad1->isChecked();
}

bool TForm1::deleteSourcesTicked() const
{
    return m_ui->Che->isChecked();
}

void TForm1::setProgressMax(int max)
{
    m_progress.setMax(max);
    showProgress();
}

void TForm1::advanceProgress()
{
    m_progress.setPosition(m_progress.position() + 1);
    showProgress();
}

// The run holds the UI thread, so the bar is painted at once rather than from the event loop.
void TForm1::showProgress()
{
    QProgressBar *bar = m_ui->Pro;
    if (m_progress.max() == m_progress.min()) {
        // QProgressBar shows a busy animation for an empty range; an empty range shows an empty bar here.
        bar->setRange(0, 1);
        bar->setValue(0);
    } else {
        bar->setRange(m_progress.min(), m_progress.max());
        bar->setValue(m_progress.position());
    }
    bar->repaint();
}
