// The text of both boxes: the box is sized to it, and what does not fit the screen wraps.
#pragma once

#include <QString>

class QFontMetrics;
class QMessageBox;

// Sets `text` as the box's text. QMessageBox grows with its text up to a limit and then wraps at word
// boundaries only, so a longer run without a break (255 digits, a path without spaces) would run off its
// edge; such a run gets breaks between its characters and wraps like any other line.
void setBoxText(QMessageBox &box, const QString &text);

// `text` with a zero-width space between the characters of every run that is wider than `widest` pixels
// and offers no line break of its own. Nothing changes where every run fits.
QString breakableText(const QString &text, const QFontMetrics &metrics, int widest);
