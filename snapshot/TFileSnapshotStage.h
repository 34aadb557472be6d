// The file stage of a snapshot: every drive walked, every readable file outside the folder
// filters recorded in `files`, in the walk's order. Runs on the stage's worker thread.
//
// A file that cannot be read is left out (its reasons are in the log); a record that cannot be
// posted is logged under "New File Debug" and the stage goes on. Filtered files count as objects
// but are never read.
#pragma once

class TTessora;

void newdbthreadExecute(TTessora& core);
