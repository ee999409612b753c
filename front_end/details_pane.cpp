/*
 * Holds the detail tabs and passes each refresh on to them. The constructor adds the tabs in t_tab
 * order, because an enumerator doubles as tab index and index into tabs_. A tab change is stored
 * and triggers a refresh at once, so the new tab is filled without waiting for the next tick.
 */
#include "front_end/details_pane.h"

#include <QSettings>

#include "front_end/details_alerts.h"
#include "front_end/details_files.h"
#include "front_end/details_general.h"
#include "front_end/details_speed.h"
#include "front_end/details_trackers.h"
#include "front_end/options.h"

namespace {

const char* const tab_key = "Window/details_tab";

} // namespace

Cdetails_pane::Cdetails_pane(Cengine_face& engine, const Ctorrent_rows& rows, QWidget* peers_view,
                             QWidget* parent)
    : QTabWidget(parent), engine_(engine), rows_(rows) {
    setObjectName(QStringLiteral("details_pane"));
    tabs_[general] = new Cdetails_general(this);
    tabs_[trackers] = new Cdetails_trackers(this);
    tabs_[files] = new Cdetails_files(this);
    tabs_[speed] = new Cdetails_speed(this);
    tabs_[alerts] = new Cdetails_alerts(this);
    addTab(tabs_[general], tr("General"));
    addTab(tabs_[trackers], tr("Trackers"));
    addTab(peers_view, tr("Peers"));
    addTab(tabs_[files], tr("Files"));
    addTab(tabs_[speed], tr("Speed"));
    addTab(tabs_[alerts], tr("Alerts"));
    // The peers slot is null, since that view is not a Cdetails_tab.
    for (int t = 0; t < tab_count; t++)
        if (tabs_[t])
            tabs_[t]->setObjectName(QStringLiteral("details_tab_%1").arg(t));

    std::unique_ptr<QSettings> settings = open_settings();
    int last = settings->value(QLatin1String(tab_key), int(peers)).toInt();
    // A stored number outside the enum falls back to Peers. The signal is connected only
    // afterwards, so restoring neither writes the setting nor refreshes.
    setCurrentIndex(last >= 0 && last < tab_count ? last : int(peers));
    connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        open_settings()->setValue(QLatin1String(tab_key), index);
        refresh();
    });
}

void Cdetails_pane::refresh() {
    // While the pane is hidden no tab counts as shown.
    bool on_view = isVisible();
    for (int t = 0; t < tab_count; t++)
        if (tabs_[t])
            tabs_[t]->update_tab(engine_, rows_, on_view && t == currentIndex());
}

void Cdetails_pane::show_tab(t_tab tab) {
    setCurrentIndex(tab);
}
