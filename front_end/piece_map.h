#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <string>

// A bar of a torrent's pieces, left to right: had, being downloaded, missing.
// The piece bytes (Ctorrent_details::piece_*) are reduced to one colour per
// pixel column in one pass, and the row of columns is kept until the bytes or
// the width change, so a map of 100 000 pieces costs one pass a change and a
// scaled image a paint.
class Cpiece_map : public QWidget {
    Q_OBJECT
public:
    enum t_kind { have, downloading, missing };

    explicit Cpiece_map(QWidget* parent = nullptr);

    // One byte a piece; empty (no info dictionary yet) draws an empty bar.
    void set_pieces(const std::string& pieces);
    const std::string& pieces() const { return pieces_; }
    // The colour of each kind: have is the palette's highlight, missing its
    // base, downloading a fixed green that reads on both.
    QColor colour(t_kind kind) const;
    // Where the columns are drawn (inside a one-pixel frame).
    QRect bar_rect() const;
    // How often the columns were worked out (they are cached between).
    int column_builds() const { return builds_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build_columns(int width);

    std::string pieces_;
    QImage columns_; // one pixel high, one pixel a column
    bool stale_ = true;
    int builds_ = 0;
};
