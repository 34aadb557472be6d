// The "Create New Snapshot" command: after a confirmation, empty the integrity tables, run the
// file stage and the registry stage on worker threads, and stamp the snapshot's completion.
//
// Unattended (the schedule's "/snap", or a script): no confirmation and no completion message,
// so a run that no one watches never waits on a dialog.
//
// The database must be this process's to write: when another process holds it the command says
// so and changes nothing.
#pragma once

class TTessora;

enum class TSnapshotOutcome { Declined, Completed, Stopped, InUse, ReadOnly, Failed };

TSnapshotOutcome buildnewdbbtnClick(TTessora& core, bool unattended);
