#pragma once

#include "front_end/details_tab.h"

// The Files tab: the files tree with download check boxes and priorities.
class Cdetails_files : public Cdetails_tab {
    Q_OBJECT
public:
    explicit Cdetails_files(QWidget* parent = nullptr);
    void update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) override;
};
