#include "front_end/dlg_torrent.h"

#include <QHeaderView>
#include <QTimerEvent>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>

#include "foundation/stream.h"
#include "front_end/engine_face.h"
#include "front_end/window_placement.h"

namespace {

const QString placement_name = QStringLiteral("Cdlg_torrent");
constexpr int refresh_ms = 15000;

} // namespace

bool read_record_head(Cstream_reader& r, std::string* location) {
    r.read_string(); // the info hash, known to the caller
    std::string where = r.read_string();
    if (location)
        *location = std::move(where);
    uint64_t trackers = r.read_int(4);
    for (uint64_t i = 0; i < trackers && !r.short_read(); i++)
        r.read_string();
    // downloaded, left, size, uploaded and the two totals; the two rates, the
    // four swarm counts and the state.
    r.read_data(6 * 8 + 7 * 4);
    uint64_t peers = r.read_int(4);
    for (uint64_t i = 0; i < peers && !r.short_read(); i++) {
        r.read_data(8);
        r.read_string();
        r.read_data(3 * 8 + 2 * 4 + 5);
    }
    return !r.short_read();
}

bool skip_record_alerts(Cstream_reader& r) {
    uint64_t count = r.read_int(4);
    for (uint64_t i = 0; i < count && !r.short_read(); i++) {
        r.read_data(8);
        r.read_string();
        r.read_string();
    }
    return !r.short_read();
}

bool read_alert_rows(const Cbuffer& record, std::vector<Calert_row>& alerts) {
    if (record.empty())
        return false;
    Cstream_reader r(record.data(), record.size());
    if (!read_record_head(r, nullptr))
        return false;
    std::vector<Calert_row> read;
    uint64_t count = r.read_int(4);
    for (uint64_t i = 0; i < count && !r.short_read(); i++) {
        Calert_row a;
        a.time = static_cast<uint32_t>(r.read_int(4));
        a.level = static_cast<int32_t>(r.read_int(4));
        a.message = r.read_string();
        a.source = r.read_string();
        read.push_back(std::move(a));
    }
    if (r.short_read())
        return false;
    alerts = std::move(read);
    return true;
}

std::string alert_time_text(uint32_t time) {
    std::time_t t = time;
    std::tm local{};
    if (!localtime_r(&t, &local))
        return {};
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

Cdlg_torrent::Cdlg_torrent(QWidget* parent, Cengine_face& engine, std::string info_hash)
    : QDialog(parent), engine_(engine), info_hash_(std::move(info_hash)) {
    setObjectName(placement_name);
    setWindowTitle(tr("Alerts"));
    setSizeGripEnabled(true);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("alert_list"));
    list_->setColumnCount(4);
    list_->setHeaderLabels({tr("Time"), tr("Level"), tr("Source"), tr("Message")});
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(list_);
    resize(640, 320);
    restore_window_placement(this, placement_name);

    read_alerts();
    timer_.start(refresh_ms, this);
}

Cdlg_torrent::~Cdlg_torrent() = default;

void Cdlg_torrent::read_alerts() {
    std::vector<Calert_row> alerts;
    if (!read_alert_rows(engine_.get_status(info_hash_, Cengine_face::with_alerts), alerts))
        return;
    list_->setUpdatesEnabled(false);
    list_->clear();
    // The log comes oldest first; each alert goes to the top.
    for (const Calert_row& a : alerts) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, QString::fromStdString(alert_time_text(a.time)));
        item->setText(1, QString::number(a.level));
        item->setText(2, QString::fromStdString(a.source));
        item->setText(3, QString::fromStdString(a.message));
        list_->insertTopLevelItem(0, item);
    }
    for (int c = 0; c < list_->columnCount(); c++)
        list_->resizeColumnToContents(c);
    list_->setUpdatesEnabled(true);
}

void Cdlg_torrent::done(int result) {
    timer_.stop();
    save_window_placement(this, placement_name);
    QDialog::done(result);
}

void Cdlg_torrent::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_.timerId())
        read_alerts();
    else
        QDialog::timerEvent(event);
}

void run_alerts_dialog(QWidget* parent, Cengine_face& engine, const std::string& info_hash) {
    Cdlg_torrent dialog(parent, engine, info_hash);
    dialog.exec();
}
