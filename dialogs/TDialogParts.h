// Pieces the settings dialogs share: the white header band with its one line of text, and a
// caption over a control.
#pragma once

#include <QString>

#include <QColor>

class QLabel;
class QWidget;

namespace tessora::dialogs {

// The widget fills its background with the colour (the dialogs and the window are white).
void fillBackground(QWidget& widget, const QColor& colour);

// The header band: a white strip across the dialog's top with the text.
QWidget* headerBand(const QString& text, QWidget* parent);
// A bold caption label ("Available", "Folder Filters").
QLabel* caption(const QString& text, QWidget* parent);

} // namespace tessora::dialogs
