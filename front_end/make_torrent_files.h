#pragma once

#include <QAbstractTableModel>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "torrent/make_torrent.h"

class QThread;

// Bytes in the largest binary unit that keeps the number from 1: "1000 B",
// "39.1 KiB", "293 KiB", "1.5 GiB".
QString size_with_unit(int64_t bytes);

// The file list of the make-torrent window: one row per file (name, size and
// an empty column), the full path as the tooltip. Rows are only appended, a
// whole scan at a time, so a list of many thousands of files costs one insert.
class Cmake_torrent_file_model : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    const std::vector<Cmake_torrent_entry>& files() const { return files_; }
    int64_t total_size() const { return total_size_; }
    void append(std::vector<Cmake_torrent_entry> files, int64_t size);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<Cmake_torrent_entry> files_;
    int64_t total_size_ = 0;
};

// Scans dropped paths by the file list rules on a thread of its own: a folder
// of many files costs a stat per file, which must not hold up the window.
// `listed` comes on the owner's thread once the scan has ended.
class Cmake_torrent_lister : public QObject {
    Q_OBJECT
public:
    explicit Cmake_torrent_lister(QObject* parent = nullptr);
    ~Cmake_torrent_lister() override;

    bool running() const { return thread_ != nullptr; }
    // Scans `paths` in order; `name` is the torrent's name so far, set from
    // the first folder when empty. Ignored while a scan runs.
    void start(const QStringList& paths, const std::string& name);
    // Ends a running scan early (between dropped paths) and waits for it;
    // nothing is reported.
    void stop();

    // What the last scan found, taken once after `listed`.
    struct Cscan {
        std::vector<std::string> paths;
        std::string name;
        std::vector<Cmake_torrent_entry> files;
        int64_t size = 0;
        std::atomic<bool> stop{false};
        // Set by the scan once its results are written: the thread's own
        // end is signalled through Qt's locks, which race detectors do not
        // see, so the hand-over is made plain here.
        std::atomic<bool> done{false};
    };
    std::shared_ptr<Cscan> take_listed() { return std::move(listed_); }

signals:
    // A scan has ended; take_listed() gives the files, their total size and
    // the torrent's name after them.
    void listed();

private:
    void finished();

    std::shared_ptr<Cscan> scan_;
    std::shared_ptr<Cscan> listed_;
    QThread* thread_ = nullptr;
};
