#include "front_end/details_general.h"

Cdetails_general::Cdetails_general(QWidget* parent) : Cdetails_tab(parent) {}

void Cdetails_general::update_tab(Cengine_face& /*engine*/, const Ctorrent_rows& /*rows*/,
                                  bool /*shown*/) {}
