#include "schedule/TCrontab.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// A crontab command that has not answered in this time is taken as failed.
constexpr int CommandTimeoutMs = 30000;

// Runs the command with input on its standard input; false with a reason when it could not run to
// its end. The exit status and output are left in process.
bool run(QProcess& process, const QString& program, const QStringList& arguments, const QByteArray& input,
         QString& error) {
    process.start(program, arguments);
    if (!process.waitForStarted(CommandTimeoutMs)) {
        error = QStringLiteral("The command %1 could not be started: %2").arg(program, process.errorString());
        return false;
    }
    if (!input.isEmpty()) {
        process.write(input);
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(CommandTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        error = QStringLiteral("The command %1 did not finish.").arg(program);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        error = QStringLiteral("The command %1 ended abnormally.").arg(program);
        return false;
    }
    return true;
}

QString failure(QProcess& process, const QString& what) {
    const QString text = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (!text.isEmpty()) {
        return text;
    }
    return QStringLiteral("%1 failed with exit status %2.").arg(what).arg(process.exitCode());
}

} // namespace

TCrontab::TCrontab(QString program) : program_(std::move(program)) {}

QString TCrontab::resolved() const {
    if (program_.contains(QLatin1Char('/'))) {
        return program_;
    }
    return QStandardPaths::findExecutable(program_);
}

bool TCrontab::available() const {
    const QString path = resolved();
    return !path.isEmpty() && QFileInfo(path).isExecutable();
}

bool TCrontab::read(QByteArray& table, QString& error) const {
    QProcess process;
    if (!run(process, resolved().isEmpty() ? program_ : resolved(), {QStringLiteral("-l")}, {}, error)) {
        return false;
    }
    const QByteArray out = process.readAllStandardOutput();
    if (process.exitCode() == 0) {
        table = out;
        return true;
    }
    // cron says "no crontab for <user>" and fails when the user has never had a table.
    const QByteArray err = process.readAllStandardError();
    if (err.contains("no crontab for")) {
        table.clear();
        return true;
    }
    error = QString::fromLocal8Bit(err).trimmed();
    if (error.isEmpty()) {
        error = QStringLiteral("crontab -l failed with exit status %1.").arg(process.exitCode());
    }
    return false;
}

bool TCrontab::write(const QByteArray& table, QString& error) const {
    QProcess process;
    if (!run(process, resolved().isEmpty() ? program_ : resolved(), {QStringLiteral("-")}, table, error)) {
        return false;
    }
    if (process.exitCode() != 0) {
        error = failure(process, QStringLiteral("crontab -"));
        return false;
    }
    return true;
}
