/*
 * Collects files and options for a new torrent, has it hashed on a worker thread and lets the
 * caller announce and seed the outcome. Paths go through add_paths to a lister that runs one scan
 * at a time, and take_listed appends each scan to the model. save_command copies the fields into
 * an options value and starts the thread, which shares only a reference-counted Cmaking with the
 * window. A poll timer watches that state until `ended` is set; finish_making then joins the
 * thread and closes the window or shows the refusal. Saving waits until listing is over, and new
 * paths are ignored during a making.
 */
#include "front_end/dlg_make_torrent.h"

#include <QCheckBox>
#include <QComboBox>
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
#include "front_end/made_torrent_message.h"
#include "front_end/make_torrent_files.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "front_end/torrent_summary.h"
#include "front_end/window_placement.h"

namespace {

const QString section = QStringLiteral("Cdlg_make_torrent");
constexpr int poll_ms = 100;
// The bar counts thousandths, not bytes: QProgressBar works with int, which a large torrent's byte
// count would overflow.
constexpr int progress_steps = 1000;

// Puts the settings under the section, as in "Cdlg_make_torrent/tracker".
QString key(const char* name) {
    return section + QLatin1Char('/') + QLatin1String(name);
}

// The web seeds field: one URL a line, spaces around it ignored.
std::vector<std::string> web_seed_lines(const QString& text) {
    std::vector<std::string> urls;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // trimmed() also removes a carriage return left at the end of a line. Blank lines are
        // skipped, so "a \n\n b" gives "a" and "b".
        QString url = line.trimmed();
        if (!url.isEmpty())
            urls.push_back(url.toStdString());
    }
    return urls;
}

// Only spaces at the end go; those in front and within stay, so " a b  " becomes " a b".
QString without_trailing_spaces(QString text) {
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

} // namespace

// What the making thread and the window share: the progress, the wish to
// stop, and the result once `ended` is set.
struct Cdlg_make_torrent::Cmaking {
    // The worker stores both counts in its progress callback and the window reads them from its
    // timer, hence the atomics.
    std::atomic<int64_t> hashed{0};
    std::atomic<int64_t> total{0};
    // Goes the other way: the window sets it, and the worker looks at it in its progress callback.
    std::atomic<bool> cancel{false};
    std::atomic<bool> ended{false};
    // Not atomic: the worker fills it before setting `ended`, and the window reads it only after
    // seeing `ended` and joining the thread.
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
    // The height follows the font: with a line spacing of 16 pixels it is 4 * 16 + 12 = 76.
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
    private_ = new QCheckBox(tr("&Private torrent"), this);
    private_->setToolTip(tr("Peers come only from the trackers (no DHT, no peer "
                            "exchange, no local discovery)"));
    comment_ = new QLineEdit(this);
    source_ = new QLineEdit(this);
    source_->setToolTip(tr("Kept in the info dictionary: another source gives "
                           "another info hash"));
    web_seeds_ = new QPlainTextEdit(this);
    web_seeds_->setTabChangesFocus(true);
    web_seeds_->setLineWrapMode(QPlainTextEdit::NoWrap);
    web_seeds_->setFixedHeight(web_seeds_->fontMetrics().lineSpacing() * 2 + 12);
    web_seeds_->setToolTip(tr("HTTP or HTTPS URLs that serve the files, one a line"));
    piece_size_ = new QComboBox(this);
    // An entry's data is the piece length in bytes, with 0 for automatic. The same number goes
    // into the settings and the options.
    piece_size_->addItem(tr("Automatic"), QVariant::fromValue<qint64>(0));
    // Every entry doubles the one before it, and the maximum itself is still allowed.
    for (int64_t length = make_torrent_min_chosen_piece_length;
         length <= make_torrent_max_piece_length; length *= 2)
        piece_size_->addItem(size_with_unit(length), QVariant::fromValue<qint64>(length));
    pieces_ = new QLabel(this);
    add_files_ = new QPushButton(tr("Add &File..."), this);
    add_folder_ = new QPushButton(tr("Add F&older..."), this);
    add_files_->setAutoDefault(false);
    add_folder_->setAutoDefault(false);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, progress_steps);
    progress_->setValue(0);
    progress_->setVisible(false);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setVisible(false);
    save_ = new QPushButton(tr("&Save..."), this);
    // Enter presses Save. The other buttons have autoDefault cleared, so none of them takes Enter
    // over when it has the focus.
    save_->setDefault(true);
    // Stays off until a listing has brought in an acceptable number of files.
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
    fields->addWidget(new QLabel(tr("Web seeds:"), this), 3, 0, Qt::AlignTop);
    fields->addWidget(web_seeds_, 3, 1, 1, 2);
    fields->addWidget(new QLabel(tr("Comment:"), this), 4, 0);
    fields->addWidget(comment_, 4, 1, 1, 2);
    fields->addWidget(new QLabel(tr("Source:"), this), 5, 0);
    fields->addWidget(source_, 5, 1, 1, 2);
    fields->setColumnStretch(1, 1);
    auto* adds = new QHBoxLayout;
    adds->addWidget(add_files_);
    adds->addWidget(add_folder_);
    adds->addWidget(summary_, 1);
    auto* pieces = new QHBoxLayout;
    pieces->addWidget(new QLabel(tr("Piece size:"), this));
    pieces->addWidget(piece_size_);
    pieces->addWidget(pieces_, 1);
    auto* checks = new QHBoxLayout;
    checks->addWidget(seed_);
    checks->addWidget(merkle_);
    checks->addWidget(private_);
    checks->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(progress_, 1);
    buttons->addStretch(0);
    buttons->addWidget(save_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(list_, 1);
    layout->addLayout(adds);
    layout->addLayout(pieces);
    layout->addLayout(checks);
    layout->addWidget(message_);
    layout->addLayout(buttons);

    connect(load_, &QPushButton::clicked, this, &Cdlg_make_torrent::load_trackers_command);
    connect(save_, &QPushButton::clicked, this, &Cdlg_make_torrent::save_command);
    connect(cancel_, &QPushButton::clicked, this, &Cdlg_make_torrent::cancel_command);
    connect(lister_, &Cmake_torrent_lister::listed, this, &Cdlg_make_torrent::take_listed);
    connect(add_files_, &QPushButton::clicked, this, &Cdlg_make_torrent::add_files_command);
    connect(add_folder_, &QPushButton::clicked, this, &Cdlg_make_torrent::add_folder_command);
    // Both signals can already fire while the settings are restored below; with no files yet,
    // update_pieces then just clears its label.
    connect(piece_size_, &QComboBox::currentIndexChanged, this, &Cdlg_make_torrent::update_pieces);
    connect(merkle_, &QCheckBox::toggled, this, &Cdlg_make_torrent::update_pieces);

    // The prompts are callable members, so they can be replaced. Their callers treat an unset one
    // like a cancelled prompt, which answers with an empty string or list.
    ask_output = [this](const QString& suggested) { return default_ask_output(suggested); };
    ask_tracker_file = [this] {
        QFileDialog dialog(this);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilter(tr("Torrents (*.torrent)"));
        dialog.setDefaultSuffix(QStringLiteral("torrent"));
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
    ask_files = [this] {
        QFileDialog dialog(this, tr("Add files"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    };
    ask_folder = [this] { return QFileDialog::getExistingDirectory(this, tr("Add a folder")); };

    // Restores what save_command stores. The name, comment, web seeds and seed box are not kept
    // from one window to the next.
    std::unique_ptr<QSettings> settings = open_settings();
    tracker_->setText(settings->value(key("tracker")).toString());
    trackers_->setPlainText(settings->value(key("trackers")).toString());
    merkle_->setChecked(settings->value(key("use_merkle"), 0).toInt() != 0);
    private_->setChecked(settings->value(key("private"), 0).toInt() != 0);
    source_->setText(settings->value(key("source")).toString());
    // Looks the entry up by its length, not its position. A stored length that is not offered
    // gives -1, which max() turns into 0, the automatic entry.
    int piece_index = piece_size_->findData(
        QVariant::fromValue<qint64>(settings->value(key("piece_length"), 0).toLongLong()));
    piece_size_->setCurrentIndex(std::max(piece_index, 0));
    resize(560, 560);
    restore_window_placement(this, section);
}

// A std::thread destroyed while still joinable ends the program, so the worker has to be cancelled
// and joined here.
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

int64_t Cdlg_make_torrent::chosen_piece_length() const {
    return piece_size_->currentData().toLongLong();
}

// The length used for the piece count on screen. save_command passes the raw choice instead, so 0
// still means automatic there.
int64_t Cdlg_make_torrent::piece_length() const {
    int64_t chosen = chosen_piece_length();
    return chosen ? chosen : make_torrent_piece_length(model_->total_size(), merkle_->isChecked());
}

void Cdlg_make_torrent::update_pieces() {
    // An empty list has no pieces to count, so the label is cleared.
    if (files().empty()) {
        pieces_->clear();
        return;
    }
    int64_t length = piece_length();
    int64_t count = make_torrent_piece_count(model_->total_size(), length);
    pieces_->setText(tr("%1 %2 of %3")
                         .arg(QString::fromStdString(number_text(count)),
                              count == 1 ? tr("piece") : tr("pieces"), size_with_unit(length)));
}

void Cdlg_make_torrent::add_files_command() {
    if (ask_files)
        add_paths(ask_files());
}

void Cdlg_make_torrent::add_folder_command() {
    QString folder = ask_folder ? ask_folder() : QString();
    if (!folder.isEmpty())
        add_paths({folder});
}

// The add buttons, drops and run_make_torrent_dialog all come through here. While a scan is
// running the paths only queue up in pending_, and take_listed starts the next scan with them.
void Cdlg_make_torrent::add_paths(const QStringList& paths) {
    if (making() || paths.isEmpty())
        return;
    // Only the very first path is kept: save_command suggests its folder for the .torrent file.
    if (first_path_.isEmpty())
        first_path_ = paths.front();
    // One folder among the paths is enough, and the flag is not cleared again. It affects the
    // naming in take_listed and becomes keep_folder in the options.
    for (const QString& path : paths)
        if (QFileInfo(path).isDir())
            added_folder_ = true;
    pending_ += paths;
    if (lister_->running())
        return;
    lister_->start(pending_, name_->text().toStdString());
    // These paths are with the lister now; left in the queue, they would be listed a second time
    // after this scan.
    pending_.clear();
    summary_->setText(tr("Listing the files..."));
    update_save();
}

// Runs when the lister signals a finished scan. Without a scan to fetch, nothing changes.
void Cdlg_make_torrent::take_listed() {
    std::shared_ptr<Cmake_torrent_lister::Cscan> scan = lister_->take_listed();
    if (!scan)
        return;
    model_->append(std::move(scan->files), scan->size);
    std::string name = scan->name;
    // One file names the torrent, unless it came from a folder: then the
    // torrent keeps the folder.
    if (files().size() == 1 && !(added_folder_ && !name.empty()))
        name = path_base_name(files().front().path);
    name_->setText(QString::fromStdString(name));
    // Qt measures the rows near the view (the header's resize precision,
    // 1000 rows), not all of them.
    for (int c = 0; c < model_->columnCount(); c++)
        list_->resizeColumnToContents(c);
    summary_->setText(files().empty()
                          ? QString()
                          : tr("%1 %2, %3 (%4 bytes)")
                                .arg(QString::fromStdString(number_text(files().size())),
                                     files().size() == 1 ? tr("file") : tr("files"),
                                     size_with_unit(model_->total_size()),
                                     QString::fromStdString(number_text(model_->total_size()))));
    update_pieces();
    // Paths that arrived during the scan start the next one right away, with the name just
    // settled.
    if (!pending_.isEmpty()) {
        lister_->start(pending_, name);
        pending_.clear();
    }
    // Comes after the possible restart, so Save stays disabled while another scan runs.
    update_save();
    // Announced once the queue is empty, not after each scan.
    if (!lister_->running())
        emit files_listed();
}

void Cdlg_make_torrent::update_save() {
    save_->setEnabled(!making() && !lister_->running() && make_torrent_list_ok(files().size()));
}

// The fields change only after the file has been read, decoded and checked, so a failure keeps
// what the user typed. On success both tracker fields are replaced, not added to.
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
    // Gives one URL a line in the order of the summary, each ended by a newline.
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
    // Repeats the conditions of update_save for calls that do not come from the enabled button. A
    // second start during a making would assign to a joinable std::thread, which ends the program.
    if (making() || lister_->running() || !make_torrent_list_ok(files().size()))
        return;
    QString name = without_trailing_spaces(name_->text());
    QString tracker = without_trailing_spaces(tracker_->text());
    // The trimmed texts go back into the fields, so the window shows what is really used.
    name_->setText(name);
    tracker_->setText(tracker);
    std::vector<std::string> web_seeds = web_seed_lines(web_seeds_->toPlainText());
    // The first URL that fails stops the command, before a file name is asked for or a setting is
    // stored.
    for (const std::string& url : web_seeds) {
        if (!make_torrent_web_seed_ok(url)) {
            message_->setText(tr("Not a web seed URL (http:// or https://): %1")
                                  .arg(QString::fromStdString(url)));
            message_->setVisible(true);
            return;
        }
    }
    // For a first path "/data/show" and the name "show" this suggests "/data/show.torrent".
    // Without a first path the bare file name is suggested.
    QString folder = first_path_.isEmpty() ? QString() : QFileInfo(first_path_).absolutePath();
    QString suggested = name + QStringLiteral(".torrent");
    if (!folder.isEmpty())
        suggested = folder + QLatin1Char('/') + suggested;
    QString output = ask_output ? ask_output(suggested) : QString();
    if (output.isEmpty())
        return;

    // Stored once an output file is chosen, before the hashing: a cancelled prompt leaves the old
    // settings, while a failed or cancelled making keeps the new ones.
    std::unique_ptr<QSettings> settings = open_settings();
    settings->setValue(key("tracker"), tracker);
    settings->setValue(key("trackers"), trackers_->toPlainText());
    settings->setValue(key("use_merkle"), merkle_->isChecked() ? 1 : 0);
    settings->setValue(key("private"), private_->isChecked() ? 1 : 0);
    settings->setValue(key("source"), source_->text());
    settings->setValue(key("piece_length"), static_cast<qint64>(chosen_piece_length()));
    settings->sync();

    // All the worker needs is copied out of the widgets here, since Qt allows widgets to be used
    // only from the GUI thread.
    Cmake_torrent_options options;
    options.paths.reserve(files().size());
    for (const Cmake_torrent_entry& file : files())
        options.paths.push_back(file.path);
    options.name = name.toStdString();
    options.tracker = tracker.toStdString();
    options.trackers = trackers_->toPlainText().toStdString();
    options.merkle = merkle_->isChecked();
    options.piece_length = chosen_piece_length();
    options.private_torrent = private_->isChecked();
    options.comment = comment_->text().toStdString();
    options.source = source_->text().toStdString();
    options.web_seeds = std::move(web_seeds);
    options.keep_folder = added_folder_;
    options.output = output.toStdString();

    // Kept apart from output_path_, which finish_making sets only on success.
    making_path_ = output;
    // A fresh state for each making, so a cancel or `ended` flag from an earlier attempt cannot
    // carry over.
    state_ = std::make_shared<Cmaking>();
    set_making(true);
    std::shared_ptr<Cmaking> state = state_;
    // The thread owns its options and a share of the state, and does not capture the window.
    worker_ = std::thread([state, options = std::move(options)] {
        state->result = make_torrent(options, [&state](int64_t hashed, int64_t total) {
            state->hashed = hashed;
            state->total = total;
            // Returning false asks make_torrent to stop, so a cancel takes effect at the next
            // progress report, not at once.
            return !state->cancel.load();
        });
        // Must stay the last step: it tells the window that the result is complete.
        state->ended = true;
    });
    poll_.start(poll_ms, this);
}

// During a making this only raises the flag. The window stays open and finish_making brings the
// fields back; a second click then closes it.
void Cdlg_make_torrent::cancel_command() {
    if (making())
        state_->cancel = true;
    else
        reject();
}

void Cdlg_make_torrent::set_making(bool on) {
    // The casts give the list one common element type. seed_ is left out and can still be changed
    // during the hashing, as it is read only after the window has closed.
    for (QWidget* w : {static_cast<QWidget*>(name_), static_cast<QWidget*>(tracker_),
                       static_cast<QWidget*>(trackers_), static_cast<QWidget*>(load_),
                       static_cast<QWidget*>(merkle_), static_cast<QWidget*>(private_),
                       static_cast<QWidget*>(comment_), static_cast<QWidget*>(source_),
                       static_cast<QWidget*>(web_seeds_), static_cast<QWidget*>(piece_size_),
                       static_cast<QWidget*>(add_files_), static_cast<QWidget*>(add_folder_)})
        w->setEnabled(!on);
    save_->setEnabled(!on && !lister_->running() && make_torrent_list_ok(files().size()));
    setAcceptDrops(!on);
    progress_->setValue(0);
    progress_->setVisible(on);
    // Starting hides the message of the previous attempt. Ending leaves it alone, since
    // finish_making decides whether to show one.
    if (on)
        message_->setVisible(false);
}

void Cdlg_make_torrent::show_progress() {
    int64_t total = state_->total;
    int64_t hashed = state_->hashed;
    // Multiplies before dividing, as the integer quotient alone would be 0 until the end: 750 of
    // 3000 bytes gives 750 * 1000 / 3000 = 250. Before the first report the total is 0 and the bar
    // stays empty.
    progress_->setValue(total > 0 ? static_cast<int>(hashed * progress_steps / total) : 0);
}

void Cdlg_make_torrent::timerEvent(QTimerEvent* event) {
    if (event->timerId() != poll_.timerId()) {
        QDialog::timerEvent(event);
        return;
    }
    if (!state_)
        return;
    // Has to come before finish_making, which drops the state that this reads.
    show_progress();
    if (state_->ended)
        finish_making();
}

// The timer stops first, so no further tick finds the making half cleared away. The join is short,
// as setting `ended` is the thread's last step, and the result is copied out before the state is
// dropped.
void Cdlg_make_torrent::finish_making() {
    poll_.stop();
    if (worker_.joinable())
        worker_.join();
    result_ = state_->result;
    state_.reset();
    set_making(false);
    // Sent after success, refusal and cancel alike. The result is in place by then, but
    // output_path_ is not yet set.
    emit making_ended();
    if (result_.ok()) {
        output_path_ = making_path_;
        accept();
        return;
    }
    // A cancelled making says nothing; a refusal says why.
    if (result_.status != make_torrent_status::cancelled) {
        // The window stays open with its fields enabled again, so the user can change something
        // and save once more.
        message_->setText(QString::fromStdString(result_.message));
        message_->setVisible(true);
    }
}

// Cancels and waits. The flag has to be raised before the join, or the window would hang until
// everything is hashed. The worker's result is discarded, and without a worker the call does
// nothing harmful.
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
    // Queued paths must not start another scan once the window is closing.
    pending_.clear();
    if (making()) {
        stop_worker();
        set_making(false);
        // Whatever the caller passed, a making cut short counts as rejected, so nothing is
        // announced or seeded.
        result = QDialog::Rejected;
    }
    save_window_placement(this, section);
    QDialog::done(result);
}

bool Cdlg_make_torrent::seed_after_making() const {
    return seed_->isChecked();
}

void Cdlg_make_torrent::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only if the drag was accepted here; drags without URLs are left alone.
    if (!making() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void Cdlg_make_torrent::dropEvent(QDropEvent* event) {
    QStringList paths;
    // Only URLs of local files become paths. If none is left, add_paths returns on the empty list.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile());
    event->acceptProposedAction();
    add_paths(paths);
}

void show_made_torrent(QWidget* parent, const Cdlg_make_torrent& dialog, int result) {
    if (result != QDialog::Accepted || dialog.output_path().isEmpty())
        return;
    // Created on the heap because show() returns at once and the message outlives this function.
    // It belongs to the page's window, as the dialog is about to go away.
    auto* message = new Cmade_torrent_message(
        parent, dialog.output_path(),
        QString::fromStdString(hex_encode(dialog.making_result().info_hash)));
    message->show();
}

// The seed box is read after the window has closed, which works because the caller still holds the
// dialog object.
void seed_made_torrent(Cpage_torrents& page, const Cdlg_make_torrent& dialog, int result) {
    if (result == QDialog::Accepted && dialog.seed_after_making() &&
        !dialog.output_path().isEmpty())
        page.open_torrent(dialog.output_path(), true);
}

void run_make_torrent_dialog(Cpage_torrents& page, const QStringList& paths) {
    Cdlg_make_torrent dialog(page.window());
    // Added before exec(), so the window opens with its listing already under way. An empty list
    // leaves it empty for the user to fill.
    dialog.add_paths(paths);
    int result = dialog.exec();
    // Both steps read the path and the result from the dialog, so they have to run before it goes
    // out of scope.
    show_made_torrent(page.window(), dialog, result);
    seed_made_torrent(page, dialog, result);
}
