#include "verify/TFileVerifyStage.h"

#include "core/TTessora.h"
#include "integrity/TStoredTimes.h"
#include "report/TReportPages.h"
#include "stages/TStageSupport.h"

#include <unordered_set>

namespace {

QByteArray was(const QString& value) {
    return "<ul><li>Was \"" + htmlText(value).toUtf8() + "\"</li></ul>";
}

QByteArray now(const QString& value, const QByteArray& note = {}) {
    return "<ul><li>Now \"" + htmlText(value).toUtf8() + "\"" + note + "</li></ul>";
}

QString signedtext(bool s) {
    return s ? QStringLiteral("signed") : QStringLiteral("not signed");
}

} // namespace

QByteArray newfilepieces(const QString& shownPath) {
    return "<b>" + htmlText(shownPath).toUtf8() + "</b>\r\n<ul><li>New file</li></ul>\r\n";
}

QByteArray changedfilepieces(const QString& shownPath, const TFileRecord& stored, const tfinfo& f) {
    QByteArray pieces;
    const double fileage = storedfiletime(f.fileage);
    if (stored.filedt != fileage)
        pieces += "<li>Creation date</li>\r\n" + was(timetext(stored.filedt)) + now(timetext(fileage));
    if (stored.filesize != f.filesize) {
        const qint64 d = f.filesize - stored.filesize;
        const QByteArray note =
            d >= 0 ? " (+" + QByteArray::number(d) + " bytes)" : " (" + QByteArray::number(d) + " bytes)";
        pieces += "<li>File size</li>\r\n" + was(QString::number(stored.filesize)) +
                  now(QString::number(f.filesize), note);
    }
    if (stored.filesigned != f.signed_)
        pieces += "<li>Digital signature</li>\r\n" + was(signedtext(stored.filesigned)) +
                  now(signedtext(f.signed_));
    if (stored.hash != QString::fromStdString(f.hash))
        pieces += "<li>File contents</li>\r\n";
    if (pieces.isEmpty())
        return {};
    return "<b>" + htmlText(shownPath).toUtf8() + "</b>\r\n<ul>\r\n" + pieces + "</ul>\r\n";
}

namespace {

class TVerifySink final : public TFileStage {
public:
    using TFileStage::TFileStage;

    void walkdone(std::size_t count) override {
        TFileStage::walkdone(count);
        FCore.report().filesreport += TReportPages::filesPageHead() + "<h3>Files Report</h3>\r\n";
        FSeen.reserve(count);
    }

    void object(const TStageObject& object) override {
        FSeen.insert(object.facts->fnhash);
        if (object.read)
            processverifyfile(*object.facts);
        progressstep(FCore.ops(), object);
        ++FCore.ops().objects_scanned;
    }

    const std::unordered_set<std::string>& seen() const { return FSeen; }

private:
    void processverifyfile(const tfinfo& f) {
        if (f.hash.empty())
            return; // unreadable now: not reported
        const QString path = shown(f.filename);
        try {
            const auto stored = FCore.db().findFile(QString::fromStdString(f.fnhash));
            const QByteArray pieces = stored ? changedfilepieces(path, *stored, f) : newfilepieces(path);
            if (pieces.isEmpty())
                return;
            FCore.report().filesreport += pieces;
            ++FCore.filechanges;
            if (!stored)
                ++FCore.newfiles;
            FCore.changes = true;
        } catch (const std::exception& e) {
            FCore.log().addlog(QStringLiteral("Verify Debug"),
                               path + QLatin1Char(' ') + QString::fromUtf8(e.what()));
        }
    }

    std::unordered_set<std::string> FSeen;
};

qint64 countmissing(TIntegrityDatabase& db, const std::unordered_set<std::string>& seen) {
    qint64 missing = 0;
    TCRVTable& files = db.files();
    for (files.First(); !files.Eof(); files.Next()) {
        if (!seen.count(files.FieldByName("fnhash").AsString()))
            ++missing;
    }
    return missing;
}

} // namespace

void verifyfilesthreadExecute(TTessora& core) {
    core.changes = false;
    TVerifySink sink(core);
    const TFileStageResult result = runstage(core, QStringLiteral("Verifying file data..."), sink);
    core.unreadable = static_cast<qint64>(result.unreadable);
    QByteArray& page = core.report().filesreport;
    if (!core.changes)
        page += "No changes detected.\r\n";
    page += "<hr></body></html>";
    if (result.done && !core.ops().abort)
        core.missingfiles = countmissing(core.db(), sink.seen());
}
