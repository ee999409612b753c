#include "front_end/window_placement.h"

#include <QSettings>
#include <QWidget>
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
    if (!placement.isEmpty())
        window->restoreGeometry(placement);
}

void save_window_placement(const QWidget* window, const QString& name) {
    std::unique_ptr<QSettings> settings = open_settings();
    settings->setValue(placement_key(name), window->saveGeometry());
}
