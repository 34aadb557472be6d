// Reading one registry file's bytes from disk without trusting what the name leads to.
//
// A registry file is read only when it is a regular file: its name is looked at without
// following a link, and nothing else is ever opened (a FIFO would wait for a writer, a device
// could act on the open or never end, a link could lead to a file its owner never meant to
// show). The open refuses links (O_NOFOLLOW), never waits (O_NONBLOCK), and the handle is
// checked again (fstat) in case the name was replaced in between. A file larger than the
// limit is refused before it is read, and so is one that grows past it while it is read.
// The read asks stopped() between chunks, so a stop ends it within one chunk.
//
// Nothing of the file's content ever goes into a reason: reasons name the file's kind, its
// size or the system's error only.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The size limit when the settings give none.
inline constexpr qint64 kDefaultMaxRegistryFileSize = qint64(1) << 30;

struct TRegReadLimits {
    qint64 maxsize = kDefaultMaxRegistryFileSize;
    // Asked between chunks (and by the parser every few thousand lines); none: never stopped.
    std::function<bool()> stopped;
};

enum class TRegFileState {
    read,    // read whole
    missing, // no file of that name
    refused, // not a regular file, too large, or a read error: reason says which
    stopped, // stopped() answered true before the end
};

struct TRegFileBytes {
    TRegFileState state = TRegFileState::missing;
    QByteArray bytes;
    QString reason;
};

TRegFileBytes readregistryfile(const QString& path, const TRegReadLimits& limits);
