/*
 * Records the transfer rates at each refresh and draws them as a graph for all torrents or the
 * selected one. update_tab stamps the moment and calls sample, which stores into history_ first
 * and redraws only when the tab is on view. show_samples works from the stored history, hash and
 * time alone, so a change in the combo box can redraw between refreshes.
 */
#include "front_end/details_speed.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>
#include <chrono>

#include "front_end/options.h"
#include "front_end/speed_graph.h"
#include "front_end/torrent_rows.h"

namespace {

const char* const choice_key = "Window/speed_graph_selected";

// The time axis runs on a steady clock: a late tick draws where it fell.
int64_t steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

Cdetails_speed::Cdetails_speed(QWidget* parent) : Cdetails_tab(parent) {
    choice_ = new QComboBox(this);
    choice_->setObjectName(QStringLiteral("speed_torrents"));
    choice_->addItem(tr("All torrents"));
    choice_->addItem(tr("Selected torrent"));
    // Restored before the signal is connected, so this neither writes the setting back nor draws.
    choice_->setCurrentIndex(open_settings()->value(QLatin1String(choice_key), false).toBool() ? 1
                                                                                               : 0);
    auto* label = new QLabel(tr("Rates of:"), this);
    label->setBuddy(choice_);
    graph_ = new Cspeed_graph(this);

    auto* bar = new QHBoxLayout;
    bar->addWidget(label);
    bar->addWidget(choice_);
    bar->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(bar);
    layout->addWidget(graph_, 1);

    connect(choice_, &QComboBox::currentIndexChanged, this, [this] {
        // The setting is true for "Selected torrent", the reverse of all_torrents().
        open_settings()->setValue(QLatin1String(choice_key), !all_torrents());
        show_samples();
    });
}

bool Cdetails_speed::all_torrents() const {
    return choice_->currentIndex() == 0;
}

void Cdetails_speed::update_tab(Cengine_face& /*engine*/, const Ctorrent_rows& rows, bool shown) {
    sample(rows, steady_ms(), shown);
}

void Cdetails_speed::sample(const Ctorrent_rows& rows, int64_t now_ms, bool shown) {
    history_.add(rows, now_ms);
    now_ms_ = now_ms;
    const torrent_row* selected = rows.selected_row();
    // An empty hash stands for no selection.
    selected_hash_ = selected ? selected->info_hash : std::string();
    if (shown)
        show_samples();
}

void Cdetails_speed::show_samples() {
    // torrent() may return null; the graph then gets an empty list, which clears the previous
    // torrent's curve.
    const Crate_ring* ring = all_torrents() ? &history_.total() : history_.torrent(selected_hash_);
    std::vector<Crate_sample> samples;
    if (ring)
        samples.assign(ring->begin(), ring->end());
    graph_->set_samples(std::move(samples), now_ms_);
}
