/*
 * Explains in one translated sentence why a decoded file was refused, and computes a torrent's
 * info hash.
 */
#include "front_end/open_refusal.h"

#include <QCoreApplication>

#include "foundation/buffer.h"
#include "foundation/sha1.h"
#include "front_end/torrent_summary.h"

namespace {

// A reason marked for translation in the context "open_refusal".
QString said(const char* text) {
    return QCoreApplication::translate("open_refusal", text);
}

} // namespace

// The first test that fits gives the reason, so the order matters: the later ones rely on the
// earlier, as name[0] below needs the test for an empty name.
QString torrent_refusal(const Cbencode_value& metainfo, const Ctorrent_summary& summary) {
    if (summary.check())
        return {};
    if (metainfo.type() != Cbencode_value::vt_dictionary ||
        metainfo.find("info").type() != Cbencode_value::vt_dictionary)
        return said(QT_TRANSLATE_NOOP("open_refusal", "not a .torrent file"));
    if (summary.announce.empty())
        return said(QT_TRANSLATE_NOOP("open_refusal", "it names no tracker (no announce URL)"));
    if (summary.files.empty() || summary.name.empty())
        return said(QT_TRANSLATE_NOOP("open_refusal",
                                      "it has no name, or a file path that is not allowed here"));
    for (const Ctorrent_summary::Cfile& file : summary.files)
        if (file.length < 1)
            return said(QT_TRANSLATE_NOOP("open_refusal", "it lists a file of no length"));
    if (summary.name[0] == '.' || has_forbidden_name_character(summary.name))
        return said(
            QT_TRANSLATE_NOOP("open_refusal", "its name is not allowed as a file name here"));
    // Reached by elimination, not by a test of the piece length: a further condition in check()
    // needs its own test above, or it is reported with this text.
    return said(QT_TRANSLATE_NOOP("open_refusal", "its piece length is outside 16 KiB to 4 MiB"));
}

std::string metainfo_info_hash(const Cbencode_value& metainfo) {
    Cbuffer info = metainfo.find("info").encode();
    return compute_sha1(info.data(), info.size());
}
