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
// has no key to put them in.
#pragma once

#include "platform/winereg/RegModel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

// One line that could not be read. message() gives "file:line: what 'text'".
struct TRegParseError {
    QString file;
    int line = 0;
    QString what;
    QByteArray text;

    QString message() const;
};

using TRegParseErrorSink = std::function<void(const TRegParseError&)>;

// Reads one registry file's bytes. prefixarch is the architecture of the prefix, as the files
// read before this one declared it: a file declaring another stops being read there, as Wine
// refuses it (unknown: this file sets it).
TRegHive parsewineregistry(QByteArrayView bytes, const QString& filename, const TRegParseErrorSink& sink,
                           TRegArch& prefixarch);
TRegHive parsewineregistry(QByteArrayView bytes, const QString& filename, const TRegParseErrorSink& sink);

// Reads the file at path in one go. A missing file is an empty hive; a file that exists but
// cannot be read is reported to the sink (line 0) and is an empty hive too.
TRegHive loadwineregistryfile(const QString& path, const TRegParseErrorSink& sink, TRegArch& prefixarch);
