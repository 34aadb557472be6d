/*
 * Edits a TSnapshotTime in a fixed-size dialog. setTime loads a time of day and the enabled flag
 * into a time edit and a check box, and time reads them back. The time edit is greyed out while
 * the box is unchecked.
 */
#include "dialogs/TScheduleDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QTimeEdit>
#include <QVBoxLayout>

TScheduleDialog::TScheduleDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromLatin1(TessoraTaskName));

    auto* intro =
        new QLabel(QStringLiteral("Tessora takes a snapshot of the system every day at this time."), this);
    intro->setWordWrap(true);
    intro->setMinimumWidth(320);

    timeEdit_ = new QTimeEdit(this);
    timeEdit_->setDisplayFormat(QStringLiteral("HH:mm"));
    enabledBox_ = new QCheckBox(QStringLiteral("&Enabled"), this);
    enabledBox_->setToolTip(
        QStringLiteral("A task that is not enabled stays in the schedule but does not run."));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Start time:"), timeEdit_);
    form->addRow(QString(), enabledBox_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Keeps the time edit's enabled state following the box whenever the user toggles it.
    connect(enabledBox_, &QCheckBox::toggled, timeEdit_, &QWidget::setEnabled);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(buttons_);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Starts from a default TSnapshotTime, so a dialog shown without setTime still has consistent
    // controls.
    setTime({});
}

void TScheduleDialog::setTime(const TSnapshotTime& time) {
    timeEdit_->setTime(QTime(time.hour, time.minute));
    enabledBox_->setChecked(time.enabled);
    // Needed besides the toggled connection: setChecked emits toggled only on a change, so when
    // the box already holds the given state the time edit would keep whatever state it had.
    timeEdit_->setEnabled(time.enabled);
}

TSnapshotTime TScheduleDialog::time() const {
    const QTime chosen = timeEdit_->time();
    // The time is read even while the edit is disabled, so a disabled task keeps its chosen time.
    return {chosen.hour(), chosen.minute(), enabledBox_->isChecked()};
}
