/*
 * Builds the Advanced Settings dialog and edits two lists of filter entries, folders and registry
 * keys, which the caller reads back after exec. Entries come from the folder chooser, the two
 * preset combos or the node selected in the registry tree. Every addition goes through addUnique,
 * which refuses an exact-text duplicate with a message through taskdlg. The preset combos are
 * refilled at construction and at every showEvent, while the lists change only through syncoptions
 * and the handlers, so edits survive a cancel. The constructor calls setRegistrySource once, so
 * FRegmodel is set before any handler runs.
 */
#include "dialogs/Tfilters.h"

#include "dialogs/TDialogParts.h"
#include "dialogs/TFolderPresets.h"
#include "dialogs/TRegistryTreeModel.h"
#include "dialogs/TWindowMessages.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

const QString kAddFolderFilter = QStringLiteral("Add Folder Filter");
const QString kFolderFiltered = QStringLiteral("That folder is already filtered.");

// Collects the item texts in list order; used both for the duplicate check in addUnique and for
// folderEntries and registryEntries.
QStringList entries(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Removes only the first selected item, and with no selection does nothing; takeItem hands the
// item back without an owner, so it is deleted here.
void removeSelected(QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (!selected.isEmpty())
        delete list->takeItem(list->row(selected.first()));
}

// Auto-default is off so that pressing Enter while one of these buttons has focus still triggers
// Save, the dialog's default button.
QPushButton* button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setAutoDefault(false);
    b->setMinimumWidth(120);
    return b;
}

} // namespace

// FOwnMessages is declared before taskdlg, so it is constructed first and the reference can bind
// to it when messages is null; swapping those two members would make taskdlg bind to a pointer not
// yet built.
Tfilters::Tfilters(TUserMessages* messages, QWidget* parent)
    : QDialog(parent), FOwnMessages(messages ? nullptr : std::make_unique<TWindowMessages>(this)),
      taskdlg(messages ? *messages : *FOwnMessages),
      FChooseFolder([](QWidget* owner, const QString& caption) {
          return QFileDialog::getExistingDirectory(owner, caption);
      }),
      FPresetscombo(new QComboBox(this)), FRegpresetscombo(new QComboBox(this)),
      FFolderfilters(new QListWidget(this)), FRegfilters(new QListWidget(this)),
      FReglist(new QTreeView(this)), FAddfolder(button(QStringLiteral("&Add Folder"), this)),
      FRemovefolder(button(QStringLiteral("&Remove Folder"), this)),
      FAddkey(button(QStringLiteral("&Add Key"), this)),
      FRemovekey(button(QStringLiteral("&Remove Key"), this)),
      FSavebtn(new QPushButton(QStringLiteral("&Save"), this)),
      FCancelbtn(new QPushButton(QStringLiteral("&Cancel"), this)) {
    setWindowTitle(QStringLiteral("Advanced Settings"));
    tessora::dialogs::fillBackground(*this, Qt::white);
    FPresetscombo->setObjectName(QStringLiteral("presetscombo"));
    FRegpresetscombo->setObjectName(QStringLiteral("regpresetscombo"));
    FFolderfilters->setObjectName(QStringLiteral("folderfilters"));
    FRegfilters->setObjectName(QStringLiteral("regfilters"));
    FReglist->setObjectName(QStringLiteral("reglist"));
    FPresetscombo->setPlaceholderText(QStringLiteral("Folder Presets"));
    FRegpresetscombo->setPlaceholderText(QStringLiteral("Registry Presets"));
    for (QComboBox* combo : {FPresetscombo, FRegpresetscombo}) {
        combo->setMinimumWidth(240);
        // The caption shown before a choice reads as the list's name, not as a greyed-out hint.
        QPalette captionPalette = combo->palette();
        captionPalette.setColor(QPalette::PlaceholderText, captionPalette.color(QPalette::ButtonText));
        combo->setPalette(captionPalette);
    }
    FFolderfilters->setFixedSize(460, 110);
    FRegfilters->setFixedSize(300, 180);
    FReglist->setFixedSize(300, 180);
    FReglist->setHeaderHidden(true);
    FReglist->setUniformRowHeights(true);
    // Installs a model without a source at once, so FRegmodel is set before addkeyClick or
    // regmodel() can use it.
    setRegistrySource(nullptr);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->addWidget(tessora::dialogs::headerBand(
        QStringLiteral("Select the folders and registry keys you wish to filter."), this));

    auto* folders = new QGridLayout;
    folders->setContentsMargins(12, 4, 12, 0);
    folders->setHorizontalSpacing(12);
    folders->addWidget(tessora::dialogs::caption(QStringLiteral("Folder Filters"), this), 0, 0);
    folders->addWidget(FPresetscombo, 1, 0, Qt::AlignLeft);
    folders->addWidget(FFolderfilters, 2, 0);
    auto* folderButtons = new QVBoxLayout;
    folderButtons->addWidget(FAddfolder);
    folderButtons->addWidget(FRemovefolder);
    folderButtons->addStretch();
    folders->addLayout(folderButtons, 2, 1);
    folders->setColumnStretch(2, 1);
    layout->addLayout(folders);

    auto* keys = new QGridLayout;
    keys->setContentsMargins(12, 8, 12, 0);
    keys->setHorizontalSpacing(12);
    keys->addWidget(tessora::dialogs::caption(QStringLiteral("Registry Key Filters"), this), 0, 0);
    keys->addWidget(FRegpresetscombo, 1, 0, Qt::AlignLeft);
    keys->addWidget(FReglist, 2, 0);
    keys->addWidget(FRegfilters, 2, 1);
    auto* keyButtons = new QHBoxLayout;
    keyButtons->addStretch();
    keyButtons->addWidget(FAddkey);
    keyButtons->addWidget(FRemovekey);
    keys->addLayout(keyButtons, 3, 0, 1, 2);
    layout->addLayout(keys);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 8, 12, 0);
    buttons->addStretch();
    buttons->addWidget(FSavebtn);
    buttons->addWidget(FCancelbtn);
    layout->addLayout(buttons);
    // The dialog takes its layout's size hint and cannot be resized, in keeping with the fixed
    // list sizes above.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    FSavebtn->setDefault(true);

    connect(FAddfolder, &QPushButton::clicked, this, &Tfilters::addfolderClick);
    connect(FRemovefolder, &QPushButton::clicked, this, &Tfilters::removefolderClick);
    connect(FAddkey, &QPushButton::clicked, this, &Tfilters::addkeyClick);
    connect(FRemovekey, &QPushButton::clicked, this, &Tfilters::removekeyClick);
    // activated fires only on a user's choice and not on setCurrentIndex, so refilling the combos
    // in fillPresets adds no entry.
    connect(FPresetscombo, &QComboBox::activated, this, &Tfilters::presetscomboSelect);
    connect(FRegpresetscombo, &QComboBox::activated, this, &Tfilters::regpresetscomboSelect);
    connect(FSavebtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(FCancelbtn, &QPushButton::clicked, this, &QDialog::reject);
    // Filled here as well, so the combos hold their items before the first showing.
    fillPresets();
}

Tfilters::~Tfilters() = default;

// The view is switched to the new model before the old one is deleted, so it never refers to a
// destroyed model; on the first call FRegmodel is null and the delete does nothing.
void Tfilters::setRegistrySource(std::shared_ptr<TRegistrySource> source) {
    auto* model = new TRegistryTreeModel(std::move(source), this);
    FReglist->setModel(model);
    delete FRegmodel;
    FRegmodel = model;
    FReglist->expand(model->index(0, 0)); // "My Computer" shows its three hives
}

// Replaces both lists outright; whatever the user added or removed before is discarded.
void Tfilters::syncoptions(const TSyncedOptions& synced) {
    FFolderfilters->clear();
    FFolderfilters->addItems(synced.folderfilter);
    FRegfilters->clear();
    FRegfilters->addItems(synced.registryfilter);
}

QStringList Tfilters::folderEntries() const {
    return entries(FFolderfilters);
}

QStringList Tfilters::registryEntries() const {
    return entries(FRegfilters);
}

// Rebuilding before the base showEvent returns both combos to their placeholder each time the
// dialog opens, whatever was picked the last time.
void Tfilters::showEvent(QShowEvent* event) {
    fillPresets();
    QDialog::showEvent(event);
}

void Tfilters::fillPresets() {
    FPresetscombo->clear();
    FPresetscombo->addItems(tessora::dialogs::folderPresetNames());
    FPresetscombo->setCurrentIndex(-1); // shows "Folder Presets"
    FRegpresetscombo->clear();
    FRegpresetscombo->addItems(tessora::dialogs::registryPresetNames());
    FRegpresetscombo->setCurrentIndex(-1);
}

void Tfilters::addUnique(QListWidget* list, const QString& entry, const QString& title,
                         const QString& instruction) {
    // Exact, case-sensitive text match: "/var/log" and "/var/log/" count as different entries.
    if (entries(list).contains(entry)) {
        taskdlg.show({title, instruction, {}, TMessageButtons::Ok, TMessageIcon::Error});
        return;
    }
    list->addItem(entry);
}

void Tfilters::addfolderClick() {
    const QString folder = FChooseFolder(this, QStringLiteral("Select Folder"));
    if (folder.isEmpty())
        return;
    // A chooser result gets a trailing slash, so "/var/log" becomes "/var/log/", while "/" stays
    // as it is; preset entries skip this step and keep their own form.
    const QString entry = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    addUnique(FFolderfilters, entry, kAddFolderFilter, kFolderFiltered);
}

void Tfilters::removefolderClick() {
    removeSelected(FFolderfilters);
}

// index comes from the combo's activated signal; folderPreset gives empty text for an index past
// the list, and an empty entry adds nothing.
void Tfilters::presetscomboSelect(int index) {
    const QString entry = tessora::dialogs::folderPreset(index);
    if (!entry.isEmpty())
        addUnique(FFolderfilters, entry, kAddFolderFilter, kFolderFiltered);
}

void Tfilters::addkeyClick() {
    // The tree path includes the root name, e.g. "My Computer\HKEY_CURRENT_USER\Software";
    // removing the root and its backslash leaves "HKEY_CURRENT_USER\Software". The root node's own
    // path has no backslash after the name, so it survives unchanged and is caught by the check
    // below.
    QString path = FRegmodel->path(FReglist->currentIndex());
    path.remove(TRegistryTreeModel::kRoot + QLatin1Char('\\'));
    // "My Computer" itself names no key: filtering it would filter nothing.
    if (path.isEmpty() || path == TRegistryTreeModel::kRoot)
        return;
    addUnique(FRegfilters, path, QStringLiteral("Add Registry Filter"),
              QStringLiteral("That key already filtered."));
}

void Tfilters::removekeyClick() {
    removeSelected(FRegfilters);
}

// Same duplicate rule as the other add paths but with its own title and wording, so a key added by
// preset and then from the tree is refused with the tree's message, and the reverse with this one.
void Tfilters::regpresetscomboSelect(int index) {
    const QString entry = tessora::dialogs::registryPreset(index);
    if (!entry.isEmpty())
        addUnique(FRegfilters, entry, QStringLiteral("Add Registry Key Filter"),
                  QStringLiteral("That key is already filtered."));
}
