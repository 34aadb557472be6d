// The registry stages of this platform: the registry of a Wine prefix (the one the setting
// "Options/wineprefix" names, else $WINEPREFIX, else ~/.wine), read from its files once per
// stage. A front end makes one and hands it to the core:
//
//   TWineRegistryStages registry;
//   core.registry = &registry;          // or runTerminal(arguments, &registry)
//
// It holds no state: one object serves every snapshot and verification of a run.
#pragma once

#include "core/TTessora.h"

class TWineRegistryStages final : public TRegistryStages {
public:
    // buildnewregdb (TRegistrySnapshotStage.h).
    void newregdbthreadExecute(TTessora& core) override;
    // verifyregdb (TRegistryVerifyStage.h).
    void verifyregthreadExecute(TTessora& core, TRegistryResult& result) override;
};
