/*
 * Lets the user pick a new database folder. prepare shows the current folder and clears the new
 * one, and the browse button fills the new field from a folder chooser. Save accepts only when the
 * field names an existing directory; otherwise it shows an error through the message seam.
 */
#include "dialogs/Tfdbpath.h"

#include "dialogs/TWindowMessages.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString kSelectCaption = QStringLiteral("Select New Database Location");
}

Tfdbpath::Tfdbpath(TUserMessages* messages, QWidget* parent)
    : QDialog(parent), FOwnMessages(messages ? nullptr : std::make_unique<TWindowMessages>(this)),
      taskdlg(messages ? *messages : *FOwnMessages),
      FChooseFolder([](QWidget* owner, const QString& caption) {
          return QFileDialog::getExistingDirectory(owner, caption);
      }),
      FCurrentdbp(new QLineEdit(this)), FNewdbp(new QLineEdit(this)), FBrowse(new QToolButton(this)),
      FSave(new QPushButton(QStringLiteral("&Save"), this)),
      FCancel(new QPushButton(QStringLiteral("&Cancel"), this)) {
    setWindowTitle(QStringLiteral("Change Database Location"));
    FCurrentdbp->setObjectName(QStringLiteral("currentdbp"));
    FNewdbp->setObjectName(QStringLiteral("newdbp"));
    FCurrentdbp->setReadOnly(true);
    FCurrentdbp->setMinimumWidth(380);
    FBrowse->setText(QStringLiteral("..."));
    FBrowse->setToolTip(kSelectCaption);

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Current Datasbase Location"), this), 0, 0);
    grid->addWidget(FCurrentdbp, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("New Datasbase Location"), this), 2, 0);
    grid->addWidget(FNewdbp, 3, 0);
    grid->addWidget(FBrowse, 3, 1);
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(FSave);
    buttons->addWidget(FCancel);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Save is the default button, so pressing Enter in the fields tries to save.
    FSave->setDefault(true);

    connect(FBrowse, &QToolButton::clicked, this, &Tfdbpath::browseClick);
    connect(FSave, &QPushButton::clicked, this, &Tfdbpath::saveClick);
    connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
}

Tfdbpath::~Tfdbpath() = default;

void Tfdbpath::prepare(const QString& currentFolder) {
    FCurrentdbp->setText(currentFolder);
    // The new field is cleared so a reused dialog does not offer the previous choice.
    FNewdbp->clear();
}

QString Tfdbpath::newFolder() const {
    return FNewdbp->text();
}

void Tfdbpath::browseClick() {
    const QString folder = FChooseFolder(this, kSelectCaption);
    if (!folder.isEmpty())
        FNewdbp->setText(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

void Tfdbpath::saveClick() {
    const QString folder = FNewdbp->text();
    // Typed text is checked too: an empty field, or one that is not an existing directory, shows
    // the error and keeps the dialog open.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        taskdlg.show({QStringLiteral("Change Database Location"),
                      QStringLiteral("The new database path must exist."),
                      {},
                      TMessageButtons::Ok,
                      TMessageIcon::Error});
        return;
    }
    accept();
}
