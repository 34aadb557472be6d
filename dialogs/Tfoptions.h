// The Basic Settings dialog: which fixed drives (mount points) and which registry hives the
// snapshot covers, and whether the program checks for updates at start-up.
//
// Created once at program start and filled once (syncoptions); the lists keep the user's moves
// from one showing to the next, also when the dialog was cancelled. Save writes the settings and
// ends the dialog with Accepted; the main window then re-reads them and, when changed() is true,
// discards the snapshot's time stamps.
//
// Usage:
//     Tfoptions options(core.settings(), nullptr, window);
//     options.syncoptions(core.synced());
//     if (options.exec() == QDialog::Accepted && options.changed()) ...
#pragma once

#include "base/TUserMessages.h"
#include "settings/TSettingsStore.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QListWidget;
class QPushButton;

class Tfoptions : public QDialog {
    Q_OBJECT
public:
    // messages: the dialog's own message box (null: a QMessageBox over the dialog).
    explicit Tfoptions(TSettingsStore& settings, TUserMessages* messages = nullptr,
                       QWidget* parent = nullptr);
    ~Tfoptions() override;

    // Fills the four lists and the check box.
    void syncoptions(const TSyncedOptions& synced);
    // A drive or a hive was moved since the dialog was last shown.
    bool changed() const { return FChanged; }

    QCheckBox* autocheckcb() const { return FAutocheckcb; }
    QListWidget* availdrivelb() const { return FAvaildrivelb; }
    QListWidget* includedrivelb() const { return FIncludedrivelb; }
    QListWidget* availreglb() const { return FAvailreglb; }
    QListWidget* includereglb() const { return FIncludereglb; }
    QPushButton* addrive() const { return FAddrive; }
    QPushButton* removedrive() const { return FRemovedrive; }
    QPushButton* addreg() const { return FAddreg; }
    QPushButton* removereg() const { return FRemovereg; }
    QPushButton* savebtn() const { return FSavebtn; }
    QPushButton* cancelbtn() const { return FCancelbtn; }

    // The texts of a list, in order.
    static QStringList entries(const QListWidget* list);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void move(QListWidget* from, QListWidget* to, QPushButton* button);
    void Button1Click(); // Save

    TSettingsStore& FSettings;
    std::unique_ptr<TUserMessages> FOwnMessages;
    TUserMessages& taskdlg;
    bool FChanged = false;

    QCheckBox* FAutocheckcb;
    QListWidget* FAvaildrivelb;
    QListWidget* FIncludedrivelb;
    QListWidget* FAvailreglb;
    QListWidget* FIncludereglb;
    QPushButton* FAddrive;
    QPushButton* FRemovedrive;
    QPushButton* FAddreg;
    QPushButton* FRemovereg;
    QPushButton* FSavebtn;
    QPushButton* FCancelbtn;
};
