/*
 * Supplies the program's own icon, painted from simple shapes at several sizes, and named theme
 * icons with a fallback from the current style. The painted icon is built on the first call and
 * shared afterwards.
 */
#include "front_end/app_icon.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

namespace {

QPixmap draw_icon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes below use a 64 by 64 grid: at size 16 the scale is 0.25, so the disc's 60 units
    // become 15 pixels.
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x26, 0x32, 0x38));
    p.drawEllipse(QRectF(2, 2, 60, 60));
    QPainterPath arrow;
    arrow.moveTo(26, 12);
    arrow.lineTo(38, 12);
    arrow.lineTo(38, 32);
    arrow.lineTo(48, 32);
    arrow.lineTo(32, 50);
    arrow.lineTo(16, 32);
    arrow.lineTo(26, 32);
    arrow.closeSubpath();
    p.setBrush(QColor(0x8b, 0xc3, 0x4a));
    p.drawPath(arrow);
    p.setBrush(QColor(0xff, 0xc1, 0x07));
    p.drawRect(QRectF(18, 52, 28, 4));
    return pixmap;
}

} // namespace

QIcon harvane_icon() {
    // Pixmaps need a running QGuiApplication, so the first call must come after it is created.
    static QIcon icon = [] {
        QIcon i;
        for (int size : {16, 22, 24, 32, 48, 64, 128})
            i.addPixmap(draw_icon(size));
        return i;
    }();
    return icon;
}

QIcon theme_icon(const char* name, int standard_pixmap) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    if (!icon.isNull())
        return icon;
    return QApplication::style()->standardIcon(
        static_cast<QStyle::StandardPixmap>(standard_pixmap));
}
