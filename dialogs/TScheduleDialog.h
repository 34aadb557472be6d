// The snapshot task's properties: the time of day it runs and whether it runs at all.
#pragma once

#include "schedule/TSnapshotTask.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QTimeEdit;

// Usage: TScheduleDialog dialog(window); dialog.setTime(task.time.value_or(TSnapshotTime{}));
//        if (dialog.exec() == QDialog::Accepted) schedule.editschedule(dialog.time());
class TScheduleDialog : public QDialog {
    Q_OBJECT
public:
    explicit TScheduleDialog(QWidget* parent = nullptr);

    void setTime(const TSnapshotTime& time);
    TSnapshotTime time() const;

    QTimeEdit* timeEdit() const { return timeEdit_; }
    QCheckBox* enabledBox() const { return enabledBox_; }
    QDialogButtonBox* buttons() const { return buttons_; }

private:
    QTimeEdit* timeEdit_;
    QCheckBox* enabledBox_;
    QDialogButtonBox* buttons_;
};
