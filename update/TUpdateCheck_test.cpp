/*
 * Tests the update check against a small HTTP server on the loopback address, along with the
 * helpers for the request address, the feedback link, the help page and line splitting. The
 * check's local event loop also drives the fake server, so checker and server share the one test
 * thread and need the QCoreApplication made in main. Each test first gives server paths fixed
 * responses, then calls check. It compares the result's status, build number and message, and
 * reads back the recorded request targets to see what was actually sent.
 */
#include "update/TUpdateCheck.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <map>

namespace {

// A small HTTP server on 127.0.0.1 run by the test's own event loop (the check's local loop serves
// it while the request waits). Each path answers with a fixed raw response; every request target is
// recorded.
class TFakeUpdateServer {
public:
    // Listening without a port lets the system pick a free one, read back through serverPort();
    // accept drains whatever connections are pending when the signal arrives.
    TFakeUpdateServer() {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
        server_.listen(QHostAddress::LocalHost);
    }

    // The server's address as the settings name a plain HTTP server: explicitly.
    QString host() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    // Used to name the same server without a scheme, so that the checker asks it over HTTPS.
    quint16 port() const { return server_.serverPort(); }

    // Answers path with status 200 and body.
    void text(const QByteArray& path, const QByteArray& body) {
        // Content-Length tells the client where the body ends, and Connection: close matches serve
        // closing the socket after writing.
        responses_[path] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    // Stored as given, for status lines and headers that text cannot produce, such as a redirect
    // or a server error.
    void raw(const QByteArray& path, const QByteArray& response) { responses_[path] = response; }
    // Accepts the connection on path and never answers.
    void silent(const QByteArray& path) { responses_[path] = QByteArray(); }

    // Kept in arrival order, including the second request of a redirect and requests for unknown
    // paths.
    const std::vector<QByteArray>& targets() const { return targets_; }

private:
    // One signal can stand for several connections, so the loop takes them until none is left; the
    // socket is the context object of its readyRead connection.
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
        }
    }

    // Bytes build up per socket until the blank line that ends the headers, so a request that
    // arrives in pieces is answered once and only when complete; no body is waited for.
    void serve(QTcpSocket* socket) {
        QByteArray& request = pending_[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n")) {
            return;
        }
        // The request target is the second word of the request line: "GET /a?x HTTP/1.1" gives
        // "/a?x", and a line without it gives an empty target.
        const QByteArray target = request.left(request.indexOf("\r\n")).split(' ').value(1);
        targets_.push_back(target);
        // The query is cut off before the lookup, so "/a?x" finds the response stored for "/a"; a
        // target without '?' is used whole.
        const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        const auto found = responses_.find(path);
        if (found == responses_.end()) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else if (found->second.isEmpty()) {
            return;
        } else {
            socket->write(found->second);
        }
        // Closing after each answer ends the connection, so every request the client makes arrives
        // on a new socket.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    std::map<QByteArray, QByteArray> responses_;
    std::map<QTcpSocket*, QByteArray> pending_;
    std::vector<QByteArray> targets_;
};

// The path is the key the fake server looks responses up by; the target is the full request line
// word the check must send, query included.
const QByteArray VersionPath = "/tessora/version.php";
const QByteArray VersionTarget = "/tessora/version.php?id=9b1d40e7c2a65f83d07e4b19a2c6f5e8";

// A port on which nothing listens.
quint16 closedPort() {
    // Binds a free loopback port, reads its number and closes it again, giving a port on which a
    // connection is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// Covers a kept port, a dropped trailing slash, a scheme matched regardless of case, and a host
// that only begins with "http" taken as a name, not a scheme.
TEST(TUpdateCheckTest, RequestAddressFeedbackLinkAndHelpPage) {
    // HTTPS unless the setting says http:// itself.
    const std::pair<const char*, const char*> hosts[] = {
        {"updates.tessora.invalid", "https://updates.tessora.invalid"},
        {"updates.tessora.invalid:8443", "https://updates.tessora.invalid:8443"},
        {"https://updates.tessora.invalid/", "https://updates.tessora.invalid"},
        {"http://updates.tessora.invalid:8080", "http://updates.tessora.invalid:8080"},
        {"HTTP://updates.tessora.invalid", "http://updates.tessora.invalid"},
        {"httpx.tessora.invalid", "https://httpx.tessora.invalid"},
    };
    for (const auto& [host, address] : hosts)
        EXPECT_EQ(versionRequestUrl(QString::fromLatin1(host)).toString(),
                  QString::fromLatin1(address) +
                      QStringLiteral("/tessora/version.php?id=9b1d40e7c2a65f83d07e4b19a2c6f5e8"))
            << host;
    EXPECT_TRUE(QString::fromLatin1(UpdatePageUrl).startsWith(QStringLiteral("https://")));
    // The subject's blanks become %20 and the subject is enclosed in double quotes.
    EXPECT_EQ(feedbackmailto(QStringLiteral("0.1.0.56")),
              QStringLiteral("mailto://feedback@tessora.invalid?subject=\"Feedback%20on%200.1.0.56\""));
    EXPECT_EQ(helpfile(QStringLiteral("/opt/tessora")), QStringLiteral("/opt/tessora/tessora.html"));
    // A trailing slash on the folder does not give a doubled separator.
    EXPECT_EQ(helpfile(QStringLiteral("/opt/tessora/")), QStringLiteral("/opt/tessora/tessora.html"));
}

TEST(TUpdateCheckTest, ReplyLinesSplitAtEveryLineEnd) {
    EXPECT_EQ(replyLines(""), QStringList());
    EXPECT_EQ(replyLines("1057"), QStringList{QStringLiteral("1057")});
    // A final line end adds no empty line, while a lone line end gives one empty line.
    EXPECT_EQ(replyLines("1057\r\n"), QStringList{QStringLiteral("1057")});
    EXPECT_EQ(replyLines("\n"), QStringList{QString()});
    EXPECT_EQ(replyLines("a\r\nb\rc\n\nd"),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QString(),
                           QStringLiteral("d")}));
}

// Each reply body and what a manual and an automatic check of build 1056 make of it.
TEST(TUpdateCheckTest, RepliesFromTheServer) {
    struct Case {
        QByteArray body;
        TUpdateStatus status;
        qint64 latest;
        std::optional<TMessage> manual;
        std::optional<TMessage> automatic;
    };
    const auto update = TUpdateMessages::updateAvailable();
    const auto current = TUpdateMessages::currentVersion();
    // Any first line that is not a number reads as build 0 and so as up to date: letters, a
    // leading letter, an empty first line, or digits too long to parse. Only an empty body gives
    // EmptyReply.
    const Case cases[] = {
        {"1057", TUpdateStatus::UpdateAvailable, 1057, update, update},
        {"1056\n", TUpdateStatus::UpToDate, 1056, current, std::nullopt},
        {"1055", TUpdateStatus::UpToDate, 1055, current, std::nullopt},
        {"abc", TUpdateStatus::UpToDate, 0, current, std::nullopt},
        {"a1057", TUpdateStatus::UpToDate, 0, current, std::nullopt},
        {"", TUpdateStatus::EmptyReply, 0, std::nullopt, std::nullopt},
        {"1056\r\n2000\r\nnotes", TUpdateStatus::UpToDate, 1056, current, std::nullopt},
        {"1057\n1000\n", TUpdateStatus::UpdateAvailable, 1057, update, update},
        {"\n1057\n", TUpdateStatus::UpToDate, 0, current, std::nullopt},
        {"99999999999999999999999", TUpdateStatus::UpToDate, 0, current, std::nullopt},
    };
    // One server and checker serve every case; text replaces the body before the two checks, so
    // each case makes two requests.
    TFakeUpdateServer server;
    const TUpdateChecker checker(server.host());
    for (const Case& c : cases) {
        server.text(VersionPath, c.body);
        const TUpdateResult manual = checker.check(1056, TUpdateCheckKind::Manual);
        EXPECT_EQ(manual.status, c.status) << c.body.toStdString();
        EXPECT_EQ(manual.latest, c.latest) << c.body.toStdString();
        EXPECT_EQ(manual.message, c.manual) << c.body.toStdString();
        const TUpdateResult automatic = checker.check(1056, TUpdateCheckKind::Automatic);
        EXPECT_EQ(automatic.status, c.status) << c.body.toStdString();
        EXPECT_EQ(automatic.message, c.automatic) << c.body.toStdString();
    }
    // All twenty requests, two for each of the ten cases, must carry exactly the same target.
    ASSERT_FALSE(server.targets().empty());
    for (const QByteArray& target : server.targets()) {
        EXPECT_EQ(target, VersionTarget);
    }
}

TEST(TUpdateCheckTest, MessagesReadAsTheUserSeesThem) {
    const TMessage update = TUpdateMessages::updateAvailable();
    EXPECT_EQ(update.title, QStringLiteral("Check for Updates"));
    EXPECT_EQ(update.instruction, QStringLiteral("There is an update available!"));
    EXPECT_EQ(
        update.content,
        QStringLiteral(
            "<a href=\"https://www.tessora.invalid/download.html\">Click here to visit the home page</a>"));
    EXPECT_EQ(update.icon, TMessageIcon::Information);
    const TMessage current = TUpdateMessages::currentVersion();
    EXPECT_EQ(current.instruction, QStringLiteral("You have the current version!"));
    EXPECT_TRUE(current.content.isEmpty());
    const TMessage failed = TUpdateMessages::unableToConnect();
    // The instruction holds its two sentences on separate lines.
    EXPECT_EQ(failed.instruction.split(QLatin1Char('\n')),
              (QStringList{QStringLiteral("I am unable to connect to the update server at this time."),
                           QStringLiteral("Please try again later.")}));
    EXPECT_EQ(failed.icon, TMessageIcon::Error);
    EXPECT_EQ(failed.buttons, TMessageButtons::Ok);
}

TEST(TUpdateCheckTest, RedirectsAreFollowed) {
    TFakeUpdateServer server;
    // The relative Location is resolved against the request's server, so the second request
    // reaches the same fake server.
    server.raw(VersionPath, "HTTP/1.1 302 Found\r\nLocation: /moved/version.txt\r\nContent-Length: 0\r\n"
                            "Connection: close\r\n\r\n");
    server.text("/moved/version.txt", "1057\r\n");
    const TUpdateResult result = TUpdateChecker(server.host()).check(1056, TUpdateCheckKind::Automatic);
    EXPECT_EQ(result.status, TUpdateStatus::UpdateAvailable);
    EXPECT_EQ(result.latest, 1057);
    // The targets show both requests in order: the original one, then the moved one.
    EXPECT_EQ(server.targets(), (std::vector<QByteArray>{VersionTarget, "/moved/version.txt"}));
}

TEST(TUpdateCheckTest, FailedRequestsShowTheConnectionMessageForBothKinds) {
    TFakeUpdateServer server;
    // The body holds a valid newer build, yet the error status alone must make the request fail.
    server.raw(VersionPath,
               "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\nConnection: close\r\n\r\n"
               "1057");
    server.silent("/slow/tessora/version.php");
    // The first line is valid, but the body is four times the reply limit.
    server.text("/huge/tessora/version.php", "1057\n" + QByteArray(MaxVersionReplyBytes * 4, 'x'));
    struct Case {
        const char* what;
        TUpdateChecker checker;
    };
    // Each setting appends a path to the host, so "/missing" asks for a path the server has no
    // response for and gets a 404.
    const Case cases[] = {
        {"refused", TUpdateChecker(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()))},
        {"server error", TUpdateChecker(server.host())},
        {"not found", TUpdateChecker(server.host() + QStringLiteral("/missing"))},
        {"reply too large", TUpdateChecker(server.host() + QStringLiteral("/huge"))},
        {"no answer in time",
         TUpdateChecker(server.host() + QStringLiteral("/slow"), std::chrono::milliseconds(300))},
    };
    for (const Case& c : cases) {
        for (const TUpdateCheckKind kind : {TUpdateCheckKind::Manual, TUpdateCheckKind::Automatic}) {
            const TUpdateResult result = c.checker.check(1056, kind);
            EXPECT_EQ(result.status, TUpdateStatus::Failed) << c.what;
            EXPECT_EQ(result.message, TUpdateMessages::unableToConnect()) << c.what;
            // The error text must be filled in for every failure kind, since it is what the log
            // shows.
            EXPECT_FALSE(result.error.isEmpty()) << c.what;
        }
    }
}

// A host named without a scheme is asked over HTTPS: a server that only speaks plain HTTP never
// gets a plain request from it, and the check fails rather than falling back.
TEST(TUpdateCheckTest, WithoutAnExplicitHttpTheCheckNeverSpeaksPlainHttp) {
    TFakeUpdateServer server;
    server.text(VersionPath, "1057");
    // The one-second time-out bounds the wait on the TLS handshake, which the plain HTTP server
    // never answers.
    const TUpdateResult result =
        TUpdateChecker(QStringLiteral("127.0.0.1:%1").arg(server.port()), std::chrono::milliseconds(1000))
            .check(1056, TUpdateCheckKind::Manual);
    EXPECT_EQ(result.status, TUpdateStatus::Failed);
    EXPECT_EQ(result.message, TUpdateMessages::unableToConnect());
    // No recorded target means no plain HTTP request reached the server.
    EXPECT_TRUE(server.targets().empty());
}

int main(int argc, char** argv) {
    // Created before any test, since every check waits in an event loop of this application's
    // thread.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
