/*
 * Collects stamped log lines in memory under one mutex and writes them to the log file through
 * TSafeFolder. addlog builds each line, with control characters in the section and the message
 * escaped, and appends it. write turns every line so far into UTF-8 with CR LF endings and
 * replaces the file, keeping the lines whether or not it succeeds. lines and count read the list
 * under the same mutex.
 */
#include "log/TEventLog.h"

#include "log/TControlEscape.h"
#include "platform/safewrite/TSafeFolder.h"

#include <QFile>

#include <cstdio>

TEventLog::TEventLog(QString fileName, QLocale locale, TClock clock)
    : FFileName(std::move(fileName)), FLocale(std::move(locale)),
      FClock(clock ? std::move(clock) : TClock([] { return QDateTime::currentDateTime(); })) {}

namespace {

bool isPosixLocale(const QLocale& locale) {
    return locale.language() == QLocale::C;
}

// The long time format without its time-zone part ("t", with the blank before it).
QString timeWithSeconds(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::LongFormat);
    // " t" is removed first so the blank before the zone goes with it, then "t " for a zone at the
    // start, then any 't' left; "HH:mm:ss t" becomes "HH:mm:ss".
    format.remove(QLatin1String(" t"));
    format.remove(QLatin1String("t "));
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

} // namespace

QString TEventLog::stamp(const QDateTime& moment, const QLocale& locale) {
    const QTime time = moment.time();
    // Only 00:00:00.000 counts as midnight; one millisecond later the time is written.
    const bool midnight = time == QTime(0, 0); // exactly 00:00:00.000
    if (isPosixLocale(locale)) {
        return midnight ? moment.toString(QStringLiteral("yyyy-MM-dd"))
                        : moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // Outside the C locale the date uses the locale's short format.
    const QString date = locale.toString(moment.date(), QLocale::ShortFormat);
    if (midnight)
        return date;
    return date + QLatin1Char(' ') + locale.toString(time, timeWithSeconds(locale));
}

void TEventLog::addlog(const QString& section, const QString& msg) {
    // The clock is read and the line is built before the lock is taken, so only the append waits
    // on the mutex.
    QString line = QLatin1Char('[') + stamp(FClock(), FLocale) + QStringLiteral("] ") +
                   escapeControls(section) + QStringLiteral(": ") + escapeControls(msg);
    std::lock_guard lock(FMutex);
    FLines.append(std::move(line));
}

bool TEventLog::write() {
    // The lock is held through the whole write, so addlog calls from other threads wait until the
    // file is written.
    std::lock_guard lock(FMutex);
    QByteArray text;
    for (const QString& line : FLines) {
        text += line.toUtf8();
        text += "\r\n";
    }
    try {
        // The path is encoded to the file system's 8-bit form and split into folder and name for
        // TSafeFolder.
        const auto [folder, name] = tessora::platform::splitPath(QFile::encodeName(FFileName).toStdString());
        tessora::platform::TSafeFolder(folder).write(name, std::string_view(text.constData(), text.size()));
        return true;
    } catch (const tessora::platform::ESafeWrite& e) {
        std::fprintf(stderr, "tessora: cannot write the log file %s: %s\n", qPrintable(FFileName), e.what());
        return false;
    }
}

bool TEventLog::writeIfAny() {
    // With nothing logged, the existing file is left alone and the call counts as success.
    return count() > 0 ? write() : true;
}

QStringList TEventLog::lines() const {
    std::lock_guard lock(FMutex);
    return FLines;
}

int TEventLog::count() const {
    std::lock_guard lock(FMutex);
    return static_cast<int>(FLines.size());
}
