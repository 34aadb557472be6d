// Reader of Wine's registry files ("WINE REGISTRY Version 2": system.reg, user.reg,
// userdef.reg) into a TRegHive, line by line as Wine's own loader reads them.
//
// The file format (one item per line; lines end in LF, a CR before it is dropped):
//
//   WINE REGISTRY Version 2                  first line, exactly; otherwise nothing is read
//   ;; All keys relative to REGISTRY\\Machine header comment: the key the file is loaded into
//   #arch=win64                               before the first key: win32 or win64
//   [Software\\Wine\\Fonts] 1700000000        a key: its path below the root, elements joined by
//                                             an escaped backslash; an optional Unix time follows
//   #time=1d9e...                             key options: modification time, class, link mark;
//   #class="..."   #link                      any other "#" line is passed over
//   @="text"                                  the default value
//   "Name"="text"                             REG_SZ
//   "Name"=str(2):"text"  str(7):"a\0b\0"     REG_EXPAND_SZ, REG_MULTI_SZ (str: is REG_SZ)
//   "Name"=dword:0000001f                     REG_DWORD
//   "Name"=hex:0a,ff   hex(N):..              REG_BINARY, type N (hexadecimal); a trailing "\"
//     0b,0c                                   continues the bytes on the next line
//   ; comment, or an empty line
//
// Strings and names take the escapes \\ \" \[ \] (any other escaped character is itself),
// \a \b \e \f \n \r \t \v, up to three octal digits (\0 is NUL) and \x with up to four
// hexadecimal digits (one UTF-16 code unit); bytes above 0x7F are UTF-8 (invalid sequences are
// dropped, as Wine drops them). A key that has subkeys but no values is not written by Wine: it
// exists because its descendants name it. Names and data keep the code units as read.
//
// Damaged input is read the way Wine's loader reads it: a value line whose data cannot be
// read (an unknown "str(1):" form, a bad hex list) leaves an empty REG_NONE value of that
// name; any line that cannot be read at all (a malformed key or value name, a value before any
// key, unrecognised text) is reported to the error sink and passed over, and the rest is read.
// Values after a key line that could not be read are reported and passed over too, as Wine
// has no key to put them in. A file whose first line is not the header is not a registry file:
// it is reported and nothing of it is read (TRegHive::registryfile stays false).
//
// What is reported names the file, the line and what was wrong, never the line's text: a
// registry file can hold passwords, and a name given as a registry file can lead anywhere.
#pragma once

#include "platform/winereg/RegFileRead.h"
#include "platform/winereg/RegModel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

// One line that could not be read (line 0: the file as a whole). message() gives
// "file:line: what".
struct TRegParseError {
    QString file;
    int line = 0;
    QString what;

    QString message() const;
};

using TRegParseErrorSink = std::function<void(const TRegParseError&)>;

// Reads one registry file's bytes. prefixarch is the architecture of the prefix, as the files
// read before this one declared it: a file declaring another stops being read there, as Wine
// refuses it (unknown: this file sets it). stopped, when given, is asked every few thousand
// lines; once it answers true the reading ends there (the hive holds what was read so far).
TRegHive parsewineregistry(QByteArrayView bytes, const QString& filename, const TRegParseErrorSink& sink,
                           TRegArch& prefixarch, const std::function<bool()>& stopped = {});
TRegHive parsewineregistry(QByteArrayView bytes, const QString& filename, const TRegParseErrorSink& sink);

// One registry file as loaded: its hive, and whether it could be read whole. state is
//   read      read, and it is a registry file (damaged lines inside went to the sink)
//   missing   no such file: an empty hive
//   refused   not a regular file, too large, unreadable, or not a registry file (reason says
//             which; the sink got it too, as line 0, or as line 1 "Not a registry file"): an
//             empty hive
//   stopped   limits.stopped answered true: an empty hive
struct TRegFileLoad {
    TRegHive hive;
    TRegFileState state = TRegFileState::missing;
    QString reason;
};

// Reads the file at path (RegFileRead.h) and parses it.
TRegFileLoad loadwineregistryfile(const QString& path, const TRegParseErrorSink& sink, TRegArch& prefixarch,
                                  const TRegReadLimits& limits = {});
