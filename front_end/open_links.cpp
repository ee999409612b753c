// Magnet and zevp links in the window: the link box, the clipboard, drops,
// the command line and links handed over by a later instance.
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "foundation/text.h"
#include "front_end/engine_face.h"
#include "front_end/page_torrents.h"
#include "torrent/magnet_uri.h"

namespace {

// open_link's answer while the engine has not started its loop yet.
constexpr int link_engine_starting = 6;

bool is_link(const QString& text) {
    return text.startsWith(QStringLiteral("magnet:"), Qt::CaseInsensitive) ||
           text.startsWith(QStringLiteral("zevp://"));
}

} // namespace

bool is_link_text(const QString& text) {
    return is_link(text.trimmed());
}

int Cpage_torrents::open_link(const QString& text) {
    QString trimmed = text.trimmed();
    std::string link = trimmed.toStdString();
    QString name;
    Cadd_choice choice;
    std::string chosen; // the info hash, once the add dialog was answered
    if (is_magnet_uri(link)) {
        Cmagnet_uri m;
        if (magnet_error e = parse_magnet_uri(link, m); e != magnet_error::none) {
            emit fetch_failed(trimmed, QString::fromUtf8(magnet_error_text(e)));
            return -1;
        }
        name = QString::fromStdString(m.name.empty() ? hex_encode(m.info_hash) : m.name);
        if (!files_location_.isEmpty() && add_dialog_wanted() && ask_add) {
            if (!ask_add(nullptr, QString::fromStdString(m.name), m.info_hash, files_location_,
                         choice))
                return -1;
            chosen = m.info_hash;
        }
    }
    int result = engine_->open_link(link);
    if (!chosen.empty() && (result == 0 || result == link_engine_starting)) {
        // Its data goes below Incompletes once the info is in; a folder of
        // its own is given then (place_links_with_info).
        if (!choice.folder.isEmpty() && choice.folder != files_location_)
            link_folders_[chosen] = choice.folder;
        apply_add_choice(chosen, choice, result == link_engine_starting ? 300 : 0);
    }
    if (result == 0) {
        if (!name.isEmpty())
            show_balloon(tr("Opened"), name);
    } else if (result == link_engine_starting) {
        open_link_when_running(link, name, 300);
    } else if (!is_magnet_uri(link)) {
        emit fetch_failed(trimmed, tr("not a valid magnet: or zevp:// link"));
    }
    return result;
}

void Cpage_torrents::open_link_when_running(const std::string& link, const QString& name,
                                            int tries) {
    QTimer::singleShot(100, this, [this, link, name, tries] {
        int result = engine_->open_link(link);
        if (result == 0 && !name.isEmpty())
            show_balloon(tr("Opened"), name);
        else if (result == link_engine_starting && tries > 1)
            open_link_when_running(link, name, tries - 1);
    });
}

void Cpage_torrents::open_argument(const QString& text) {
    if (text.isEmpty())
        return;
    if (is_link(text)) {
        open_link(text);
        return;
    }
    // A desktop entry's %u gives files as file: URLs.
    QUrl url(text);
    open_torrent(url.isLocalFile() ? url.toLocalFile() : text, ask_for_location_);
}

void Cpage_torrents::drop_links(const QStringList& links) {
    for (const QString& link : links)
        if (is_link(link.trimmed()))
            open_link(link);
}
