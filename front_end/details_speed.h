#pragma once

#include "front_end/details_tab.h"

// The Speed tab: the down and up rates of the last five minutes.
class Cdetails_speed : public Cdetails_tab {
    Q_OBJECT
public:
    explicit Cdetails_speed(QWidget* parent = nullptr);
    void update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) override;
};
