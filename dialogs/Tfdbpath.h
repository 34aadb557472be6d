// The Change Database Location dialog: shows the database's folder and takes a new one, typed or
// picked with the folder chooser. Save closes it only when the new folder exists.
//
// It lives beside the main window rather than in integrity/, whose libraries stay free of widgets.
//
// Usage:
//     dbpath.prepare(folderOfDatabase);        // current box filled, new field cleared
//     if (dbpath.exec() == QDialog::Accepted) relocateDatabase(..., dbpath.newFolder());
#pragma once

#include "base/TUserMessages.h"

#include <QDialog>

#include <functional>
#include <memory>

class QLineEdit;
class QPushButton;
class QToolButton;

class Tfdbpath : public QDialog {
    Q_OBJECT
public:
    // Asks the user for a folder; the empty text when cancelled.
    using TChooseFolder = std::function<QString(QWidget* parent, const QString& caption)>;

    explicit Tfdbpath(TUserMessages* messages = nullptr, QWidget* parent = nullptr);
    ~Tfdbpath() override;

    void prepare(const QString& currentFolder);
    QString newFolder() const;
    void setChooseFolder(TChooseFolder choose) { FChooseFolder = std::move(choose); }

    void browseClick();
    void saveClick();

    QLineEdit* currentdbp() const { return FCurrentdbp; }
    QLineEdit* newdbp() const { return FNewdbp; }
    QToolButton* browsebtn() const { return FBrowse; }
    QPushButton* savebtn() const { return FSave; }
    QPushButton* cancelbtn() const { return FCancel; }

private:
    std::unique_ptr<TUserMessages> FOwnMessages;
    TUserMessages& taskdlg;
    TChooseFolder FChooseFolder;
    QLineEdit* FCurrentdbp;
    QLineEdit* FNewdbp;
    QToolButton* FBrowse;
    QPushButton* FSave;
    QPushButton* FCancel;
};
