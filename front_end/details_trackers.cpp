#include "front_end/details_trackers.h"

Cdetails_trackers::Cdetails_trackers(QWidget* parent) : Cdetails_tab(parent) {}

void Cdetails_trackers::update_tab(Cengine_face& /*engine*/, const Ctorrent_rows& /*rows*/,
                                   bool /*shown*/) {}
