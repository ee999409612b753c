#include "front_end/details_files.h"

Cdetails_files::Cdetails_files(QWidget* parent) : Cdetails_tab(parent) {}

void Cdetails_files::update_tab(Cengine_face& /*engine*/, const Ctorrent_rows& /*rows*/,
                                bool /*shown*/) {}
