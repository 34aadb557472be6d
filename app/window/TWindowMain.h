// The window's way through the program, and whether there is a display to show it on.
#pragma once

#include "app/window/Tftessora.h"

// Whether a window can be shown: QT_QPA_PLATFORM names a platform that needs no display
// (offscreen, minimal, vnc ...), or an X server at $DISPLAY accepts a connection, or a Wayland
// compositor listens at $WAYLAND_DISPLAY and Qt has its Wayland plugin. Checked before any
// QGuiApplication exists, so Qt never aborts for want of a display.
//
// The check's X connection stays open while the object lives: an X server resets when its last
// client leaves (Xvfb does, unless started with -noreset), and Qt's own connection made during
// that reset would fail. Keep the object until the QApplication exists.
class TDisplayCheck {
public:
    TDisplayCheck();
    ~TDisplayCheck();
    TDisplayCheck(const TDisplayCheck&) = delete;
    TDisplayCheck& operator=(const TDisplayCheck&) = delete;

    bool available() const { return FAvailable; }

private:
    bool xServerReachable();

    bool FAvailable = false;
    void* FXcb = nullptr;        // libxcb, loaded at run time
    void* FConnection = nullptr; // xcb_connection_t*
};

// Runs the program with its window; a QApplication must exist. TCommand::Snapshot ("/snap"): the
// window starts minimised, the unattended snapshot runs and the program ends with the status the
// snapshot command returned, or unusableDatabaseStatus when the start-up ended for want of a
// usable database. Otherwise: 0 when the window closes, 1 when the start-up ended.
// registry: the registry stages the commands run (null: none).
int runWindow(TCommand command, TWindowCommands commands, TRegistryStages* registry,
              int unusableDatabaseStatus);
