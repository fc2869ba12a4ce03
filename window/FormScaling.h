// The form's layout is given for 96 pixels per inch; on another density every rectangle grows in proportion.
#pragma once

#include <QSize>

class QWidget;

// The factor for a screen of `logicalDpi` pixels per inch: exactly 1 at 96.
double layoutScale(double logicalDpi);

// Scales the client size and every child control's rectangle by `factor`, edges rounded on their own so a
// control that lies inside its frame at 96 dpi still does, and fixes the client size.
void scaleForm(QWidget &form, QSize clientSize, double factor);
