// The status panel's facts: how old the snapshot is, how long since the last verification, and
// the one alert the window shows. Computed from the two time stamps of the integrity database;
// the window and the terminal only render them.
#pragma once

#include <QString>

enum class TAlertImage { None, NewSnapshot, Verify, Ok };

struct TStatusPanel {
    QString agelabel = QStringLiteral("Unknown");
    bool ageRed = false;
    QString verifylabel = QStringLiteral("Unknown");
    bool verifyRed = false;
    QString alertlabel = QStringLiteral("Everything appears to be normal");
    TAlertImage image = TAlertImage::Ok;
    bool verifybtnEnabled = true;
};

// Updates panel from the snapshot's and the last verification's time stamps (0: none) at the
// moment now, all three as day counts. Days are whole 24-hour periods. What the rules leave
// alone keeps its value in panel.
TStatusPanel getinfo(double created, double verify, double now, TStatusPanel panel);
