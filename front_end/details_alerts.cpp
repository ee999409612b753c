#include "front_end/details_alerts.h"

Cdetails_alerts::Cdetails_alerts(QWidget* parent) : Cdetails_tab(parent) {}

void Cdetails_alerts::update_tab(Cengine_face& /*engine*/, const Ctorrent_rows& /*rows*/,
                                 bool /*shown*/) {}
