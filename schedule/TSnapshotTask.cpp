/*
 * Reads and edits a crontab table as raw bytes, one line at a time. lines splits the table into
 * spans, isTaskLine picks the line ending in the task's tag, and parse splits it into enabled
 * mark, schedule fields and command. findTaskLine records the line's index, which retimeTask and
 * removeLine use to find the line again in the same table. Each edit replaces or removes one span
 * and leaves all other bytes as they were.
 */
#include "schedule/TSnapshotTask.h"

#include <QFile>

#include <algorithm>

#include <vector>

namespace {

// One line of a table: where it starts and how long it is, without its "\n".
struct TSpan {
    qsizetype start;
    qsizetype length;
};

// A final "\n" starts no empty line, and an "\r" stays inside its line: "a\nb" gives spans (0,1)
// and (2,1), while "a\n" gives only (0,1).
std::vector<TSpan> lines(const QByteArray& table) {
    std::vector<TSpan> spans;
    qsizetype start = 0;
    while (start < table.size()) {
        const qsizetype end = table.indexOf('\n', start);
        if (end < 0) {
            spans.push_back({start, table.size() - start});
            break;
        }
        spans.push_back({start, end - start});
        start = end + 1;
    }
    return spans;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isTrailingSpace(char c) {
    return isBlank(c) || c == '\r';
}

// The line carries the task's tag: it ends (trailing blanks and a carriage return aside) with
// "# Tessora System Snapshot" after a blank, so a line that is only the tag is not a task.
bool isTaskLine(const QByteArray& line) {
    qsizetype end = line.size();
    while (end > 0 && isTrailingSpace(line[end - 1])) {
        --end;
    }
    const QByteArray tag = QByteArray("# ") + TessoraTaskName;
    // There must be room for a blank before the tag, so a line that is only the tag is rejected.
    if (end < tag.size() + 1) {
        return false;
    }
    const qsizetype at = end - tag.size();
    return line.mid(at, tag.size()) == tag && isBlank(line[at - 1]);
}

// The parts of a task line: whether it is commented out, its schedule fields and where its command
// starts.
struct TParsedLine {
    bool enabled = true;
    std::vector<QByteArray> fields; // the five time fields, or one "@..." field
    qsizetype commandStart = 0;     // offset of the command in the line
};

TParsedLine parse(const QByteArray& line) {
    TParsedLine parsed;
    qsizetype at = 0;
    auto skipBlanks = [&] {
        while (at < line.size() && isBlank(line[at])) {
            ++at;
        }
    };
    skipBlanks();
    // A leading "#" marks the task as disabled; blanks after the "#" are allowed.
    if (at < line.size() && line[at] == '#') {
        parsed.enabled = false;
        ++at;
        skipBlanks();
    }
    // An "@" field is a whole schedule by itself. "#7 21 * * * 'p' /snap" gives enabled false, the
    // fields 7, 21, *, *, *, and commandStart at the quote.
    const int wanted = (at < line.size() && line[at] == '@') ? 1 : 5;
    for (int i = 0; i < wanted && at < line.size(); ++i) {
        const qsizetype start = at;
        while (at < line.size() && !isBlank(line[at])) {
            ++at;
        }
        parsed.fields.push_back(line.mid(start, at - start));
        skipBlanks();
    }
    // A line that runs out early keeps fewer fields, and commandStart is then the end of the line.
    parsed.commandStart = at;
    return parsed;
}

// A plain number within 0..max, or -1.
int plainNumber(const QByteArray& field, int max) {
    bool ok = false;
    const int value = field.toInt(&ok);
    const bool digitsOnly = !field.isEmpty() && std::all_of(field.begin(), field.end(),
                                                            [](char c) { return c >= '0' && c <= '9'; });
    return ok && digitsOnly && value <= max ? value : -1;
}

QByteArray scheduleFields(const TSnapshotTime& time, const QByteArray& dayFields) {
    // The minute comes first: hour 21, minute 7 gives "7 21 " followed by the day fields.
    return QByteArray::number(time.minute) + ' ' + QByteArray::number(time.hour) + ' ' + dayFields;
}

} // namespace

QByteArray crontabQuote(const QString& program) {
    const QByteArray path = QFile::encodeName(program);
    // A line break or NUL cannot stay inside one crontab line, so such a path gives an empty
    // result.
    if (path.contains('\n') || path.contains('\r') || path.contains('\0')) {
        return {};
    }
    QByteArray quoted = "'";
    for (const char c : path) {
        if (c == '\'') {
            // The quote is closed, an escaped quote is added and the quote is reopened: it's
            // becomes 'it'\''s'.
            quoted += "'\\''";
        } else if (c == '%' || c == '\\') {
            // cron treats an unescaped "%" in a command specially, so "%" becomes "\%"; a
            // backslash is escaped the same way.
            quoted += '\\';
            quoted += c;
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

QByteArray taskLine(const QString& program, const TSnapshotTime& time) {
    const QByteArray quoted = crontabQuote(program);
    if (quoted.isEmpty()) {
        return {};
    }
    return (time.enabled ? QByteArray() : QByteArray("#")) + scheduleFields(time, "* * *") + ' ' + quoted +
           " /snap # " + TessoraTaskName;
}

std::optional<TSnapshotTask> findTaskLine(const QByteArray& table) {
    const std::vector<TSpan> spans = lines(table);
    for (size_t i = 0; i < spans.size(); ++i) {
        const QByteArray line = table.mid(spans[i].start, spans[i].length);
        if (!isTaskLine(line)) {
            continue;
        }
        TSnapshotTask task;
        // lineIndex counts spans from 0, as lines gives them, so it only fits the table it came
        // from.
        task.lineIndex = static_cast<int>(i);
        task.line = line;
        const TParsedLine parsed = parse(line);
        task.enabled = parsed.enabled;
        if (parsed.fields.size() == 5) {
            const int minute = plainNumber(parsed.fields[0], 59);
            const int hour = plainNumber(parsed.fields[1], 23);
            if (minute >= 0 && hour >= 0) {
                task.time = TSnapshotTime{hour, minute, parsed.enabled};
            }
        }
        return task;
    }
    return std::nullopt;
}

QByteArray appendLine(const QByteArray& table, const QByteArray& line) {
    QByteArray result = table;
    // The old last line gets its line end first: "a" plus L becomes "a\nL\n", and an empty table
    // becomes "L\n".
    if (!result.isEmpty() && !result.endsWith('\n')) {
        result += '\n';
    }
    result += line;
    result += '\n';
    return result;
}

QByteArray retimeTask(const QByteArray& table, const TSnapshotTask& task, const TSnapshotTime& time) {
    const std::vector<TSpan> spans = lines(table);
    if (task.lineIndex < 0 || static_cast<size_t>(task.lineIndex) >= spans.size()) {
        return table;
    }
    const TSpan span = spans[static_cast<size_t>(task.lineIndex)];
    const QByteArray line = table.mid(span.start, span.length);
    const TParsedLine parsed = parse(line);
    // An "@" schedule has no day fields, so it becomes a daily one.
    QByteArray dayFields = "* * *";
    if (parsed.fields.size() == 5) {
        dayFields = parsed.fields[2] + ' ' + parsed.fields[3] + ' ' + parsed.fields[4];
    }
    const QByteArray rewritten = (time.enabled ? QByteArray() : QByteArray("#")) +
                                 scheduleFields(time, dayFields) + ' ' + line.mid(parsed.commandStart);
    QByteArray result = table;
    result.replace(span.start, span.length, rewritten);
    return result;
}

QByteArray removeLine(const QByteArray& table, const TSnapshotTask& task) {
    const std::vector<TSpan> spans = lines(table);
    if (task.lineIndex < 0 || static_cast<size_t>(task.lineIndex) >= spans.size()) {
        return table;
    }
    const TSpan span = spans[static_cast<size_t>(task.lineIndex)];
    // A last line without "\n" is removed by itself: "a\nL" becomes "a\n".
    const bool hasLineEnd = span.start + span.length < table.size();
    QByteArray result = table;
    result.remove(span.start, span.length + (hasLineEnd ? 1 : 0));
    return result;
}
