/*
 * Tests the report pages and the pictures that go with them: htmlText's escaping, the span
 * heading's units, the summary page byte for byte, its optional rows, saving the six files with
 * owner-only modes, stopping at the first file that fails, and the built-in PNGs. Every page
 * object is built with QLocale::c(), so dates and numbers read the same on every machine. kNow is
 * fixed, and the span cases subtract their seconds from it.
 */
#include "report/TReportPages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A fixed moment, so each span heading is the same on every run.
const QDateTime kNow(QDate(2026, 12, 12), QTime(14, 30, 5));

// A file that cannot be opened reads as "<missing>", which matches no expected content, so the
// comparison fails and shows why.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(Report, HtmlTextEscapesTheFiveCharacters) {
    EXPECT_EQ(htmlText("<script>alert('x & \"y\"')</script>"),
              "&lt;script&gt;alert(&#39;x &amp; &quot;y&quot;&#39;)&lt;/script&gt;");
    // Letters outside ASCII pass through unchanged; only the five characters and control
    // characters are replaced.
    EXPECT_EQ(htmlText(QString::fromUtf8("/home/zoë/naïve")), QString::fromUtf8("/home/zoë/naïve"));
    // Line breaks and other control characters never start a line of their own in a page.
    EXPECT_EQ(htmlText("a\r\n</ul><b>b\tc\x1b\x7f"), "a&#13;&#10;&lt;/ul&gt;&lt;b&gt;b&#9;c&#27;&#127;");
}

// Each case is whole units rounded down: 5400 s gives "1 hours" and 3599 s gives "59 minutes".
// Days are the largest unit, so nine years give 3285 days. Only the seconds case adds the extra
// "<br>" line.
TEST(Report, SpanUnitsAndTheirTails) {
    const QLocale c = QLocale::c();
    const struct {
        qint64 secondsBefore;
        const char* tail;
    } cases[] = {
        {90 * 60, " spanning 1 hours</h2>\r\n<hr>\r\n"},
        {30, " spanning 30 seconds</h2>\r\n<hr>\r\n<br>\r\n"},
        {59 * 60 + 59, " spanning 59 minutes</h2>\r\n<hr>\r\n"},
        {86400, " spanning 1 days</h2>\r\n<hr>\r\n"},
        {9LL * 365 * 86400, " spanning 3285 days</h2>\r\n<hr>\r\n"},
    };
    for (const auto& k : cases) {
        const QByteArray h = spanHeading(kNow.addSecs(-k.secondsBefore), kNow, c);
        // Streaming secondsBefore names the case that failed.
        EXPECT_EQ(h, QByteArray("<h2>Report Created on 2026-12-12 14:30:05") + k.tail) << k.secondsBefore;
    }
    // a snapshot never taken (the zero date-time) spans its number of days without failing
    EXPECT_TRUE(spanHeading(QDateTime(QDate(1899, 12, 30), QTime(0, 0)), kNow, c).contains(" spanning 46"));
}

// Any change to the markup, the CR LF line ends or the order of the parts fails this comparison.
TEST(Report, IndexPageBytes) {
    TReportPages pages(QLocale::c());
    pages.writeIndexHead(kNow.addSecs(-90 * 60), kNow);
    // The fields in order: 3 file changes, 0 registry changes, filters off, 1234 objects, the
    // duration text and 0 missing files. unreadable keeps its default 0, so neither optional row
    // appears.
    pages.writeIndexSummary({3, 0, false, 1234, "00 hours, 00 minutes and 07 seconds", 0});
    const QByteArray expected =
        "<html>\r\n<head>\r\n<style>\r\n"
        "body { background: #eeeeee; font-family: \"Trebuchet MS\", \"Verdana\", Sans-Serif; font-size: "
        "14px; "
        "font-weight: normal; }\r\n"
        ".s { font-size: 12px; }\r\n.r { color: red; }\r\n.g { color: green; "
        "}\r\n</style>\r\n</head>\r\n<body>\r\n"
        "<center><a href=\"" +
        kHomePage.toUtf8() +
        "\"><img src=\"visitquillon.png\" border=0></a></center><br><hr><br>\r\n"
        "<h1><img src=\"logo.png\">Tessora System Monitor</h1>\r\n"
        "<h2>Report Created on 2026-12-12 14:30:05 spanning 1 hours</h2>\r\n<hr>\r\n"
        "<br>\r\n<table>\r\n"
        "<tr><td><img src=\"document.png\"></td><td><a href=\"files.html\">Files Report</a> (3 "
        "changes)</td></tr>\r\n"
        "<tr><td><img src=\"document.png\"></td><td><a href=\"registry.html\">Registry Report</a> (0 "
        "changes)</td></tr>\r\n"
        "</table>\r\n<br>\r\n<hr>\r\nFilters: <b class=\"g\">OFF</b><br><hr>\r\n"
        "<br>1234 objects scanned in 00 hours, 00 minutes and 07 seconds</p>\r\n</body>\r\n</html>";
    EXPECT_EQ(pages.reportindex, expected);
}

// A count above 0 adds a row after the two links: missing files first, then unreadable entries.
// Filters on show a red ON.
TEST(Report, FiltersOnAndMissingFilesRow) {
    TReportPages pages(QLocale::c());
    // No head is written here; the checks look only for parts of the summary.
    pages.writeIndexSummary({0, 2, true, 5, "d", 7});
    EXPECT_TRUE(pages.reportindex.contains(
        "changes)</td></tr>\r\n<tr><td><img src=\"document.png\"></td><td>Files missing since the snapshot "
        "(7)</td></tr>\r\n</table>"));
    EXPECT_TRUE(pages.reportindex.contains("Filters: <b class=\"r\">ON</b><br><hr>\r\n"));
    EXPECT_FALSE(pages.reportindex.contains("could not be read"));

    // A fresh object, so the first summary's text is not in this page.
    TReportPages unread(QLocale::c());
    unread.writeIndexSummary({0, 2, true, 5, "d", 7, 3});
    EXPECT_TRUE(unread.reportindex.contains(
        "(7)</td></tr>\r\n<tr><td><img src=\"document.png\"></td><td>Entries that could not be read "
        "(3)</td></tr>\r\n</table>"));
}

// save writes each page's bytes exactly as given, whatever they hold.
TEST(Report, SavingWritesTheSixFilesAndAFailureSaysWhich) {
    QTemporaryDir dir;
    TReportPages pages(QLocale::c());
    pages.reportindex = "index";
    pages.filesreport =
        TReportPages::filesPageHead() + "<h3>Files Report</h3>\r\nNo changes detected.\r\n<hr></body></html>";
    pages.registryreport = "registry";
    // Logo, document and banner in field order; the banner is saved as visitquillon.png.
    const TReportPictures pictures{"L", "D", "B"};
    // The folder does not exist yet, so save has to create it.
    const QString folder = dir.filePath("report");
    EXPECT_EQ(pages.save(folder, pictures), "");
    EXPECT_EQ(fileBytes(folder + "/logo.png"), "L");
    EXPECT_EQ(fileBytes(folder + "/visitquillon.png"), "B");
    EXPECT_EQ(fileBytes(folder + "/files.html"), pages.filesreport);
    EXPECT_EQ(fileBytes(folder + "/registry.html"), "registry");
    // Only their owner reads them.
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    // Folder 0700 and files 0600. Qt reports the owner bits as user bits when the test runs as the
    // owner.
    EXPECT_EQ(QFile::permissions(folder), owner | QFile::ExeOwner | QFile::ExeUser);
    for (const char* name : {"logo.png", "index.html", "files.html", "registry.html"})
        EXPECT_EQ(QFile::permissions(folder + "/" + name), owner) << name;

    // index.html held by a folder of that name: the pictures are written, the pages after it not
    QTemporaryDir other;
    const QString blocked = other.filePath("report");
    // A folder named index.html makes writing that page fail.
    ASSERT_TRUE(QDir().mkpath(blocked + "/index.html"));
    const QString error = pages.save(blocked, pictures);
    EXPECT_TRUE(error.contains("index.html")) << error.toStdString();
    // The pictures are written before index.html, and files.html comes after it.
    EXPECT_TRUE(QFile::exists(blocked + "/document.png"));
    EXPECT_FALSE(QFile::exists(blocked + "/files.html"));
}

TEST(Report, TheBuiltInPicturesArePngsOfTheirSizes) {
    const TReportPictures p = TReportPictures::builtIn();
    for (const QByteArray* png : {&p.logo, &p.document, &p.banner}) {
        // More than 24 bytes, so the IHDR width and height at 16 to 23 can be read.
        ASSERT_GT(png->size(), 24);
        EXPECT_TRUE(png->startsWith("\x89PNG\r\n\x1a\n"));
    }
    // IHDR width and height, big-endian, at bytes 16 and 20
    auto size = [](const QByteArray& png) {
        auto be = [&](int at) {
            // For example, bytes 00 00 00 30 give 48.
            return (quint8(png[at]) << 24) | (quint8(png[at + 1]) << 16) | (quint8(png[at + 2]) << 8) |
                   quint8(png[at + 3]);
        };
        return std::make_pair(be(16), be(20));
    };
    EXPECT_EQ(size(p.logo), std::make_pair(48, 48));
    EXPECT_EQ(size(p.document), std::make_pair(24, 24));
    EXPECT_EQ(size(p.banner), std::make_pair(300, 55));
}

TEST(Report, PageHeads) {
    EXPECT_TRUE(TReportPages::filesPageHead().contains("li { font-family: \"Lucida Console Regular\""));
    EXPECT_FALSE(TReportPages::registryPageHead().contains("li {"));
    // The files head has one line more than the registry head, and only the files head carries the
    // li rule.
    EXPECT_EQ(TReportPages::registryPageHead().count("\r\n"), 10);
    EXPECT_EQ(TReportPages::filesPageHead().count("\r\n"), 11);
}
