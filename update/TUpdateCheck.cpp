/*
 * Checks whether a newer build is published. versionRequestUrl turns a host setting into the
 * version query URL, fetchVersionReply fetches it synchronously under a time limit and a size
 * limit, and evaluateVersionReply reads the body's first line as a build number and compares it
 * with the running one. TUpdateChecker::check runs those three in that order with its stored host
 * and timeout. The result carries a status and, for a failed fetch, an available update or a
 * manual check that finds the current version, a message to show; an empty reply or an automatic
 * up-to-date check carries none.
 */
#include "update/TUpdateCheck.h"

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

QUrl versionRequestUrl(const QString& host) {
    static const QLatin1String plain("http://");
    static const QLatin1String secure("https://");
    QString scheme = QStringLiteral("https");
    QString name = host;
    if (host.startsWith(plain, Qt::CaseInsensitive)) {
        scheme = QStringLiteral("http");
        name = host.mid(plain.size());
    } else if (host.startsWith(secure, Qt::CaseInsensitive)) {
        name = host.mid(secure.size());
    }
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return QUrl(QStringLiteral("%1://%2/tessora/version.php?id=%3")
                    .arg(scheme, name, QLatin1String(UpdateRequestId)));
}

QString feedbackmailto(const QString& fileVersion) {
    QString subject = QStringLiteral("Feedback on ") + fileVersion;
    // Only spaces are percent-encoded, and the subject is wrapped in double quotes.
    subject.replace(QLatin1Char(' '), QStringLiteral("%20"));
    return QStringLiteral("mailto://") + QLatin1String(FeedbackAddress) + QStringLiteral("?subject=\"") +
           subject + QLatin1Char('"');
}

QString helpfile(const QString& programDir) {
    return QDir(programDir).filePath(QStringLiteral("tessora.html"));
}

namespace TUpdateMessages {

TMessage unableToConnect() {
    return {
        QStringLiteral("Check for Updates"),
        QStringLiteral("I am unable to connect to the update server at this time.\nPlease try again later."),
        {},
        TMessageButtons::Ok,
        TMessageIcon::Error};
}

TMessage updateAvailable() {
    return {QStringLiteral("Check for Updates"), QStringLiteral("There is an update available!"),
            QStringLiteral("<a href=\"%1\">Click here to visit the home page</a>")
                .arg(QLatin1String(UpdatePageUrl)),
            TMessageButtons::Ok, TMessageIcon::Information};
}

TMessage currentVersion() {
    return {QStringLiteral("Check for Updates"),
            QStringLiteral("You have the current version!"),
            {},
            TMessageButtons::Ok,
            TMessageIcon::Information};
}

} // namespace TUpdateMessages

// Splits on CR, LF or a CRLF pair, which counts as one break; a final break adds no empty line but
// consecutive breaks do, so "12\r\n" gives one line and "\n\n" gives two empty ones.
QStringList replyLines(const QByteArray& body) {
    QStringList lines;
    const QString text = QString::fromUtf8(body);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n')) {
            ++end;
        }
        lines.append(text.mid(start, end - start));
        if (end < text.size() && text[end] == QLatin1Char('\r') && end + 1 < text.size() &&
            text[end + 1] == QLatin1Char('\n')) {
            ++end;
        }
        start = end + 1;
    }
    return lines;
}

namespace {

// The first line as a decimal number; 0 when it is none.
qint64 readBuild(const QString& line) {
    bool ok = false;
    const qint64 value = line.trimmed().toLongLong(&ok, 10);
    // Surrounding whitespace is ignored; any other non-numeric text gives 0, which is never above
    // a quint16 version and so reads as up to date.
    return ok ? value : 0;
}

} // namespace

TUpdateResult evaluateVersionReply(const TVersionReply& reply, quint16 currentversion,
                                   TUpdateCheckKind kind) {
    TUpdateResult result;
    // A failed fetch keeps its error text and gets the unable-to-connect message.
    if (!reply.ok) {
        result.status = TUpdateStatus::Failed;
        result.error = reply.error;
        result.message = TUpdateMessages::unableToConnect();
        return result;
    }
    const QStringList lines = replyLines(reply.body);
    if (lines.isEmpty()) {
        // An empty body ends with this status and no message.
        result.status = TUpdateStatus::EmptyReply;
        return result;
    }
    result.latest = readBuild(lines.first());
    // A first line of 120 against a running version of 118 is an update; equal or lower is up to
    // date, and only a manual check then carries the current-version message.
    if (result.latest > currentversion) {
        result.status = TUpdateStatus::UpdateAvailable;
        result.message = TUpdateMessages::updateAvailable();
    } else {
        result.status = TUpdateStatus::UpToDate;
        if (kind == TUpdateCheckKind::Manual) {
            result.message = TUpdateMessages::currentVersion();
        }
    }
    return result;
}

TVersionReply fetchVersionReply(const QUrl& url, std::chrono::milliseconds timeout) {
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // NoLessSafeRedirectPolicy follows redirects but never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Qt's transfer timeout aborts a stalled transfer, while the timer below bounds the whole
    // wait.
    request.setTransferTimeout(static_cast<int>(timeout.count()));

    // Declared after network, the owned reply is destroyed before the manager when the function
    // returns.
    const std::unique_ptr<QNetworkReply> reply(network.get(request));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    bool tooLarge = false;
    // With the reply as context the connection ends with the reply; the flag lets the result tell
    // a timeout from other aborts.
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&] {
        timedOut = true;
        reply->abort();
    });
    // A version reply is one short line; a server that sends more than this is not answering the
    // request, and its reply is not held in memory.
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&](qint64 received, qint64) {
                         if (received > MaxVersionReplyBytes && !tooLarge) {
                             tooLarge = true;
                             reply->abort();
                         }
                     });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeout);
    // A reply that has already finished has already sent its finished signal, and the loop would
    // then wait for the timer, so the wait is skipped.
    if (!reply->isFinished()) {
        // User input is not processed while the loop runs, so the interface cannot start other
        // work during the check.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    timer.stop();

    TVersionReply result;
    // Both limits abort the reply, which then also reports an error, so the flags are checked
    // first to give the specific reason; a 5000 ms timeout is reported as 5 seconds.
    if (tooLarge) {
        result.error =
            QStringLiteral("The update server's reply is larger than %1 bytes.").arg(MaxVersionReplyBytes);
    } else if (timedOut) {
        result.error = QStringLiteral("The update server did not answer within %1 seconds.")
                           .arg(static_cast<double>(timeout.count()) / 1000.0);
    } else if (reply->error() != QNetworkReply::NoError) {
        result.error = reply->errorString();
    } else {
        result.ok = true;
        result.body = reply->readAll();
    }
    return result;
}

TUpdateChecker::TUpdateChecker(QString host, std::chrono::milliseconds timeout)
    : host_(std::move(host)), timeout_(timeout) {}

TUpdateResult TUpdateChecker::check(quint16 currentversion, TUpdateCheckKind kind) const {
    // Builds the URL, fetches it and evaluates the reply in that order, with the host and timeout
    // stored by the constructor.
    return evaluateVersionReply(fetchVersionReply(versionRequestUrl(host_), timeout_), currentversion, kind);
}
