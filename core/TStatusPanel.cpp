/*
 * Derives the status panel from the snapshot's and the last verification's day stamps, turning
 * each age into whole days by truncation. The snapshot rule runs first and the verification rule
 * second, so a stale verification's alert and image replace the snapshot's. Fields that neither
 * rule touches keep whatever the caller passed in.
 */
#include "core/TStatusPanel.h"

#include <cmath>

namespace {

// Whole 24-hour periods from then to now.
long long daysBetween(double now, double then) {
    return static_cast<long long>(std::trunc(now - then));
}

} // namespace

TStatusPanel getinfo(double created, double verify, double now, TStatusPanel panel) {
    const QString newSnapshot = QStringLiteral("Please create a new snapshot.");
    if (created == 0 || daysBetween(now, created) > 365) {
        panel.alertlabel = newSnapshot;
        panel.image = TAlertImage::NewSnapshot;
        panel.verifybtnEnabled = false;
    } else {
        const long long d = daysBetween(now, created);
        panel.agelabel = QStringLiteral("Database is %1 days old.").arg(d);
        panel.ageRed = d >= 5;
        if (d >= 5) {
            panel.alertlabel = newSnapshot;
            panel.image = TAlertImage::None;
        }
    }
    // A verification 365 or more days back is ignored, while a snapshot exactly 365 days old still
    // gets an age label.
    if (verify != 0 && daysBetween(now, verify) < 365) {
        const long long d = daysBetween(now, verify);
        panel.verifylabel = QStringLiteral("%1 days since last verify.").arg(d);
        panel.verifyRed = d >= 5;
        if (d >= 5) {
            panel.alertlabel = QStringLiteral("Please verify the system.");
            panel.image = TAlertImage::Verify;
        }
    }
    return panel;
}
