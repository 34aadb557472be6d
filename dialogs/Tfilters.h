// The Advanced Settings dialog: the folder filters and the registry-key filters, with a folder
// chooser, the registry tree and the presets (TFolderPresets.h).
//
// Created once at program start and filled once (syncoptions); the two lists keep the user's
// edits from one showing to the next, also when the dialog was cancelled; the preset lists are
// rebuilt at every showing. Save ends the dialog with Accepted; the main window writes the lists.
// An entry the list already holds is refused with a message (three wordings: the folder one, the
// "&Add Key" one and the registry-preset one).
//
// Usage:
//     Tfilters filters(nullptr, window);
//     filters.setRegistrySource(source);            // the registry the tree shows
//     filters.syncoptions(core.synced());
//     if (filters.exec() == QDialog::Accepted) write(filters.folderEntries(), filters.registryEntries());
#pragma once

#include "base/TUserMessages.h"
#include "settings/TSettingsStore.h"

#include <QDialog>

#include <functional>
#include <memory>

class QComboBox;
class QListWidget;
class QPushButton;
class QTreeView;
class TRegistrySource;
class TRegistryTreeModel;

class Tfilters : public QDialog {
    Q_OBJECT
public:
    // Asks the user for a folder; the empty text when cancelled.
    using TChooseFolder = std::function<QString(QWidget* parent, const QString& caption)>;

    // messages: the dialog's own message box (null: a QMessageBox over the dialog).
    explicit Tfilters(TUserMessages* messages = nullptr, QWidget* parent = nullptr);
    ~Tfilters() override;

    void syncoptions(const TSyncedOptions& synced);
    // The registry the tree shows (null: the hives without keys).
    void setRegistrySource(std::shared_ptr<TRegistrySource> source);
    // The folder chooser (default: QFileDialog::getExistingDirectory).
    void setChooseFolder(TChooseFolder choose) { FChooseFolder = std::move(choose); }

    QStringList folderEntries() const;
    QStringList registryEntries() const;

    // The handlers, callable from tests.
    void addfolderClick();
    void removefolderClick();
    void presetscomboSelect(int index);
    void addkeyClick();
    void removekeyClick();
    void regpresetscomboSelect(int index);

    QComboBox* presetscombo() const { return FPresetscombo; }
    QComboBox* regpresetscombo() const { return FRegpresetscombo; }
    QListWidget* folderfilters() const { return FFolderfilters; }
    QListWidget* regfilters() const { return FRegfilters; }
    QTreeView* reglist() const { return FReglist; }
    TRegistryTreeModel* regmodel() const { return FRegmodel; }
    QPushButton* addfolderbtn() const { return FAddfolder; }
    QPushButton* removefolderbtn() const { return FRemovefolder; }
    QPushButton* addkeybtn() const { return FAddkey; }
    QPushButton* removekeybtn() const { return FRemovekey; }
    QPushButton* savebtn() const { return FSavebtn; }
    QPushButton* cancelbtn() const { return FCancelbtn; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Adds entry unless the list holds it; then shows the duplicate message.
    void addUnique(QListWidget* list, const QString& entry, const QString& title, const QString& instruction);
    void fillPresets();

    std::unique_ptr<TUserMessages> FOwnMessages;
    TUserMessages& taskdlg;
    TChooseFolder FChooseFolder;

    QComboBox* FPresetscombo;
    QComboBox* FRegpresetscombo;
    QListWidget* FFolderfilters;
    QListWidget* FRegfilters;
    QTreeView* FReglist;
    TRegistryTreeModel* FRegmodel = nullptr;
    QPushButton* FAddfolder;
    QPushButton* FRemovefolder;
    QPushButton* FAddkey;
    QPushButton* FRemovekey;
    QPushButton* FSavebtn;
    QPushButton* FCancelbtn;
};
