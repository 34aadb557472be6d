/*
 * Routes the core's two registry stage hooks straight to buildnewregdb and verifyregdb, holding no
 * state of its own.
 */
#include "verify/TWineRegistryStages.h"

#include "snapshot/TRegistrySnapshotStage.h"
#include "verify/TRegistryVerifyStage.h"

void TWineRegistryStages::newregdbthreadExecute(TTessora& core) {
    buildnewregdb(core);
}

void TWineRegistryStages::verifyregthreadExecute(TTessora& core, TRegistryResult& result) {
    verifyregdb(core, result);
}
