#include "front_end/dlg_make_torrent.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimerEvent>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>

#include "foundation/bencode.h"
#include "foundation/buffer.h"
#include "foundation/text.h"
#include "front_end/make_torrent_files.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "front_end/torrent_summary.h"
#include "front_end/window_placement.h"

namespace {

const QString section = QStringLiteral("Cdlg_make_torrent");
constexpr int poll_ms = 100;
constexpr int progress_steps = 1000;

QString key(const char* name) {
    return section + QLatin1Char('/') + QLatin1String(name);
}

QString without_trailing_spaces(QString text) {
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

} // namespace

// What the making thread and the window share: the progress, the wish to
// stop, and the result once `ended` is set.
struct Cdlg_make_torrent::Cmaking {
    std::atomic<int64_t> hashed{0};
    std::atomic<int64_t> total{0};
    std::atomic<bool> cancel{false};
    std::atomic<bool> ended{false};
    Cmake_torrent_result result;
};

Cdlg_make_torrent::Cdlg_make_torrent(QWidget* parent) : QDialog(parent) {
    setObjectName(section);
    setWindowTitle(tr("Make torrent"));
    setSizeGripEnabled(true);
    setAcceptDrops(true);

    name_ = new QLineEdit(this);
    tracker_ = new QLineEdit(this);
    trackers_ = new QPlainTextEdit(this);
    trackers_->setTabChangesFocus(true);
    trackers_->setLineWrapMode(QPlainTextEdit::NoWrap);
    trackers_->setFixedHeight(trackers_->fontMetrics().lineSpacing() * 4 + 12);
    load_ = new QPushButton(tr("&Load Trackers..."), this);
    model_ = new Cmake_torrent_file_model(this);
    lister_ = new Cmake_torrent_lister(this);
    list_ = new QTreeView(this);
    list_->setObjectName(QStringLiteral("file_list"));
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setToolTip(tr("Drop files and folders here"));
    summary_ = new QLabel(this);
    seed_ = new QCheckBox(tr("Seed after Making"), this);
    merkle_ = new QCheckBox(tr("Use &Merkle Tree"), this);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, progress_steps);
    progress_->setValue(0);
    progress_->setVisible(false);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setVisible(false);
    save_ = new QPushButton(tr("&Save..."), this);
    save_->setDefault(true);
    save_->setEnabled(false);
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setAutoDefault(false);
    load_->setAutoDefault(false);

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(tr("Name:"), this), 0, 0);
    fields->addWidget(name_, 0, 1, 1, 2);
    fields->addWidget(new QLabel(tr("Tracker:"), this), 1, 0);
    fields->addWidget(tracker_, 1, 1, 1, 2);
    fields->addWidget(new QLabel(tr("Trackers:"), this), 2, 0, Qt::AlignTop);
    fields->addWidget(trackers_, 2, 1);
    fields->addWidget(load_, 2, 2, Qt::AlignTop);
    fields->setColumnStretch(1, 1);
    auto* checks = new QHBoxLayout;
    checks->addWidget(seed_);
    checks->addWidget(merkle_);
    checks->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(progress_, 1);
    buttons->addStretch(0);
    buttons->addWidget(save_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(list_, 1);
    layout->addWidget(summary_);
    layout->addLayout(checks);
    layout->addWidget(message_);
    layout->addLayout(buttons);

    connect(load_, &QPushButton::clicked, this, &Cdlg_make_torrent::load_trackers_command);
    connect(save_, &QPushButton::clicked, this, &Cdlg_make_torrent::save_command);
    connect(cancel_, &QPushButton::clicked, this, &Cdlg_make_torrent::cancel_command);
    connect(lister_, &Cmake_torrent_lister::listed, this, &Cdlg_make_torrent::take_listed);

    ask_output = [this](const QString& suggested) { return default_ask_output(suggested); };
    ask_tracker_file = [this] {
        QFileDialog dialog(this);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilter(tr("Torrents (*.torrent)"));
        dialog.setDefaultSuffix(QStringLiteral("torrent"));
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };

    std::unique_ptr<QSettings> settings = open_settings();
    tracker_->setText(settings->value(key("tracker")).toString());
    trackers_->setPlainText(settings->value(key("trackers")).toString());
    merkle_->setChecked(settings->value(key("use_merkle"), 0).toInt() != 0);
    resize(560, 480);
    restore_window_placement(this, section);
}

Cdlg_make_torrent::~Cdlg_make_torrent() {
    lister_->stop();
    stop_worker();
}

const std::vector<Cmake_torrent_entry>& Cdlg_make_torrent::files() const {
    return model_->files();
}

bool Cdlg_make_torrent::listing() const {
    return lister_->running();
}

QString Cdlg_make_torrent::default_ask_output(const QString& suggested) {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(tr("Torrents (*.torrent)"));
    dialog.setDefaultSuffix(QStringLiteral("torrent"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.selectFile(suggested);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

void Cdlg_make_torrent::add_paths(const QStringList& paths) {
    if (making() || paths.isEmpty())
        return;
    if (first_path_.isEmpty())
        first_path_ = paths.front();
    pending_ += paths;
    if (lister_->running())
        return;
    lister_->start(pending_, name_->text().toStdString());
    pending_.clear();
    summary_->setText(tr("Listing the files..."));
    update_save();
}

void Cdlg_make_torrent::take_listed() {
    std::shared_ptr<Cmake_torrent_lister::Cscan> scan = lister_->take_listed();
    if (!scan)
        return;
    model_->append(std::move(scan->files), scan->size);
    std::string name = scan->name;
    if (files().size() == 1)
        name = path_base_name(files().front().path);
    name_->setText(QString::fromStdString(name));
    // Qt measures the rows near the view (the header's resize precision,
    // 1000 rows), not all of them.
    for (int c = 0; c < model_->columnCount(); c++)
        list_->resizeColumnToContents(c);
    summary_->setText(files().empty()
                          ? QString()
                          : tr("%1 %2, %3 bytes")
                                .arg(QString::fromStdString(number_text(files().size())),
                                     files().size() == 1 ? tr("file") : tr("files"),
                                     QString::fromStdString(number_text(model_->total_size()))));
    if (!pending_.isEmpty()) {
        lister_->start(pending_, name);
        pending_.clear();
    }
    update_save();
    if (!lister_->running())
        emit files_listed();
}

void Cdlg_make_torrent::update_save() {
    save_->setEnabled(!making() && !lister_->running() && make_torrent_list_ok(files().size()));
}

bool Cdlg_make_torrent::load_trackers(const QString& torrent_path) {
    Cbuffer bytes;
    if (!is_regular_file(torrent_path) || bytes.read_file(torrent_path.toStdString()) != 0)
        return false;
    Ctorrent_summary summary;
    summary.read(Cbencode_value(bytes));
    if (!summary.check())
        return false;
    tracker_->setText(QString::fromStdString(summary.announce));
    QString tiers;
    for (const std::string& url : summary.trackers)
        tiers += QString::fromStdString(url) + QLatin1Char('\n');
    trackers_->setPlainText(tiers);
    return true;
}

void Cdlg_make_torrent::load_trackers_command() {
    QString path = ask_tracker_file ? ask_tracker_file() : QString();
    if (!path.isEmpty())
        load_trackers(path);
}

void Cdlg_make_torrent::save_command() {
    if (making() || lister_->running() || !make_torrent_list_ok(files().size()))
        return;
    QString name = without_trailing_spaces(name_->text());
    QString tracker = without_trailing_spaces(tracker_->text());
    name_->setText(name);
    tracker_->setText(tracker);
    QString folder = first_path_.isEmpty() ? QString() : QFileInfo(first_path_).absolutePath();
    QString suggested = name + QStringLiteral(".torrent");
    if (!folder.isEmpty())
        suggested = folder + QLatin1Char('/') + suggested;
    QString output = ask_output ? ask_output(suggested) : QString();
    if (output.isEmpty())
        return;

    std::unique_ptr<QSettings> settings = open_settings();
    settings->setValue(key("tracker"), tracker);
    settings->setValue(key("trackers"), trackers_->toPlainText());
    settings->setValue(key("use_merkle"), merkle_->isChecked() ? 1 : 0);
    settings->sync();

    Cmake_torrent_options options;
    options.paths.reserve(files().size());
    for (const Cmake_torrent_entry& file : files())
        options.paths.push_back(file.path);
    options.name = name.toStdString();
    options.tracker = tracker.toStdString();
    options.trackers = trackers_->toPlainText().toStdString();
    options.merkle = merkle_->isChecked();
    options.output = output.toStdString();

    making_path_ = output;
    state_ = std::make_shared<Cmaking>();
    set_making(true);
    std::shared_ptr<Cmaking> state = state_;
    worker_ = std::thread([state, options = std::move(options)] {
        state->result = make_torrent(options, [&state](int64_t hashed, int64_t total) {
            state->hashed = hashed;
            state->total = total;
            return !state->cancel.load();
        });
        state->ended = true;
    });
    poll_.start(poll_ms, this);
}

void Cdlg_make_torrent::cancel_command() {
    if (making())
        state_->cancel = true;
    else
        reject();
}

void Cdlg_make_torrent::set_making(bool on) {
    for (QWidget* w : {static_cast<QWidget*>(name_), static_cast<QWidget*>(tracker_),
                       static_cast<QWidget*>(trackers_), static_cast<QWidget*>(load_),
                       static_cast<QWidget*>(merkle_)})
        w->setEnabled(!on);
    save_->setEnabled(!on && !lister_->running() && make_torrent_list_ok(files().size()));
    setAcceptDrops(!on);
    progress_->setValue(0);
    progress_->setVisible(on);
    if (on)
        message_->setVisible(false);
}

void Cdlg_make_torrent::show_progress() {
    int64_t total = state_->total;
    int64_t hashed = state_->hashed;
    progress_->setValue(total > 0 ? static_cast<int>(hashed * progress_steps / total) : 0);
}

void Cdlg_make_torrent::timerEvent(QTimerEvent* event) {
    if (event->timerId() != poll_.timerId()) {
        QDialog::timerEvent(event);
        return;
    }
    if (!state_)
        return;
    show_progress();
    if (state_->ended)
        finish_making();
}

void Cdlg_make_torrent::finish_making() {
    poll_.stop();
    if (worker_.joinable())
        worker_.join();
    result_ = state_->result;
    state_.reset();
    set_making(false);
    emit making_ended();
    if (result_.ok()) {
        output_path_ = making_path_;
        accept();
        return;
    }
    // A cancelled making says nothing; a refusal says why.
    if (result_.status != make_torrent_status::cancelled) {
        message_->setText(QString::fromStdString(result_.message));
        message_->setVisible(true);
    }
}

void Cdlg_make_torrent::stop_worker() {
    poll_.stop();
    if (state_)
        state_->cancel = true;
    if (worker_.joinable())
        worker_.join();
    state_.reset();
}

void Cdlg_make_torrent::done(int result) {
    // Closing the window while hashing cancels the making first.
    lister_->stop();
    pending_.clear();
    if (making()) {
        stop_worker();
        set_making(false);
        result = QDialog::Rejected;
    }
    save_window_placement(this, section);
    QDialog::done(result);
}

bool Cdlg_make_torrent::seed_after_making() const {
    return seed_->isChecked();
}

void Cdlg_make_torrent::dragEnterEvent(QDragEnterEvent* event) {
    if (!making() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void Cdlg_make_torrent::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile());
    event->acceptProposedAction();
    add_paths(paths);
}

void seed_made_torrent(Cpage_torrents& page, const Cdlg_make_torrent& dialog, int result) {
    if (result == QDialog::Accepted && dialog.seed_after_making() &&
        !dialog.output_path().isEmpty())
        page.open_torrent(dialog.output_path(), true);
}

void run_make_torrent_dialog(Cpage_torrents& page, const QStringList& paths) {
    Cdlg_make_torrent dialog(page.window());
    dialog.add_paths(paths);
    int result = dialog.exec();
    seed_made_torrent(page, dialog, result);
}
