// The user's crontab, read and written through the `crontab` command.
#pragma once

#include <QByteArray>
#include <QString>

// The table is handled as bytes: what is read is written back unchanged except for the lines a
// caller changes, whatever their encoding or line ends.
class TCrontab {
public:
    // program: the `crontab` command, looked up on PATH when it has no slash.
    explicit TCrontab(QString program = QStringLiteral("crontab"));

    // Whether the command can be run at all (found on PATH and executable). Without it there is no
    // scheduler on this system.
    bool available() const;

    // `crontab -l`. A user who has no crontab yet (the command says "no crontab for ...") has an
    // empty table. False with a message in error for every other failure.
    bool read(QByteArray& table, QString& error) const;

    // `crontab -` with the table on standard input: replaces the user's whole table. False with the
    // command's own message (or why it could not be run) in error.
    bool write(const QByteArray& table, QString& error) const;

private:
    QString resolved() const;

    QString program_;
};
