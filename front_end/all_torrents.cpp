// Commands on every torrent at once and the alternative speed limits: the
// tray's menu.
#include <QSettings>

#include "front_end/engine_face.h"
#include "front_end/page_torrents.h"

void Cpage_torrents::pause_all() {
    for (auto& [id, row] : rows_.rows())
        if (row.running)
            engine_->pause_torrent(row.info_hash);
}

void Cpage_torrents::resume_all() {
    for (auto& [id, row] : rows_.rows())
        if (!row.running)
            engine_->unpause_torrent(row.info_hash);
}

void Cpage_torrents::apply_rate_limits(const Coptions& o) {
    alt_speed_ = o.alt_speed;
    engine_->set_upload_rate(o.alt_speed ? o.alt_upload_rate : o.upload_rate);
    engine_->set_download_rate(o.alt_speed ? o.alt_download_rate : o.download_rate);
}

void Cpage_torrents::set_alt_speed(bool on) {
    std::unique_ptr<QSettings> settings = open_settings();
    // The normal limits are read back from the settings when the
    // alternative ones go off: they must be there before the engine's
    // change.
    if (!alt_speed_) {
        for (auto [key, value] : {std::pair{"Options/upload_rate", engine_->upload_rate()},
                                  std::pair{"Options/download_rate", engine_->download_rate()}})
            if (!settings->contains(QLatin1String(key)))
                settings->setValue(QLatin1String(key), value);
    }
    settings->setValue(QStringLiteral("Options/alt_speed"), int(on));
    settings->sync();
    Coptions o = options();
    o.alt_speed = on;
    apply_rate_limits(o);
    emit alt_speed_changed(on);
}
