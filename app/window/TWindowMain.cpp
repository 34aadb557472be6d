#include "TWindowMain.h"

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

// Whether an X server accepts a connection at $DISPLAY. libxcb is loaded at run time (it is what
// Qt's xcb plugin uses), so the program needs no X library to start without a display.
bool xServerReachable() {
    void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!xcb)
        return false;
    using TConnect = void* (*)(const char*, int*);
    using THasError = int (*)(void*);
    using TDisconnect = void (*)(void*);
    auto connect = reinterpret_cast<TConnect>(::dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<THasError>(::dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<TDisconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool ok = false;
    if (connect && hasError && disconnect) {
        void* connection = connect(nullptr, nullptr);
        ok = connection && hasError(connection) == 0;
        if (connection)
            disconnect(connection);
    }
    ::dlclose(xcb);
    return ok;
}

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

bool displayAvailable() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(QLatin1Char(':'), 0, 0);
    if (!platform.isEmpty() && platform != QLatin1String("xcb") &&
        !platform.startsWith(QLatin1String("wayland")))
        return true; // a platform chosen on purpose that needs no display (offscreen, vnc, ...)
    const bool x = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platform == QLatin1String("xcb"))
        return x && xServerReachable();
    if (platform.startsWith(QLatin1String("wayland")))
        return wayland && waylandReachable();
    if (wayland && waylandReachable())
        return true;
    if (x && xServerReachable()) {
        // Qt would try Wayland first when $WAYLAND_DISPLAY is set; the X server is the one that answers.
        if (wayland)
            qputenv("QT_QPA_PLATFORM", "xcb");
        return true;
    }
    return false;
}

int runWindow(const QStringList& arguments, TWindowCommands commands) {
    QSettings settings; // the organisation and application names are set by main
    Tftessora window(programFolder(), settings, std::move(commands));
    const bool snap = !arguments.isEmpty() && arguments.first() == QLatin1String("/snap");
    window.centreOnScreen();
    if (snap)
        window.showMinimized();
    else
        window.show();
    if (window.FormShow(arguments) == TTessora::TStartup::Ended)
        return 1;
    if (window.core().autoclose || window.closePending()) {
        // The scheduled run ends after its snapshot.
        window.close();
        while (window.closePending() && window.isVisible())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return 0;
    }
    return QApplication::exec();
}
