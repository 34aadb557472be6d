/*
 * Shows a message in a box over the owner and maps the pressed button to the seam's result.
 */
#include "dialogs/TWindowMessages.h"

#include "dialogs/TMessageBox.h"

TMessageResult TWindowMessages::show(const TMessage& message) {
    const QMessageBox::StandardButton pressed = showMessage(FOwner, message);
    if (message.buttons == TMessageButtons::Ok)
        return TMessageResult::Ok;
    return pressed == QMessageBox::Yes ? TMessageResult::Yes : TMessageResult::No;
}
