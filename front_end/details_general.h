#pragma once

#include "front_end/details_tab.h"

// The General tab: name, hash, sizes, pieces with the piece map, dates, ratio, metainfo fields and
// the magnet link.
class Cdetails_general : public Cdetails_tab {
    Q_OBJECT
public:
    explicit Cdetails_general(QWidget* parent = nullptr);
    void update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) override;
};
