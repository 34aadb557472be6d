#include "app/window/TWindowMain.h"

#include "dialogs/TWineRegistrySource.h"
#include "platform/winereg/WineRegistry.h"
#include "settings/TSettingsStore.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QSettings>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

bool waylandReachable() {
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    if (platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty())
        return false;
    QString socketPath = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!socketPath.startsWith(QLatin1Char('/')))
        socketPath = qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + socketPath;
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    if (path.size() >= static_cast<int>(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Whether an X server accepts a connection at $DISPLAY. libxcb is loaded at run time (it is what
// Qt's xcb plugin uses), so the program needs no X library to start without a display.
bool TDisplayCheck::xServerReachable() {
    FXcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!FXcb)
        return false;
    using TConnect = void* (*)(const char*, int*);
    using THasError = int (*)(void*);
    auto connect = reinterpret_cast<TConnect>(::dlsym(FXcb, "xcb_connect"));
    auto hasError = reinterpret_cast<THasError>(::dlsym(FXcb, "xcb_connection_has_error"));
    if (!connect || !hasError || !::dlsym(FXcb, "xcb_disconnect"))
        return false;
    FConnection = connect(nullptr, nullptr);
    return FConnection && hasError(FConnection) == 0;
}

TDisplayCheck::TDisplayCheck() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(QLatin1Char(':'), 0, 0);
    const bool x = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!platform.isEmpty() && platform != QLatin1String("xcb") &&
        !platform.startsWith(QLatin1String("wayland"))) {
        FAvailable = true; // a platform chosen on purpose that needs no display (offscreen, vnc, ...)
    } else if (platform == QLatin1String("xcb")) {
        FAvailable = x && xServerReachable();
    } else if (platform.startsWith(QLatin1String("wayland"))) {
        FAvailable = wayland && waylandReachable();
    } else if (wayland && waylandReachable()) {
        FAvailable = true;
    } else if (x && xServerReachable()) {
        // Qt would try Wayland first when $WAYLAND_DISPLAY is set; the X server is the one that answers.
        if (wayland)
            qputenv("QT_QPA_PLATFORM", "xcb");
        FAvailable = true;
    }
}

TDisplayCheck::~TDisplayCheck() {
    if (FConnection) {
        using TDisconnect = void (*)(void*);
        reinterpret_cast<TDisconnect>(::dlsym(FXcb, "xcb_disconnect"))(FConnection);
    }
    if (FXcb)
        ::dlclose(FXcb);
}

int runWindow(TCommand command, TWindowCommands commands, TRegistryStages* registry,
              int unusableDatabaseStatus) {
    QSettings settings(tessora::settings::settingsFile(), QSettings::IniFormat);
    const QString programDir = programFolder();
    TWindowSeams seams;
    // The registry tree of Advanced Settings shows the configured Wine prefix.
    const TSettingsStore store(settings, programDir);
    seams.registry =
        std::make_shared<TWineRegistrySource>(wineprefixfolder(store.winePrefix()), store.maxHiveSize());
    Tftessora window(programDir, settings, std::move(commands), std::move(seams));
    window.core().registry = registry;
    const bool snap = command == TCommand::Snapshot;
    window.centreOnScreen();
    if (snap)
        window.showMinimized();
    else
        window.show();
    if (window.FormShow(command) == TTessora::TStartup::Ended)
        return snap ? unusableDatabaseStatus : 1;
    // The scheduled run ends after its snapshot; a window its user closed while the start-up still
    // ran (the update check waits for the server) is closed already.
    if (window.core().autoclose || window.closePending() || !window.isVisible()) {
        window.close();
        while (window.closePending() && window.isVisible())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return snap ? window.lastStatus() : 0;
    }
    return QApplication::exec();
}
