// The ready-made filters of the Advanced Settings dialog: eight folder presets, computed for the
// running user from the XDG base folders, and one registry-key preset.
//
//   INDEX  ITEM                            ENTRY
//   0      "Temporary Folder"              the temporary folder (QStandardPaths::TempLocation)
//   1      "User Cache Folder"             $XDG_CACHE_HOME (default ~/.cache)
//   2      "Thumbnails Folder"             $XDG_CACHE_HOME/thumbnails
//   3      "Trash Folder"                  $XDG_DATA_HOME/Trash (default ~/.local/share/Trash)
//   4      "Google Chrome Cache Folder"    $XDG_CACHE_HOME/google-chrome
//   5      "Mozilla Firefox Cache Folder"  $XDG_CACHE_HOME/mozilla/firefox
//   6      "Opera Cache Folder"            $XDG_CACHE_HOME/opera
//   7      "System Log Folder"             /var/log
//
// Every entry is a folder written from the root, without a trailing "/" (an entry added with
// "&Add Folder" has one; the list keeps the two as two entries, which filter the same folders). An
// entry that starts with "/" filters that folder and what is below it and nothing else (the folder
// filter's rule, PathText.h), so "/tmp" does not hide "/usr/lib/tmpfiles.d". A folder the system
// reports without a root (a relative XDG variable) gives no entry rather than a relative one, which
// would hide its names in every folder.
#pragma once

#include <QString>
#include <QStringList>

namespace tessora::dialogs {

// The items of the folder-preset list, in index order.
QStringList folderPresetNames();
// The entry of folder preset index; empty for an index outside 0..7.
QString folderPreset(int index);

// The items of the registry-preset list.
QStringList registryPresetNames();
// The entry of registry preset index ("Volatile Data": "HKEY_CURRENT_USER\Volatile Environment");
// empty for an index outside the list.
QString registryPreset(int index);

} // namespace tessora::dialogs
