#include "front_end/details_speed.h"

Cdetails_speed::Cdetails_speed(QWidget* parent) : Cdetails_tab(parent) {}

void Cdetails_speed::update_tab(Cengine_face& /*engine*/, const Ctorrent_rows& /*rows*/,
                                bool /*shown*/) {}
