// The German translation: built from the tree's .ts file, found for a
// German locale, and shown in the lists, menus and dialogs.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QtTest>

#include "front_end/dlg_remove.h"
#include "front_end/list_columns.h"
#include "front_end/list_models.h"
#include "front_end/main_window.h"
#include "front_end/torrent_rows.h"
#include "front_end/translations.h"
#include "test_support.h"

// Checks that German text reaches the user through the whole chain: the translation lookup, the
// torrent list model, the window's menu bar and the remove dialog. QtTest runs the slots in
// declaration order, and the translator is installed for the whole application. The test expecting
// English therefore comes before the one that installs German.
class Ctranslation_tests : public QObject {
    Q_OBJECT
private slots:
    void no_translation_for_other_languages();
    void german_is_shown();
};

void Ctranslation_tests::no_translation_for_other_languages() {
    QVERIFY(!install_translations(QLocale(QLocale::Japanese), {HARVANE_TRANSLATIONS_DIR}));
    QCOMPARE(QCoreApplication::translate("torrent_state", "Downloading"), QString("Downloading"));
}

void Ctranslation_tests::german_is_shown() {
    // The first folder is not expected to hold a translation, so the search has to go on to the
    // second. An Austrian locale must be served by the general German text.
    QVERIFY(install_translations(QLocale(QLocale::German, QLocale::Austria),
                                 {QDir::tempPath() + "/none", HARVANE_TRANSLATIONS_DIR}));
    QCOMPARE(QCoreApplication::translate("torrent_state", "Downloading"), QString("Lädt herunter"));

    Ctest_torrent t;
    t.size = 1000;
    t.state = 0;
    t.left = 10;
    t.error = "disk full";
    Ctorrent_rows rows;
    // The error text is in the bytes only because snapshot_bytes is given true. The state column
    // then shows "Fehler: disk full" instead of a state name.
    rows.read(snapshot_bytes({t}, true), true);
    Ctorrent_list_model model(rows, nullptr);
    model.update();
    int state = static_cast<int>(torrent_column::state);
    QCOMPARE(model.index(0, state).data().toString(), QString("Fehler: disk full"));
    QCOMPARE(
        model.headerData(static_cast<int>(torrent_column::eta), Qt::Horizontal, Qt::DisplayRole)
            .toString(),
        QString("Restzeit"));

    // Built after the translation is installed, so its menu texts are already looked up in German.
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    QCOMPARE(window.menuBar()->actions().front()->text(), QString("&Datei"));
    // The number in the question is the count of names: three here, two below. The flag selects
    // the wording.
    Cdlg_remove many(nullptr, {"A", "B", "C"}, true);
    QVERIFY2(many.question->text().startsWith("Diese 3 Torrents entfernen"),
             qPrintable(many.question->text()));
    Cdlg_remove one(nullptr, {"A", "B"}, false);
    QVERIFY(one.question->text().startsWith("Diese 2 Torrents aus der Liste"));
}

int main(int argc, char** argv) {
    QString environment = use_private_environment();
    QApplication app(argc, argv);
    Ctranslation_tests tests;
    int result = QTest::qExec(&tests, argc, argv);
    QDir(environment).removeRecursively();
    return result;
}

#include "translation_tests.moc"
