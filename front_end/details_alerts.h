#pragma once

#include "front_end/details_tab.h"

// The Alerts tab: the alert log of the selected torrent.
class Cdetails_alerts : public Cdetails_tab {
    Q_OBJECT
public:
    explicit Cdetails_alerts(QWidget* parent = nullptr);
    void update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) override;
};
