// The verification report: three HTML pages built in memory while a verification runs and
// written, with their three pictures, into the report folder when it completes.
//
//   FILE              WHAT
//   index.html        the summary: when, over what span, the two change counts with links, the
//                     filter state, objects scanned and the duration
//   files.html        new and changed files
//   registry.html     changed, new and removed registry keys and values
//   logo.png, document.png, visitquillon.png   the pictures the pages show
//
// The pages are UTF-8 without a byte-order mark, lines ended by CR LF where the page layout puts
// line breaks. Every name, path and data text that goes into a page passes through htmlText():
// a file named "<script>…" must never run in the user's browser.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

struct TFilesResult;
struct TRegistryResult;

// The product's home page, behind the banner at the top of the summary.
inline const QString kHomePage = QStringLiteral("https://tessora.quillon.invalid/");

// Text made safe for a page: & < > " ' as entities, and control characters (line breaks
// included) as numeric references, so a name never starts a line of its own.
QString htmlText(const QString& text);

struct TReportPictures {
    QByteArray logo;     // 48 x 48
    QByteArray document; // 24 x 24
    QByteArray banner;   // 300 x 55
    // The pictures compiled into the program.
    static TReportPictures builtIn();
};

struct TIndexSummary {
    quint32 filechanges = 0;
    quint32 regchanges = 0;
    bool filtersOn = false;
    qint32 gobjectcount = 0;
    QString duration; // the duration text of the whole verification
    qint64 missingFiles = 0;
    qint64 unreadable = 0; // entries that could not be read; shown when more than 0
};

class TReportPages {
public:
    explicit TReportPages(QLocale locale = QLocale::system());

    void clear();

    // The summary's head, with the span since the snapshot was created.
    void writeIndexHead(const QDateTime& created, const QDateTime& now);
    void writeIndexSummary(const TIndexSummary& summary);

    static QByteArray filesPageHead();
    static QByteArray registryPageHead();

    // The files page and the registry page of what the verification found.
    void writeFiles(const TFilesResult& files);
    void writeRegistry(const TRegistryResult& registry);

    QByteArray reportindex;
    QByteArray filesreport;
    QByteArray registryreport;

    // Writes the six files into folder (created 0700 when missing, made 0700 when not), each
    // 0600, through TSafeFolder: the folder, its parent folder and each file must not be links,
    // and both folders must be the effective user's. An empty text on success, else what failed
    // or was refused and why; the files after the failing one are not written.
    QString save(const QString& folder, const TReportPictures& pictures) const;

private:
    QLocale FLocale;
};

// "Report Created on …" span: the count and its unit's tail.
QByteArray spanHeading(const QDateTime& created, const QDateTime& now, const QLocale& locale);
