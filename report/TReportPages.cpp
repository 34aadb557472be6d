/*
 * Builds the three HTML pages of a change report as UTF-8 bytes and saves them, with three
 * pictures, into one report folder. writeIndexHead and then writeIndexSummary append to
 * reportindex, writeFiles appends to filesreport and writeRegistry to registryreport. Every method
 * appends, so clear() is needed before the same object builds another report. All path, name and
 * value text passes through htmlText before it enters a page. save writes the six files through
 * TSafeFolder and returns the error text, or an empty string on success.
 */
#include "report/TReportPages.h"

#include "log/TEventLog.h"
#include "report/TPictures.h"
#include "report/TVerificationResult.h"
#include "scan/PathText.h"

#include "platform/safewrite/TSafeFolder.h"

#include <QFile>

QString htmlText(const QString& text) {
    QString out;
    out.reserve(text.size());
    // htmlentity's entity is used when it gives one. Other control characters become numeric
    // references: a newline (10) becomes "&#10;".
    for (const QChar c : text) {
        if (const char* entity = htmlentity(c.unicode()))
            out += QLatin1String(entity);
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("&#%1;").arg(c.unicode()); // a line break stays inside its line
        else
            out += c;
    }
    return out;
}

namespace {

QByteArray readResource(const QString& path) {
    QFile f(path);
    // A resource that cannot be opened gives an empty array, and save then writes an empty picture
    // file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The style is shared by all three pages, so their bodies look alike.
const char* const kBodyStyle =
    "body { background: #eeeeee; font-family: \"Trebuchet MS\", \"Verdana\", Sans-Serif; "
    "font-size: 14px; font-weight: normal; }\r\n";

} // namespace

TReportPictures TReportPictures::builtIn() {
    // The resources must be registered before their paths can be opened; calling this more than
    // once does no harm.
    loadPictures();
    // The braces fill the struct's members in declaration order.
    return {readResource(QString::fromLatin1(LogoPicture)),
            readResource(QString::fromLatin1(DocumentPicture)),
            readResource(QString::fromLatin1(VisitQuillonPicture))};
}

TReportPages::TReportPages(QLocale locale) : FLocale(std::move(locale)) {}

void TReportPages::clear() {
    reportindex.clear();
    filesreport.clear();
    registryreport.clear();
}

// Picks the largest whole unit, truncating: 90,000,000 ms is 1 day, 7,200,000 ms is 2 hours, and
// 59,999 ms is 59 seconds. If now is before created, ms is negative and the seconds branch prints
// a negative count.
QByteArray spanHeading(const QDateTime& created, const QDateTime& now, const QLocale& locale) {
    const qint64 ms = created.msecsTo(now);
    QByteArray text = "<h2>Report Created on " + TEventLog::stamp(now, locale).toUtf8() + " spanning ";
    if (ms / 86400000 >= 1)
        return text + QByteArray::number(ms / 86400000) + " days</h2>\r\n<hr>\r\n";
    if (ms / 3600000 >= 1)
        return text + QByteArray::number(ms / 3600000) + " hours</h2>\r\n<hr>\r\n";
    if (ms / 60000 >= 1)
        return text + QByteArray::number(ms / 60000) + " minutes</h2>\r\n<hr>\r\n";
    // Only the seconds form adds a trailing <br>.
    return text + QByteArray::number(ms / 1000) + " seconds</h2>\r\n<hr>\r\n<br>\r\n";
}

void TReportPages::writeIndexHead(const QDateTime& created, const QDateTime& now) {
    reportindex += "<html>\r\n<head>\r\n<style>\r\n";
    reportindex += kBodyStyle;
    // The .r and .g classes color the Filters line written by writeIndexSummary.
    reportindex +=
        ".s { font-size: 12px; }\r\n.r { color: red; }\r\n.g { color: green; }\r\n</style>\r\n</head>\r\n"
        "<body>\r\n";
    reportindex += "<center><a href=\"" + htmlText(kHomePage).toUtf8() +
                   "\"><img src=\"visitquillon.png\" border=0></a></center><br><hr><br>\r\n";
    reportindex += "<h1><img src=\"logo.png\">Tessora System Monitor</h1>\r\n";
    reportindex += spanHeading(created, now, FLocale);
}

void TReportPages::writeIndexSummary(const TIndexSummary& s) {
    reportindex += "<br>\r\n<table>\r\n";
    // files.html and registry.html are the names save gives the other two pages.
    reportindex += "<tr><td><img src=\"document.png\"></td><td><a href=\"files.html\">Files Report</a> (" +
                   QByteArray::number(s.filechanges) + " changes)</td></tr>\r\n";
    reportindex +=
        "<tr><td><img src=\"document.png\"></td><td><a href=\"registry.html\">Registry Report</a> (" +
        QByteArray::number(s.regchanges) + " changes)</td></tr>\r\n";
    // The missing-files and unreadable rows appear only when their counts are above zero.
    if (s.missingFiles > 0) {
        reportindex += "<tr><td><img src=\"document.png\"></td><td>Files missing since the snapshot (" +
                       QByteArray::number(s.missingFiles) + ")</td></tr>\r\n";
    }
    if (s.unreadable > 0) {
        reportindex += "<tr><td><img src=\"document.png\"></td><td>Entries that could not be read (" +
                       QByteArray::number(s.unreadable) + ")</td></tr>\r\n";
    }
    reportindex += "</table>\r\n<br>\r\n<hr>\r\n";
    reportindex += s.filtersOn ? "Filters: <b class=\"r\">ON</b><br><hr>\r\n"
                               : "Filters: <b class=\"g\">OFF</b><br><hr>\r\n";
    reportindex += "<br>" + QByteArray::number(s.gobjectcount) + " objects scanned in " +
                   s.duration.toUtf8() + "</p>\r\n</body>\r\n</html>";
}

QByteArray TReportPages::filesPageHead() {
    // List items are monospaced so the file facts line up.
    return QByteArray("<html>\r\n<head>\r\n<style>\r\n") + kBodyStyle +
           "li { font-family: \"Lucida Console Regular\", \"Courier New\", monospace }\r\n"
           ".s { font-size: 12px; }\r\n</style>\r\n</head>\r\n<body>\r\n"
           "<h1><img src=\"logo.png\">Tessora System Monitor</h1>\r\n<hr>\r\n";
}

QByteArray TReportPages::registryPageHead() {
    return QByteArray("<html>\r\n<head>\r\n<style>\r\n") + kBodyStyle +
           ".s { font-size: 12px; }\r\n</style>\r\n</head>\r\n<body>\r\n"
           "<h1><img src=\"logo.png\">Tessora System Monitor</h1>\r\n<hr>\r\n";
}

namespace {

QByteArray html(const QString& text) {
    return htmlText(text).toUtf8();
}

QByteArray filepieces(const TFileChange& change) {
    const QByteArray name = "<b>" + html(change.path) + "</b>\r\n";
    // A change with no earlier record is a new file, and only that is listed.
    if (!change.was)
        return name + "<ul><li>New file</li></ul>\r\n";
    QByteArray pieces;
    for (const TFileFact* fact : change.differs) {
        pieces += "<li>" + QByteArray(fact->label) + "</li>\r\n";
        // A fact without a text function is shown by its label alone.
        if (!fact->text)
            continue;
        pieces += "<ul><li>Was \"" + html(fact->text(*change.was)) + "\"</li></ul>";
        pieces += "<ul><li>Now \"" + html(fact->text(change.now)) + "\"" +
                  (fact->note ? fact->note(*change.was, change.now) : QByteArray()) + "</li></ul>";
    }
    return name + "<ul>\r\n" + pieces + "</ul>\r\n";
}

QByteArray nameitem(const QString& name) {
    // An empty name stands for the key's default value and is shown as [Default].
    return name.isEmpty() ? QByteArray("<li><b>[Default]</b></li>\r\n")
                          : "<li><b>" + html(name) + "</b></li>\r\n";
}

QByteArray note(const QByteArray& text) {
    return "<br>\r\n<ul>\r\n<li>" + text + "</li>\r\n</ul>\r\n<br>\r\n";
}

QByteArray keynote(const QString& path, const QByteArray& text) {
    return "<b>" + html(path) + "</b>\r\n" + note(text);
}

QByteArray removedvalue(const QString& name) {
    return nameitem(name) + "<ul><li>Value removed</li></ul>\r\n";
}

QByteArray valueitems(const TValueChange& v) {
    QByteArray items;
    // The unchanged names come before the changed one, so the list keeps their order in the key.
    for (const QString& name : v.unchangedBefore)
        items += nameitem(name);
    items += nameitem(v.name);
    switch (v.kind) {
    case TValueChange::TKind::New:
        return items + "<ul><li>New value</li></ul>\r\n";
    case TValueChange::TKind::DataChanged:
        return items + "<ul><li>Data has changed</li></ul>\r\n<ul><li>Was \"" + html(v.was) +
               "\"</li></ul><ul><li>Now \"" + html(v.now) + "\"</li></ul>";
    case TValueChange::TKind::Removed:
        return items + "<ul><li>Value removed</li></ul>\r\n";
    }
    // Reached only for a kind outside the three cases; then just the names are shown.
    return items;
}

QByteArray keypieces(const TKeyChange& key) {
    if (key.isNew)
        return keynote(key.path, "New Key");
    QByteArray pieces;
    // A key can have both a removed-keys note and a value list, so its path may be printed twice.
    if (key.removedBefore > 0)
        pieces += keynote(key.path, QByteArray::number(key.removedBefore) + " keys removed before this key");
    if (!key.values.empty()) {
        QByteArray items;
        for (const TValueChange& v : key.values)
            items += valueitems(v);
        pieces += "<b>" + html(key.path) + "</b>\r\n<ul>\r\n" + items + "</ul>\r\n";
    }
    return pieces;
}

// What no listed key matched: the keys removed at the end of the hive, the values of removed keys.
QByteArray unmatchedpieces(const THiveResult& hive) {
    QByteArray pieces;
    if (hive.removedAtEnd > 0)
        pieces += note(QByteArray::number(hive.removedAtEnd) + " keys removed at the end of this hive");
    if (!hive.removedKeyValues.isEmpty()) {
        QByteArray items;
        for (const QString& name : hive.removedKeyValues)
            items += removedvalue(name);
        pieces += "<b>Values of removed keys</b>\r\n<ul>\r\n" + items + "</ul>\r\n";
    }
    return pieces;
}

} // namespace

void TReportPages::writeFiles(const TFilesResult& files) {
    // The heading is written before any change, so an empty result still gets a complete page.
    filesreport += filesPageHead() + "<h3>Files Report</h3>\r\n";
    for (const TFileChange& change : files.changes)
        filesreport += filepieces(change);
    if (files.changes.empty())
        filesreport += "No changes detected.\r\n";
    filesreport += "<hr></body></html>";
}

void TReportPages::writeRegistry(const TRegistryResult& registry) {
    registryreport += registryPageHead() + "<h3>Registry Report</h3>\r\n";
    for (const THiveResult& hive : registry.hives) {
        // Each hive gets its own list, closed after the unmatched items.
        registryreport += "<b>" + html(hive.hive) + "</b>\r\n<ul>\r\n";
        for (const TKeyChange& key : hive.keys)
            registryreport += keypieces(key);
        registryreport += unmatchedpieces(hive) + "</ul>\r\n";
        // The message for an unchanged hive follows the closed list.
        if (hive.unchanged())
            registryreport += "<ul><li>No changes detected.</li></ul>\r\n";
    }
    registryreport += "<hr></body></html>";
}

QString TReportPages::save(const QString& folder, const TReportPictures& pictures) const {
    using tessora::platform::ESafeWrite;
    using tessora::platform::TSafeFolder;
    // Files are written in this order, pictures first; the first failure stops the loop and leaves
    // the later files unwritten.
    const std::pair<const char*, const QByteArray*> files[] = {
        {"logo.png", &pictures.logo},           {"document.png", &pictures.document},
        {"visitquillon.png", &pictures.banner}, {"index.html", &reportindex},
        {"files.html", &filesreport},           {"registry.html", &registryreport}};
    try {
        std::string path = QFile::encodeName(folder).toStdString();
        // Trailing slashes are stripped but a lone "/" is kept, so "/out//" becomes "/out" before
        // it is split into parent and name.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const auto [parent, name] = tessora::platform::splitPath(path);
        // The report folder is created with mode 0700 and each file is written with mode 0600.
        const TSafeFolder report = TSafeFolder(parent).subfolder(name, 0700);
        for (const auto& [file, bytes] : files)
            report.write(file, std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())),
                         0600);
    } catch (const ESafeWrite& e) {
        // The exception's text is returned as the error; an empty string means every file was
        // written.
        return QString::fromLocal8Bit(e.what());
    }
    return {};
}
