/*
 * Small builders for the settings dialogs. Widgets are made with the given parent, so the parent's
 * widget tree owns them; the header band is a framed white strip with one bold black label inside
 * a padded horizontal layout.
 */
#include "dialogs/TDialogParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

namespace tessora::dialogs {

void fillBackground(QWidget& widget, const QColor& colour) {
    // Without auto-fill the palette's Window colour would not be painted behind the widget.
    widget.setAutoFillBackground(true);
    QPalette p = widget.palette();
    p.setColor(QPalette::Window, colour);
    widget.setPalette(p);
}

QWidget* headerBand(const QString& text, QWidget* parent) {
    auto* band = new QFrame(parent);
    band->setObjectName(QStringLiteral("headerband"));
    fillBackground(*band, Qt::white);
    // The palette is read again after fillBackground so the white Window colour is kept while the
    // text colour is set to black.
    QPalette p = band->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    band->setPalette(p);
    band->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(band);
    layout->setContentsMargins(12, 10, 12, 10);
    auto* label = new QLabel(text, band);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    layout->addWidget(label);
    return band;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

} // namespace tessora::dialogs
