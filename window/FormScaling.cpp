// Scaling of the form's layout.
#include "window/FormScaling.h"

#include <QRect>
#include <QWidget>

#include <cmath>

namespace {

int scaled(int value, double factor)
{
    return static_cast<int>(std::lround(value * factor));
}

} // namespace

double layoutScale(double logicalDpi)
{
    return logicalDpi > 0 ? logicalDpi / 96.0 : 1.0;
}

void scaleForm(QWidget &form, QSize clientSize, double factor)
{
    for (QWidget *child : form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow()) continue;
        const QRect r = child->geometry();
        // Left and right edges are scaled, not the width, so shared edges stay shared.
        const int left = scaled(r.x(), factor);
        const int top = scaled(r.y(), factor);
        child->setGeometry(left, top, scaled(r.x() + r.width(), factor) - left,
                           scaled(r.y() + r.height(), factor) - top);
    }
    form.setFixedSize(scaled(clientSize.width(), factor), scaled(clientSize.height(), factor));
}
