/*
 * Stores window geometry in the settings under a key per window name and brings it back. Restoring
 * applies Qt's saved bytes first and then corrects the result against the present screen.
 */
#include "front_end/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "front_end/options.h"

namespace {

QString placement_key(const QString& name) {
    return name + QStringLiteral("/WindowPlacement");
}

} // namespace

void restore_window_placement(QWidget* window, const QString& name) {
    std::unique_ptr<QSettings> settings = open_settings();
    QByteArray placement = settings->value(placement_key(name)).toByteArray();
    // A missing or unreadable value leaves the window at its default size.
    if (!placement.isEmpty()) {
        window->restoreGeometry(placement);
        fit_window_to_screen(window);
    }
}

QRect fitted_to_screen(const QRect& frame, const QRect& available) {
    if (available.isEmpty())
        return frame;
    // The size is cut before the position is clamped, so the upper bounds below can't fall under
    // the lower ones, which std::clamp requires. On a screen 1920 wide starting at 0, a frame 400
    // wide at x 1800 moves to 1520.
    int width = std::min(frame.width(), available.width());
    int height = std::min(frame.height(), available.height());
    int x = std::clamp(frame.x(), available.left(), available.left() + available.width() - width);
    int y = std::clamp(frame.y(), available.top(), available.top() + available.height() - height);
    return QRect(x, y, width, height);
}

void fit_window_to_screen(QWidget* window) {
    // A maximised or full-screen window takes its size from the screen, so it is left alone.
    if (window->isMaximized() || window->isFullScreen())
        return;
    QRect frame = window->frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect fitted = fitted_to_screen(frame, screen->availableGeometry());
    if (fitted == frame)
        return;
    // The frame's margins stay outside the client area.
    QSize margins = frame.size() - window->geometry().size();
    // resize() takes the client size but move() the frame's corner, hence the margins are
    // subtracted only here.
    window->resize(fitted.size() - margins);
    window->move(fitted.topLeft());
}

void save_window_placement(const QWidget* window, const QString& name) {
    std::unique_ptr<QSettings> settings = open_settings();
    settings->setValue(placement_key(name), window->saveGeometry());
}
