#include "front_end/make_torrent_files.h"

#include <QThread>

#include "foundation/text.h"

QString size_with_unit(int64_t bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        unit++;
    }
    return QStringLiteral("%1 %2")
        .arg(value, 0, 'f', value < 100 && value != static_cast<int64_t>(value) ? 1 : 0)
        .arg(QLatin1String(units[unit]));
}

void Cmake_torrent_file_model::append(std::vector<Cmake_torrent_entry> files, int64_t size) {
    if (files.empty())
        return;
    int first = static_cast<int>(files_.size());
    beginInsertRows({}, first, first + static_cast<int>(files.size()) - 1);
    if (files_.empty())
        files_ = std::move(files);
    else
        files_.insert(files_.end(), std::make_move_iterator(files.begin()),
                      std::make_move_iterator(files.end()));
    total_size_ += size;
    endInsertRows();
}

int Cmake_torrent_file_model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(files_.size());
}

int Cmake_torrent_file_model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant Cmake_torrent_file_model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(files_.size()))
        return {};
    const Cmake_torrent_entry& f = files_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0)
            return QString::fromStdString(path_base_name(f.path));
        if (index.column() == 1)
            return size_with_unit(f.size);
        return QString();
    case Qt::TextAlignmentRole:
        if (index.column() == 1)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::ToolTipRole:
        if (index.column() == 1)
            return QStringLiteral("%1 bytes").arg(QString::fromStdString(number_text(f.size)));
        return index.column() == 0 ? QString::fromStdString(f.path) : QVariant();
    default:
        return {};
    }
}

QVariant Cmake_torrent_file_model::headerData(int section, Qt::Orientation orientation,
                                              int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        if (section == 0)
            return tr("Name");
        if (section == 1)
            return tr("Size");
        return QString();
    }
    if (role == Qt::TextAlignmentRole && section == 1)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

Cmake_torrent_lister::Cmake_torrent_lister(QObject* parent) : QObject(parent) {}

Cmake_torrent_lister::~Cmake_torrent_lister() {
    stop();
}

void Cmake_torrent_lister::start(const QStringList& paths, const std::string& name) {
    if (thread_)
        return;
    scan_ = std::make_shared<Cscan>();
    for (const QString& p : paths)
        scan_->paths.push_back(p.toStdString());
    scan_->name = name;
    std::shared_ptr<Cscan> scan = scan_;
    thread_ = QThread::create([scan] {
        for (const std::string& p : scan->paths) {
            if (scan->stop)
                return;
            add_torrent_path(p, scan->files, scan->name);
        }
        for (const Cmake_torrent_entry& f : scan->files)
            scan->size += f.size;
        scan->done.store(true, std::memory_order_release);
    });
    // Queued to this thread: the thread object is deleted here, after it ran.
    connect(thread_, &QThread::finished, this, &Cmake_torrent_lister::finished,
            Qt::QueuedConnection);
    thread_->start();
}

void Cmake_torrent_lister::stop() {
    if (!thread_)
        return;
    scan_->stop = true;
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    scan_.reset();
}

void Cmake_torrent_lister::finished() {
    if (!thread_ || !thread_->isFinished() || !scan_->done.load(std::memory_order_acquire))
        return;
    delete thread_;
    thread_ = nullptr;
    listed_ = std::move(scan_);
    emit listed();
}
