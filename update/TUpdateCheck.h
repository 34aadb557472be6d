// The update check: asks the update server for the latest build number and says what to show.
//
// The request is an HTTPS GET of https://<host>/tessora/version.php?id=<UpdateRequestId>, the
// server's certificate verified by Qt against the system's certificate authorities (no error is
// ever ignored); plain HTTP only when the setting names it explicitly ("http://host"). Redirects
// are followed, never from HTTPS to HTTP; the request is given up after a time-out (10 seconds
// unless set otherwise). The reply's
// first line is the latest build number (the program version's digits without the dots, "0.1.0.56"
// gives 1056); further lines are ignored.
//
// The check waits in a local event loop that holds back user input, so the window that starts it
// keeps repainting while the server is slow but takes no clicks or keys until the check is over;
// it needs a QCoreApplication (or QApplication) and runs on the thread that owns it. A reply larger
// than MaxVersionReplyBytes counts as a failed request.
//
// Usage from the window:
//     TUpdateChecker checker(settingsUpdateHost);
//     TUpdateResult result = checker.check(currentversion, TUpdateCheckKind::Manual);
//     if (result.message) showMessage(*result.message);   // the content may hold a live link
#pragma once

#include "base/TMessage.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// The update server used when the settings name none.
inline constexpr char DefaultUpdateHost[] = "updates.tessora.invalid";
// The one query value every installation sends.
inline constexpr char UpdateRequestId[] = "9b1d40e7c2a65f83d07e4b19a2c6f5e8";
// The maker's fixed addresses.
inline constexpr char UpdatePageUrl[] = "https://www.tessora.invalid/download.html";
inline constexpr char WebSiteUrl[] = "https://www.tessora.invalid/";
inline constexpr char FeedbackAddress[] = "feedback@tessora.invalid";

inline constexpr std::chrono::milliseconds DefaultUpdateTimeout{10000};
// A reply longer than this is refused as a failed request.
inline constexpr qint64 MaxVersionReplyBytes = 65536;

// The version request's address on host: "name" or "name:port" (HTTPS), "https://name[:port]",
// or "http://name[:port]" (plain HTTP, only when written so; the scheme compared without regard
// to case).
QUrl versionRequestUrl(const QString& host);

// The feedback mail link: "mailto://", the feedback address, "?subject=" and the subject
// "Feedback on <fileVersion>" with each blank written %20, enclosed in double quotes.
QString feedbackmailto(const QString& fileVersion);

// The help page in the program's folder.
QString helpfile(const QString& programDir);

// A check from the Help menu reports an up-to-date program; the automatic one at start-up does not.
enum class TUpdateCheckKind { Manual, Automatic };

// What the request brought: the body, or why there is none.
struct TVersionReply {
    bool ok = false;
    QByteArray body;
    QString error;
};

enum class TUpdateStatus {
    Failed,          // no answer: the connection message
    UpdateAvailable, // the server's build is newer
    UpToDate,        // the server's build is not newer (or its first line is no number)
    EmptyReply       // the reply has no line: nothing is shown
};

struct TUpdateResult {
    TUpdateStatus status = TUpdateStatus::EmptyReply;
    qint64 latest = 0;               // the server's build number as read
    QString error;                   // why the request failed (for the log)
    std::optional<TMessage> message; // what to show, if anything
};

// The messages of the update check.
namespace TUpdateMessages {
// "Check for Updates"; "I am unable to connect to the update server at this time." and
// "Please try again later." on two lines; no content; OK; error.
TMessage unableToConnect();
// "Check for Updates"; "There is an update available!"; content: a link to the update page with the
// text "Click here to visit the home page"; OK; information.
TMessage updateAvailable();
// "Check for Updates"; "You have the current version!"; no content; OK; information.
TMessage currentVersion();
} // namespace TUpdateMessages

// The lines of a reply as a list of lines splits them: at CR LF, CR or LF; no line for an empty text
// and none after a final line end.
QStringList replyLines(const QByteArray& body);

// What a reply means for a program of build currentversion.
TUpdateResult evaluateVersionReply(const TVersionReply& reply, quint16 currentversion, TUpdateCheckKind kind);

// GETs url with redirects followed, waiting in a local event loop at most timeout.
TVersionReply fetchVersionReply(const QUrl& url, std::chrono::milliseconds timeout = DefaultUpdateTimeout);

class TUpdateChecker {
public:
    explicit TUpdateChecker(QString host = QString::fromLatin1(DefaultUpdateHost),
                            std::chrono::milliseconds timeout = DefaultUpdateTimeout);

    // Asks the server and says what to show.
    TUpdateResult check(quint16 currentversion, TUpdateCheckKind kind) const;

    const QString& host() const { return host_; }

private:
    QString host_;
    std::chrono::milliseconds timeout_;
};
