// tessora_screenshots: shows the real main window and each dialog on the display it is given
// (Xvfb in scripts/screenshots.sh) and saves what the X server shows of each as a PNG.
//
//   tessora_screenshots OUTPUT_FOLDER TEMPLATE_DATABASE
//
// The program runs on a folder of its own (a copy of the template database, settings in an INI
// file there), so nothing of the user's is touched. The snapshot picture is taken while a stage
// runs: the real command over the root folder, stopped once the picture is taken.
#include "app/window/Tftessora.h"
#include "dialogs/TMessageBox.h"
#include "dialogs/TRegistryTreeModel.h"
#include "dialogs/TScheduleDialog.h"
#include "dialogs/Tfabout.h"
#include "dialogs/Tfdbpath.h"
#include "dialogs/Tfilters.h"
#include "dialogs/Tfoptions.h"
#include "snapshot/TSnapshotCommand.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <cstdio>

namespace {

// A few keys so the tree has something to expand.
struct TSampleRegistry : TRegistrySource {
    QStringList subkeys(const QString& path) override {
        if (path == QLatin1String("HKEY_CURRENT_USER"))
            return {QStringLiteral("AppEvents"),     QStringLiteral("Console"),
                    QStringLiteral("Control Panel"), QStringLiteral("Environment"),
                    QStringLiteral("Software"),      QStringLiteral("Volatile Environment")};
        if (path == QLatin1String("HKEY_CURRENT_USER\\Software"))
            return {QStringLiteral("Wine")};
        return {};
    }
};

void settle(int ms = 300) {
    QThread::msleep(static_cast<unsigned long>(ms / 2));
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms / 20);
        QThread::msleep(static_cast<unsigned long>(ms / 20));
    }
}

bool shoot(QWidget* window, const QString& file) {
    settle();
    const QPixmap pixmap = window->screen()->grabWindow(window->winId());
    const bool ok = !pixmap.isNull() && pixmap.save(file);
    std::printf("%s %s (%dx%d)\n", ok ? "saved" : "FAILED", qPrintable(file), pixmap.width(),
                pixmap.height());
    return ok;
}

void centreOver(QWidget* dialog, const QWidget* owner) {
    dialog->adjustSize();
    const QRect frame = owner->frameGeometry();
    dialog->move(frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tessora_screenshots OUTPUT_FOLDER TEMPLATE_DATABASE\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + QLatin1Char('/');
    QDir().mkpath(out);
    QTemporaryDir home;
    const QString dir = home.path() + QLatin1Char('/');
    for (const char* name : {"tessora1.crv", "tessora.crv"})
        if (!QFile::copy(QString::fromLocal8Bit(argv[2]), dir + QLatin1String(name))) {
            std::fprintf(stderr, "tessora_screenshots: cannot copy %s\n", argv[2]);
            return 1;
        }
    QSettings settings(dir + QStringLiteral("Tessora.conf"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Options/autocheck"), 0);
    settings.setValue(QStringLiteral("Options/Drives/count"), 1);
    settings.setValue(QStringLiteral("Options/Drives/0"), QStringLiteral("/"));

    bool ok = true;
    Tftessora* shown = nullptr;
    TWindowCommands commands;
    // The real command, unattended (no question), over the root folder, big enough to be caught while its
    // file stage runs; stopped once the picture is taken.
    commands.snapshot = [&](TTessora& core, bool) {
        QTimer::singleShot(4000, [&] {
            ok &= shoot(shown, out + QStringLiteral("main-snapshot.png"));
            core.ops().stopbtnClick();
        });
        buildnewdbbtnClick(core, true);
        return 0;
    };
    commands.verify = [](TTessora&, bool) { return 0; };
    TWindowSeams seams;
    seams.registry = std::make_shared<TSampleRegistry>();
    Tftessora window(dir, settings, commands, seams);
    shown = &window;
    window.centreOnScreen();
    window.show();
    if (window.FormShow({}) != TTessora::TStartup::Ready)
        return 1;
    ok &= shoot(&window, out + QStringLiteral("main-idle.png"));

    window.buildnewdbbtnClick();

    // A snapshot four days old and a verification seven days old: the verification is due.
    const double now = toDbTime(QDateTime::currentDateTime());
    window.core().db().setdbinfo_created(now - 4);
    window.core().db().setdbinfo_verify(now - 7);
    window.getinfo();
    ok &= shoot(&window, out + QStringLiteral("main-verify-due.png"));

    Tfoptions& options = window.fopt();
    centreOver(&options, &window);
    options.show();
    ok &= shoot(&options, out + QStringLiteral("basic-settings.png"));
    options.hide();

    Tfilters& filters = window.filters();
    filters.presetscomboSelect(0);
    filters.presetscomboSelect(2);
    filters.regpresetscomboSelect(0);
    centreOver(&filters, &window);
    filters.show();
    const QModelIndex software =
        filters.regmodel()->find(QStringLiteral("My Computer\\HKEY_CURRENT_USER\\Software"));
    filters.reglist()->expand(software.parent());
    filters.reglist()->setCurrentIndex(software);
    ok &= shoot(&filters, out + QStringLiteral("advanced-settings.png"));
    filters.hide();

    Tfdbpath& dbpath = window.fdbpath();
    dbpath.prepare(dir);
    dbpath.newdbp()->setText(QDir::homePath() + QLatin1Char('/'));
    centreOver(&dbpath, &window);
    dbpath.show();
    ok &= shoot(&dbpath, out + QStringLiteral("change-database-location.png"));
    dbpath.hide();

    Tfabout& about = window.fabout();
    centreOver(&about, &window);
    about.show();
    ok &= shoot(&about, out + QStringLiteral("about.png"));
    about.hide();

    TScheduleDialog properties(&window);
    properties.setTime({4, 0, true});
    centreOver(&properties, &window);
    properties.show();
    ok &= shoot(&properties, out + QStringLiteral("schedule-properties.png"));
    properties.hide();

    QMessageBox refusal(&window);
    fillMessageBox(refusal, {QStringLiteral("Error"),
                             QStringLiteral("You cannot change options while an operation is progress."),
                             {},
                             TMessageButtons::Ok,
                             TMessageIcon::Error});
    refusal.show();
    ok &= shoot(&refusal, out + QStringLiteral("message-error.png"));
    refusal.hide();

    QMessageBox question(&window);
    fillMessageBox(question,
                   {QStringLiteral("Database Version"),
                    QStringLiteral("The database version at %1 is out of date.").arg(dir + "tessora.crv"),
                    QStringLiteral("It must be updated with the new database format.\r\n\r\nNOTE: All "
                                   "stored information will be reset.\r\n\r\nContinue with update?"),
                    TMessageButtons::YesNo, TMessageIcon::Warning});
    question.show();
    ok &= shoot(&question, out + QStringLiteral("message-question.png"));
    question.hide();

    window.setCopyProgress(QStringLiteral("Relocating Database"), 40, 100);
    if (auto* copy = window.findChild<QWidget*>(QStringLiteral("copyprogress")))
        ok &= shoot(copy, out + QStringLiteral("copy-progress.png"));
    window.setCopyProgress(QStringLiteral("Relocating Database"), 100, 100);

    window.close();
    return ok ? 0 : 1;
}
