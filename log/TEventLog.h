// The event log of one run of the program: lines collected in memory, written whole to
// "tessora.log" at the moments the commands choose.
//
// A line is "[stamp] section: message". The stamp is the local date in the user's short date
// format, a blank and the time with seconds (no time-zone name); at exactly 00:00:00.000 the
// blank and the time are left out. In the C/POSIX locale the stamp is "yyyy-MM-dd HH:mm:ss".
// Control characters in the section and the message are written escaped (escapecontrols(): a
// file name holding CR LF cannot make a line of its own); all other text, ": " included, is
// written unchanged.
//
// The file is UTF-8 without a byte-order mark, each line ended by CR LF, and is replaced as a
// whole (a TSafeFolder write: a temporary file beside it, then renamed), so it only ever holds
// this run's lines. It is 0600: only its owner reads it. A write that fails or is refused (the
// log is a link, its folder is a link or another user's) leaves the file as it was and the lines
// in memory, says why in one line on stderr and returns false; the caller goes on.
//
// Threads: addlog may be called from any thread; appends and writes are serialised by one mutex.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

class TEventLog {
public:
    using TClock = std::function<QDateTime()>;

    // fileName: the log file's full path. clock: the time source (the local time by default).
    explicit TEventLog(QString fileName, QLocale locale = QLocale::system(), TClock clock = {});

    void addlog(const QString& section, const QString& msg);
    // Replaces the file with every line so far. False (and one line on stderr) when it cannot.
    bool write();
    // write() only when at least one line was logged.
    bool writeIfAny();

    QStringList lines() const;
    int count() const;
    const QString& fileName() const { return FFileName; }

    // The stamp of a moment as the log writes it.
    static QString stamp(const QDateTime& moment, const QLocale& locale);

private:
    const QString FFileName;
    const QLocale FLocale;
    const TClock FClock;
    mutable std::mutex FMutex;
    QStringList FLines; // GUARDED_BY(FMutex)
};
