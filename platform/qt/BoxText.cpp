// The boxes' text and its wrapping.
#include "platform/qt/BoxText.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

constexpr QChar kZeroWidthSpace(0x200B); // a line break opportunity that shows nothing

// The widest run that Qt's box shows whole on any screen. The box widens to its widest run, up to the
// screen's width less 480 px and no more than 1000 px (the whole width on a screen up to 1024 px); a third
// of the screen, no more than 500 px, keeps within that with the icon and the margins beside it.
int widestRun(const QMessageBox &box)
{
    const QScreen *screen = box.screen();
    const int available = screen ? screen->availableGeometry().width() : 1024;
    return std::max(1, std::min(available / 3, 500));
}

} // namespace

QString breakableText(const QString &text, const QFontMetrics &metrics, int widest)
{
    QString result;
    result.reserve(text.size());
    QTextBoundaryFinder lineBreaks(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    for (qsizetype end = lineBreaks.toNextBoundary(); end != -1; end = lineBreaks.toNextBoundary()) {
        const QString run = text.mid(start, end - start);
        start = end;
        if (metrics.horizontalAdvance(run) <= widest) {
            result += run;
            continue;
        }
        // Between whole characters only: a combining mark or a surrogate pair is never split.
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, run);
        qsizetype from = 0;
        for (qsizetype to = characters.toNextBoundary(); to != -1; to = characters.toNextBoundary()) {
            if (from > 0) result += kZeroWidthSpace;
            result += run.mid(from, to - from);
            from = to;
        }
    }
    return result;
}

void setBoxText(QMessageBox &box, const QString &text)
{
    box.setText(breakableText(text, QFontMetrics(box.font()), widestRun(box)));
}
