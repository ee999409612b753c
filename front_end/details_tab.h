#pragma once

#include <QWidget>

class Cengine_face;
class Ctorrent_rows;

// One tab of the details pane. The pane calls update_tab every second (and
// when the selected torrent changes) for every tab: `shown` is true for the
// tab on view, which alone should ask the engine for what it draws; the
// others may keep samples (the speed graph) or do nothing.
class Cdetails_tab : public QWidget {
public:
    using QWidget::QWidget;
    virtual void update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) = 0;
};
