/*
 * Forwards each registry stage hook to buildnewregdb or verifyregdb; verification passes only the
 * core, with no result object.
 */
#include "TWineRegistryStages.h"

#include "TRegistrySnapshotStage.h"
#include "TRegistryVerifyStage.h"

void TWineRegistryStages::newregdbthreadExecute(TTessora& core) {
    buildnewregdb(core);
}

void TWineRegistryStages::verifyregthreadExecute(TTessora& core) {
    verifyregdb(core);
}
