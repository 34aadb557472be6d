/*
 * Builds the Basic Settings dialog: two pairs of available and included lists, for drives and for
 * hives, between which the user moves entries one at a time, plus the update check box. Each move
 * button is enabled only while its source list has a selection. move sets FChanged and showEvent
 * clears it, so changed() reports any move made during the current showing. Save checks that both
 * included lists are non-empty before writing anything, then syncs the store, reports success and
 * accepts; Cancel only rejects, and the lists keep their state for the next showing.
 */
#include "dialogs/Tfoptions.h"

#include "dialogs/TDialogParts.h"
#include "dialogs/TWindowMessages.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kError = QStringLiteral("Error");

// One pair of lists with the two move buttons between them, as a grid row of the dialog.
void addPair(QGridLayout* grid, int row, QListWidget* avail, QListWidget* include, QPushButton* add,
             QPushButton* remove, QWidget* parent) {
    // Column 0 holds the available list, column 1 the move buttons and column 2 the included list;
    // the captions sit on row and the lists on row + 1, so each pair takes two grid rows.
    grid->addWidget(tessora::dialogs::caption(QStringLiteral("Available"), parent), row, 0);
    grid->addWidget(tessora::dialogs::caption(QStringLiteral("Included"), parent), row, 2);
    grid->addWidget(avail, row + 1, 0);
    auto* buttons = new QVBoxLayout;
    buttons->addStretch();
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    grid->addLayout(buttons, row + 1, 1);
    grid->addWidget(include, row + 1, 2);
    for (QListWidget* list : {avail, include}) {
        // Single selection keeps each move to one entry.
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setFixedSize(200, 96);
    }
    for (QPushButton* button : {add, remove}) {
        // The buttons start disabled and are enabled only by the selection handler that the
        // constructor connects.
        button->setEnabled(false);
        button->setAutoDefault(false);
        button->setMinimumWidth(120);
    }
}

void fill(QListWidget* list, const QStringList& items) {
    list->clear();
    list->addItems(items);
}

} // namespace

// FOwnMessages comes before taskdlg in the member order, so it exists by the time taskdlg binds to
// it when messages is null.
Tfoptions::Tfoptions(TSettingsStore& settings, TUserMessages* messages, QWidget* parent)
    : QDialog(parent), FSettings(settings),
      FOwnMessages(messages ? nullptr : std::make_unique<TWindowMessages>(this)),
      taskdlg(messages ? *messages : *FOwnMessages),
      FAutocheckcb(new QCheckBox(QStringLiteral("&Check for Updates at Startup"), this)),
      FAvaildrivelb(new QListWidget(this)), FIncludedrivelb(new QListWidget(this)),
      FAvailreglb(new QListWidget(this)), FIncludereglb(new QListWidget(this)),
      FAddrive(new QPushButton(QStringLiteral("&Add Drive"), this)),
      FRemovedrive(new QPushButton(QStringLiteral("&Remove Drive"), this)),
      FAddreg(new QPushButton(QStringLiteral("&Add Hive"), this)),
      FRemovereg(new QPushButton(QStringLiteral("&Remove Hive"), this)),
      FSavebtn(new QPushButton(QStringLiteral("&Save"), this)),
      FCancelbtn(new QPushButton(QStringLiteral("&Cancel"), this)) {
    setWindowTitle(QStringLiteral("Basic Settings"));
    tessora::dialogs::fillBackground(*this, Qt::white);
    FAvaildrivelb->setObjectName(QStringLiteral("availdrivelb"));
    FIncludedrivelb->setObjectName(QStringLiteral("includedrivelb"));
    FAvailreglb->setObjectName(QStringLiteral("availreglb"));
    FIncludereglb->setObjectName(QStringLiteral("includereglb"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->addWidget(tessora::dialogs::headerBand(
        QStringLiteral("Select the drives and registry hives you wish to monitor."), this));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 4, 12, 0);
    body->addWidget(FAutocheckcb);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(4);
    grid->setHorizontalSpacing(12);
    addPair(grid, 0, FAvaildrivelb, FIncludedrivelb, FAddrive, FRemovedrive, this);
    // Row 2 is an empty 8-pixel gap between the drive pair on rows 0 and 1 and the hive pair on
    // rows 3 and 4.
    grid->setRowMinimumHeight(2, 8);
    addPair(grid, 3, FAvailreglb, FIncludereglb, FAddreg, FRemovereg, this);
    body->addLayout(grid);
    layout->addLayout(body);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 8, 12, 0);
    buttons->addStretch();
    buttons->addWidget(FSavebtn);
    buttons->addWidget(FCancelbtn);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    FSavebtn->setDefault(true);

    // The button is the connection's context object, so the connection ends with the button; the
    // button's enabled state follows whether its source list has any selection.
    auto enableOnSelection = [](QListWidget* list, QPushButton* button) {
        connect(list, &QListWidget::itemSelectionChanged, button,
                [list, button] { button->setEnabled(!list->selectedItems().isEmpty()); });
    };
    enableOnSelection(FAvaildrivelb, FAddrive);
    enableOnSelection(FIncludedrivelb, FRemovedrive);
    enableOnSelection(FAvailreglb, FAddreg);
    enableOnSelection(FIncludereglb, FRemovereg);
    // Add moves from available to included and Remove moves back; each passes its own button so
    // move can disable it.
    connect(FAddrive, &QPushButton::clicked, this,
            [this] { move(FAvaildrivelb, FIncludedrivelb, FAddrive); });
    connect(FRemovedrive, &QPushButton::clicked, this,
            [this] { move(FIncludedrivelb, FAvaildrivelb, FRemovedrive); });
    connect(FAddreg, &QPushButton::clicked, this, [this] { move(FAvailreglb, FIncludereglb, FAddreg); });
    connect(FRemovereg, &QPushButton::clicked, this,
            [this] { move(FIncludereglb, FAvailreglb, FRemovereg); });
    connect(FSavebtn, &QPushButton::clicked, this, &Tfoptions::Button1Click);
    connect(FCancelbtn, &QPushButton::clicked, this, &QDialog::reject);
}

Tfoptions::~Tfoptions() = default;

// Replaces all four lists and the check box; FChanged is not touched here, since showEvent resets
// it.
void Tfoptions::syncoptions(const TSyncedOptions& synced) {
    fill(FAvaildrivelb, synced.availableDrives);
    fill(FIncludedrivelb, synced.includedDrives);
    fill(FAvailreglb, synced.availableHives);
    fill(FIncludereglb, synced.includedHives);
    FAutocheckcb->setChecked(synced.autocheck);
}

QStringList Tfoptions::entries(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Clearing it at every show limits changed() to the current showing: a move there and back still
// counts until the dialog is shown again.
void Tfoptions::showEvent(QShowEvent* event) {
    FChanged = false;
    QDialog::showEvent(event);
}

void Tfoptions::move(QListWidget* from, QListWidget* to, QPushButton* button) {
    const QList<QListWidgetItem*> selected = from->selectedItems();
    if (selected.isEmpty())
        return;
    // Under single selection the first selected item is the only one; it is appended at the end of
    // the target list, so moving "/data/" into {"/"} gives {"/", "/data/"}.
    const QString entry = selected.first()->text();
    to->addItem(entry);
    delete from->takeItem(from->row(selected.first()));
    // The selection is cleared and the button disabled explicitly, so the button stays off until
    // the user selects again.
    from->clearSelection();
    button->setEnabled(false);
    FChanged = true;
}

void Tfoptions::Button1Click() {
    // Drives are checked before hives, so with both lists empty only the drive message appears; a
    // refusal returns before any write and leaves the dialog open.
    const QStringList drives = entries(FIncludedrivelb);
    const QStringList hives = entries(FIncludereglb);
    if (drives.isEmpty()) {
        taskdlg.show({kError,
                      QStringLiteral("You have not selected any drives to scan."),
                      {},
                      TMessageButtons::Ok,
                      TMessageIcon::Error});
        return;
    }
    if (hives.isEmpty()) {
        taskdlg.show({kError,
                      QStringLiteral("You have not selected any registry hives to scan."),
                      {},
                      TMessageButtons::Ok,
                      TMessageIcon::Error});
        return;
    }
    // Writes happen only after both checks pass; sync flushes them to storage before the success
    // message and accept.
    FSettings.writeAutoCheck(FAutocheckcb->isChecked());
    FSettings.writelist(tessora::settings::kDrives, drives);
    FSettings.writelist(tessora::settings::kHives, hives);
    FSettings.sync();
    taskdlg.show({QStringLiteral("Success"),
                  QStringLiteral("Your selections have been saved."),
                  {},
                  TMessageButtons::Ok,
                  TMessageIcon::Information});
    accept();
}
