// The window's way through the program, and whether there is a display to show it on.
#pragma once

#include "Tftessora.h"

#include <QStringList>

// True when a window can be shown: QT_QPA_PLATFORM names a platform that needs no display
// (offscreen, minimal, vnc ...), or an X server at $DISPLAY accepts a connection, or a Wayland
// compositor listens at $WAYLAND_DISPLAY and Qt has its Wayland plugin. Checked before any
// QGuiApplication exists, so Qt never aborts for want of a display.
bool displayAvailable();

// Runs the program with its window; a QApplication must exist. "/snap": the window starts
// minimised, the unattended snapshot runs and the program ends. Returns the exit status.
int runWindow(const QStringList& arguments, TWindowCommands commands);
