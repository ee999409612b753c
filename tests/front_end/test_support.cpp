/*
 * Supports the front end tests with a private environment, a wait that runs the event loop,
 * torrent files made in memory and a fake engine. A test describes its torrents as structs;
 * snapshot_bytes turns them into the binary status the front end reads, and the fake's two
 * get_status methods return it according to the flags. Commands given to the fake are logged and
 * answered with a fixed or preset result, so a test sets the answer first and reads the log
 * afterwards. use_private_environment has to run before QApplication, settings or temporary paths
 * are used.
 */
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUdpSocket>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/sha1.h"
#include "foundation/stream.h"

QString use_private_environment() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/harvane_front_end_XXXXXX";
    const char* made = mkdtemp(pattern);
    QString base = QString::fromLocal8Bit(made ? made : "/tmp");
    const char* folders[][2] = {{"HOME", "/home"},
                                {"XDG_CONFIG_HOME", "/config"},
                                {"XDG_DATA_HOME", "/data"},
                                {"XDG_CACHE_HOME", "/cache"},
                                {"XDG_RUNTIME_DIR", "/runtime"},
                                {"TMPDIR", "/tmp"}};
    for (auto& [variable, folder] : folders) {
        QString path = base + QLatin1String(folder);
        QDir().mkpath(path);
        qputenv(variable, path.toLocal8Bit());
    }
    // The XDG rules require a runtime folder that only its owner can enter.
    chmod((base + "/runtime").toLocal8Bit().constData(), 0700);
    // Torrents open without the add dialog, as after its "Don't show again",
    // in this program and in the desktop program it starts; the dialog's own
    // tests turn it on.
    QString program = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
    for (const QString& name : {program, QStringLiteral("harvane")}) {
        QDir().mkpath(base + "/config/Harvane");
        QFile conf(base + "/config/Harvane/" + name + ".conf");
        if (conf.open(QIODevice::WriteOnly))
            conf.write("[Options]\nshow_add_dialog=0\n");
    }
    return base;
}

// The condition is tested before events run and once more at the deadline, so a result that
// arrives in the last round still counts.
bool wait_for(const std::function<bool()>& done, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the sleep keeps the loop from
        // using a full processor core.
        QThread::msleep(5);
    }
    return true;
}

Cbuffer snapshot_bytes(const std::vector<Ctest_torrent>& torrents, bool with_errors) {
    size_t size = 4;
    for (const Ctest_torrent& t : torrents) {
        // The size is summed up first because the writer fills a buffer reserved in one go, so a
        // field added below has to be added here too. The 100 is 8 for two string lengths, 16 for
        // four list counts, 48 for six 8-byte amounts and 28 for seven 4-byte numbers.
        size += 100 + t.info_hash.size() + t.location.size();
        for (const std::string& url : t.trackers)
            size += 4 + url.size();
        // The 49 is 12 for the port and the lengths of address and id, 24 for three amounts, 8 for
        // two rates and 5 flag bytes. The address itself adds 0, 4 or 16.
        for (const Ctest_peer& p : t.peers)
            size += 49 + p.peer_id.size() + (p.web_seed ? 0 : p.address6.empty() ? 4 : 16);
        size += 16 * t.alerts + 28 * t.files;
        for (const Ctest_file& f : t.file_list)
            size += 28 + f.name.size() + f.hash.size();
        if (with_errors)
            size += 4 + t.error.size();
    }
    Cbuffer bytes;
    Cstream_writer w(bytes.write_start(size));
    w.write_int(4, torrents.size());
    for (const Ctest_torrent& t : torrents) {
        w.write_string(t.info_hash);
        w.write_string(t.location);
        w.write_int(4, t.trackers.size());
        for (const std::string& url : t.trackers)
            w.write_string(url);
        // The cast keeps the bits of a negative number, so a left of -1 can be read back as -1.
        for (int64_t v :
             {t.session_downloaded, t.left, t.size, t.session_uploaded, t.downloaded, t.uploaded})
            w.write_int(8, static_cast<uint64_t>(v));
        for (int32_t v : {t.down_rate, t.up_rate, t.leechers, t.seeders, t.tracker_leechers,
                          t.tracker_seeders, t.state})
            w.write_int(4, static_cast<uint32_t>(v));
        w.write_int(4, t.peers.size());
        for (const Ctest_peer& p : t.peers) {
            // The layout of with_peer_addresses, which the front end asks for.
            if (p.web_seed) {
                w.write_int(4, 0);
            } else if (p.address6.empty()) {
                w.write_int(4, 4);
                w.write_int(4, p.ipa);
            } else {
                w.write_string(p.address6);
            }
            w.write_int(4, p.port);
            w.write_string(p.peer_id);
            w.write_int(8, p.downloaded);
            w.write_int(8, p.left);
            w.write_int(8, p.uploaded);
            w.write_int(4, p.down_rate);
            w.write_int(4, p.up_rate);
            w.write_int(1, p.flags[0] | p.link_bits);
            for (int i = 1; i < 5; i++)
                w.write_int(1, p.flags[i]);
        }
        w.write_int(4, t.alerts);
        for (int i = 0; i < t.alerts; i++) {
            w.write_int(4, 0);
            w.write_int(4, 6);
            w.write_string("");
            w.write_string("");
        }
        // One count covers both kinds of entry: first t.files blank ones, then those of file_list.
        w.write_int(4, t.files + t.file_list.size());
        for (int i = 0; i < t.files; i++) {
            w.write_int(8, 0);
            w.write_string("");
            w.write_int(4, 0);
            w.write_int(8, 0);
            w.write_string("");
        }
        for (const Ctest_file& f : t.file_list) {
            w.write_int(8, static_cast<uint64_t>(f.left));
            w.write_string(f.name);
            w.write_int(4, static_cast<uint32_t>(f.priority));
            w.write_int(8, static_cast<uint64_t>(f.size));
            w.write_string(f.hash);
        }
        // Nothing in the bytes tells whether error strings follow, so the flag has to match what
        // the reader asked for.
        if (with_errors)
            w.write_string(t.error);
    }
    return bytes;
}

Cbencode_value test_metainfo(const std::string& name, int64_t length, int64_t piece_length,
                             const std::vector<std::string>& paths) {
    Cbencode_value info;
    info.set("name", name);
    info.set("piece length", piece_length);
    int64_t total = length;
    if (paths.empty()) {
        info.set("length", length);
    } else {
        Cbencode_value files(Cbencode_value::vt_list);
        for (const std::string& p : paths) {
            Cbencode_value path(Cbencode_value::vt_list);
            for (const QString& part : QString::fromStdString(p).split('/'))
                path.append(part.toStdString());
            Cbencode_value file;
            file.set("path", path);
            file.set("length", length);
            files.append(file);
        }
        info.set("files", files);
        total = length * static_cast<int64_t>(paths.size());
    }
    // Piece hashes of zero bytes: the data is never checked valid, which the
    // front end does not need.
    int64_t pieces = piece_length > 0 ? (total + piece_length - 1) / piece_length : 1;
    std::string zero = Csha1(std::string(20, '\0').data(), 0).digest();
    std::string hashes;
    for (int64_t i = 0; i < pieces && i < 100000; i++)
        hashes += zero;
    info.set("pieces", hashes);
    Cbencode_value metainfo;
    metainfo.set("announce", "http://127.0.0.1:1/announce");
    metainfo.set("info", info);
    return metainfo;
}

void write_torrent_file(const QString& path, const Cbencode_value& metainfo) {
    metainfo.encode().write_file(path.toStdString());
}

int Cfake_engine::add_torrent(const Cbuffer& metainfo, const std::string& destination) {
    // Logged before the answer is given, so refused offers appear too; the test of a starting
    // engine counts them.
    calls.push_back({"add_torrent", metainfo.string(), destination});
    return add_result;
}

int Cfake_engine::open_link(const std::string& link) {
    calls.push_back({"open_link", link, {}});
    return link_result;
}

int Cfake_engine::close_torrent(const std::string& info_hash, bool delete_data) {
    calls.push_back({delete_data ? "delete" : "close", info_hash, {}});
    return 0;
}

int Cfake_engine::pause_torrent(const std::string& info_hash) {
    calls.push_back({"pause", info_hash, {}});
    return 0;
}

int Cfake_engine::unpause_torrent(const std::string& info_hash) {
    calls.push_back({"unpause", info_hash, {}});
    return 0;
}

void Cfake_engine::set_file_priority(const std::string& info_hash, const std::string& path,
                                     int priority) {
    // Path and priority share the third field. The change is also made in torrents, so the next
    // status shows it.
    calls.push_back({"set_file_priority", info_hash, path + " " + std::to_string(priority)});
    for (Ctest_torrent& t : torrents)
        if (t.info_hash == info_hash)
            for (Ctest_file& f : t.file_list)
                if (f.name == path)
                    f.priority = priority;
}

int Cfake_engine::announce(const std::string& info_hash) {
    calls.push_back({"announce", info_hash, {}});
    return 0;
}

Cbuffer Cfake_engine::get_status(const std::string& info_hash, int flags) {
    status_requests.push_back({info_hash, flags});
    // t is a copy, so dropping lists for this reply leaves the fake's own torrents whole.
    for (Ctest_torrent t : torrents) {
        if (t.info_hash != info_hash)
            continue;
        if (!(flags & with_trackers))
            t.trackers.clear();
        if (!(flags & with_peers))
            t.peers.clear();
        Cbuffer all = snapshot_bytes({t}, (flags & with_errors) != 0);
        // The 4-byte torrent count at the front is skipped: a reply about one torrent starts with
        // its info hash. An unknown hash gets an empty buffer.
        return Cbuffer(
            std::string_view(reinterpret_cast<const char*>(all.data()) + 4, all.size() - 4));
    }
    return {};
}

Cbuffer Cfake_engine::get_status(int flags) {
    status_requests.push_back({std::string(), flags});
    // status is a ready-made reply, returned whatever the flags say and used only while torrents
    // is empty.
    if (torrents.empty())
        return status;
    std::vector<Ctest_torrent> listed = torrents;
    for (Ctest_torrent& t : listed) {
        if (!(flags & with_trackers))
            t.trackers.clear();
        if (!(flags & with_peers))
            t.peers.clear();
    }
    return snapshot_bytes(listed, (flags & with_errors) != 0);
}

std::string Cfake_engine::get_link(const std::string& info_hash) {
    calls.push_back({"get_link", info_hash, {}});
    return "zevp:///" + std::string(40, '0') + "/";
}

int free_tcp_port() {
    QTcpServer s;
    // Port 0 asks the system for a free port. The socket closes on return, so the number is not
    // reserved and should be used soon.
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

int free_udp_port() {
    QUdpSocket s;
    s.bind(QHostAddress::Any, 0);
    return s.localPort();
}

bool have_libtorrent() {
    QProcess process;
    process.start("/usr/bin/python3", {"-c", "import libtorrent"});
    // A missing Python, a run of over 30 seconds and a failed import each give false.
    return process.waitForFinished(30000) && process.exitCode() == 0;
}
