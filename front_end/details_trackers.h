#pragma once

#include "front_end/details_tab.h"

// The Trackers tab: one row per tracker with its state and its last reply.
class Cdetails_trackers : public Cdetails_tab {
    Q_OBJECT
public:
    explicit Cdetails_trackers(QWidget* parent = nullptr);
    void update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) override;
};
