#pragma once

#include <QString>
#include <string>

#include "front_end/details_tab.h"

class Cpiece_map;
class QLabel;
class QLineEdit;
class QPushButton;
struct Ctorrent_details;

// The General tab: name, hash, sizes, pieces with the piece map, dates, ratio, metainfo fields and
// the magnet link.
class Cdetails_general : public Cdetails_tab {
    Q_OBJECT
public:
    enum t_field {
        name,
        info_hash,
        save_path,
        size,
        selected_size,
        pieces,
        added,
        completed,
        ratio,
        comment,
        created_by,
        private_flag,
        magnet,
        field_count
    };

    explicit Cdetails_general(QWidget* parent = nullptr);
    void update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) override;
    // Shows a record; null blanks every field.
    void show_details(const Ctorrent_details* details);

    QString field(t_field f) const;
    Cpiece_map* piece_map() const { return piece_map_; }
    QPushButton* copy_magnet_button() const { return copy_magnet_; }

private:
    void set_field(t_field f, const QString& text);

    QLabel* labels_[field_count] = {};
    QLineEdit* magnet_;
    QPushButton* copy_magnet_;
    Cpiece_map* piece_map_;
};

// "1.50": uploaded over downloaded with two decimals in the user's locale;
// "∞" for uploads with nothing downloaded.
QString ratio_text(int64_t uploaded, int64_t downloaded);
// A moment in seconds since 1970 as a local date and time; "—" for 0.
QString date_text(int64_t seconds);
