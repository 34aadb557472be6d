/*
 * Drives one whole-system command on the main thread: begin() resets the operation control and
 * shows the progress panel, prepare() and stage() run bodies through runandwait and turn a
 * reported error into the failed state, end() hides the panel and sets the status from outcome(),
 * and finish() refreshes the status and writes the log. FFailed is the only state kept here; with
 * the control's abort flag it decides outcome() and keeps later stages from running.
 */
#include "stages/TOperationScope.h"

#include "core/TTessora.h"

TOperationScope::TOperationScope(TTessora& core, QString command)
    : FCore(core), FCommand(std::move(command)) {}

// Logs the error under "Error" and marks the failure without a message box; fail() adds the box,
// while prepare() and stage() do not.
void TOperationScope::failwith(const QString& error) {
    FFailed = true;
    FCore.log().addlog(QStringLiteral("Error"), error);
}

void TOperationScope::fail(const QString& error) {
    failwith(error);
    FCore.messages().show({kApplicationTitle, error, {}, TMessageButtons::Ok, TMessageIcon::Error});
}

bool TOperationScope::prepare(const std::function<void()>& body) {
    QString error;
    if (FCore.ops().runandwait(body, false, &error))
        return true;
    failwith(error);
    return false;
}

void TOperationScope::begin(const QString& title) {
    TOperationControl& ops = FCore.ops();
    TProgressView& view = ops.view();
    ops.resetForOperation();
    view.setCurrentOperation(title);
    view.clearAlert();
    view.setTimeLeft(QString());
    view.setProgress(0);
    view.setControls(true, false, true);
    view.setPanelVisible(true);
    view.setCommandsEnabled(false, false);
    // Zeroed after resetForOperation, so the object count and the clock that duration() reads both
    // start at this begin().
    ops.gobjectcount = 0;
    ops.gstart = ops.now();
}

bool TOperationScope::stage(const QString& section, const QString& logline,
                            const std::function<void()>& body) {
    TOperationControl& ops = FCore.ops();
    // Checked before logging, so after a stop or the first failure every later stage neither logs
    // nor runs, and returns false.
    if (ops.abort || FFailed)
        return false;
    FCore.log().addlog(section, logline);
    QString error;
    if (ops.runandwait(body, true, &error))
        return true;
    failwith(error);
    return false;
}

TOperationScope::TOutcome TOperationScope::outcome() const {
    if (FFailed)
        return TOutcome::Failed;
    // Failure outranks a Stop: an operation that failed and was then aborted reads Failed.
    return FCore.ops().abort ? TOutcome::Stopped : TOutcome::Completed;
}

QString TOperationScope::duration() const {
    TOperationControl& ops = FCore.ops();
    return DurationAsString(toDbTime(ops.now()) - toDbTime(ops.gstart));
}

void TOperationScope::end(bool verifyEnabled) {
    TProgressView& view = FCore.ops().view();
    view.setPanelVisible(false);
    view.setCommandsEnabled(true, verifyEnabled);
    switch (outcome()) {
    case TOutcome::Completed:
        view.setStatus(FCommand + QStringLiteral(" Complete."));
        break;
    case TOutcome::Stopped:
        view.setStatus(FCommand + QStringLiteral(" Aborted."));
        break;
    case TOutcome::Failed:
        view.setStatus(FCommand + QStringLiteral(" Failed."));
        break;
    }
    view.setObject(QString());
}

void TOperationScope::finish() {
    FCore.refreshStatus();
    FCore.log().writeIfAny();
    FCore.ops().view().setCurrentOperation(QStringLiteral("Welcome to Tessora!"));
}
