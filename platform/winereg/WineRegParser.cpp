#include "platform/winereg/WineRegParser.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Character classes of the C locale, which Wine's loader runs in.
bool cspace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool cxdigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexvalue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Longest key name element and value name Wine accepts, in UTF-16 code units.
constexpr qsizetype maxkeyname = 256;
constexpr qsizetype maxvaluename = 16383;

// strtoul(s, &end, 16) of a 64-bit C library: leading blanks, a sign, an optional 0x, and on
// overflow the largest value. end is s when no digit was read.
struct TParsedNumber {
    std::uint64_t value = 0;
    const char* end = nullptr;
};

TParsedNumber cstrtoul16(const char* s) {
    const char* p = s;
    while (cspace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && cxdigit(p[2]))
        p += 2;
    const char* digits = p;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; cxdigit(*p); ++p) {
        if (value > (UINT64_MAX >> 4))
            overflow = true;
        value = (value << 4) | static_cast<std::uint64_t>(hexvalue(*p));
    }
    if (p == digits)
        return {0, s};
    if (overflow)
        return {UINT64_MAX, p};
    return {negative ? 0 - value : value, p};
}

// Number of UTF-8 continuation bytes after a lead byte of 0x80 and above (0: not a lead byte).
int utf8followers(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return 1;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 2;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 3;
    return 0;
}

// Reads one UTF-8 character whose lead byte is at p[-1]; appends it or nothing when invalid.
const char* parseutf8(const char* p, unsigned char lead, std::u16string& out) {
    static constexpr unsigned char leadmask[4] = {0x7F, 0x1F, 0x0F, 0x07};
    static constexpr char32_t minimum[4] = {0x0, 0x80, 0x800, 0x10000};
    const int followers = utf8followers(lead);
    if (followers == 0)
        return p;
    char32_t code = lead & leadmask[followers];
    for (int i = 0; i < followers; ++i) {
        const unsigned char next = static_cast<unsigned char>(*p) ^ 0x80;
        if (next >= 0x40)
            return p; // invalid: the bytes read so far are dropped, this one is read again
        code = (code << 6) | next;
        ++p;
    }
    if (code < minimum[followers] || code > 0x10FFFF)
        return p;
    if (code <= 0xFFFF) {
        out.push_back(static_cast<char16_t>(code));
    } else {
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
    }
    return p;
}

// Reads the escape after a backslash at p (not the end of the line) into unit. Returns the
// position after it, or null for a character that is not an escape and so stands for itself.
const char* parseescape(const char* p, char16_t& unit) {
    static constexpr char letters[] = "abefnrtv";
    static constexpr char16_t letterunits[] = {0x07, 0x08, 0x1B, 0x0C, 0x0A, 0x0D, 0x09, 0x0B};
    if (const char* letter = std::strchr(letters, *p)) {
        unit = letterunits[letter - letters];
        return p + 1;
    }
    unit = 0;
    if (*p == 'x') { // up to four hexadecimal digits; none: the letter x
        ++p;
        if (!cxdigit(*p)) {
            unit = 'x';
            return p;
        }
        for (int i = 0; i < 4 && cxdigit(*p); ++i, ++p)
            unit = static_cast<char16_t>(unit * 16 + hexvalue(*p));
        return p;
    }
    if (*p >= '0' && *p <= '7') { // up to three octal digits
        for (int i = 0; i < 3 && *p >= '0' && *p <= '7'; ++i, ++p)
            unit = static_cast<char16_t>(unit * 8 + (*p - '0'));
        return p;
    }
    return nullptr;
}

// Reads an escaped string up to the unescaped endchar. Returns the position after endchar, or
// null when the line ends first (with endchar 0, the end of the line ends the string).
const char* parseescaped(const char* p, char endchar, std::u16string& out) {
    out.clear();
    while (*p && *p != endchar) {
        if (*p == '\\') {
            ++p;
            if (!*p)
                break;
            char16_t unit;
            if (const char* next = parseescape(p, unit)) {
                out.push_back(unit);
                p = next;
                continue;
            }
        }
        const unsigned char c = static_cast<unsigned char>(*p++);
        if (c < 0x80)
            out.push_back(c);
        else
            p = parseutf8(p, c, out);
    }
    if (endchar == 0)
        return p;
    if (!*p)
        return nullptr;
    return p + 1;
}

QStringView unitsview(const std::u16string& units) {
    return QStringView(units.data(), static_cast<qsizetype>(units.size()));
}

// One file being read: its lines, the key being filled and where errors go.
class TWineRegReader {
public:
    TWineRegReader(QByteArrayView bytes, const QString& filename, const TRegParseErrorSink& sink,
                   TRegArch& prefixarch, const std::function<bool()>& stopped)
        : next_(bytes.data()), end_(bytes.data() + bytes.size()), filename_(filename), sink_(sink),
          prefixarch_(prefixarch), stopped_(stopped) {}

    TRegHive read();

private:
    bool nextline();
    void report(const char* what);
    void readkey(const char* p);
    void readvalue(const char* p);
    bool readglobaloption(const char* p);
    void readkeyoption(const char* p);
    bool readdata(const char* p, TRegValue& value);
    bool readhex(const char* p, QByteArray& data);

    const char* next_;
    const char* end_;
    const QString& filename_;
    const TRegParseErrorSink& sink_;
    TRegArch& prefixarch_;
    const std::function<bool()>& stopped_;
    std::string line_;
    int lineno_ = 0;
    TRegHive hive_;
    TRegKey* key_ = nullptr;
    std::u16string units_;
};

// The next line without its LF (and the CR before it); a NUL byte ends the line's text, as
// Wine reads lines as C strings.
bool TWineRegReader::nextline() {
    ++lineno_;
    if (next_ == end_)
        return false;
    const char* begin = next_;
    const char* newline = static_cast<const char*>(memchr(begin, '\n', static_cast<size_t>(end_ - begin)));
    const char* stop = newline ? newline : end_;
    next_ = newline ? newline + 1 : end_;
    const char* nul = static_cast<const char*>(memchr(begin, '\0', static_cast<size_t>(stop - begin)));
    if (nul) {
        line_.assign(begin, nul);
        return true;
    }
    if (newline && stop > begin && stop[-1] == '\r')
        --stop;
    line_.assign(begin, stop);
    return true;
}

void TWineRegReader::report(const char* what) {
    if (sink_)
        sink_(TRegParseError{filename_, lineno_, QString::fromLatin1(what)});
}

TRegHive TWineRegReader::read() {
    if (!nextline() || line_ != "WINE REGISTRY Version 2") {
        report("Not a registry file");
        return std::move(hive_);
    }
    hive_.registryfile = true;
    static constexpr char relativeto[] = ";; All keys relative to ";
    // How many lines are read between two questions to stopped_: a few milliseconds' worth.
    constexpr int stopinterval = 4096;
    while (nextline()) {
        if (stopped_ && lineno_ % stopinterval == 0 && stopped_())
            break;
        const char* p = line_.c_str();
        while (*p && cspace(*p))
            ++p;
        switch (*p) {
        case '[':
            readkey(p + 1);
            break;
        case '@':
        case '"':
            if (key_)
                readvalue(p);
            else
                report("Value without key");
            break;
        case '#':
            if (key_)
                readkeyoption(p);
            else if (!readglobaloption(p))
                return std::move(hive_);
            break;
        case ';':
            if (hive_.relativeto.isEmpty() && line_.compare(0, sizeof relativeto - 1, relativeto) == 0) {
                parseescaped(line_.c_str() + sizeof relativeto - 1, 0, units_);
                hive_.relativeto = unitsview(units_).toString();
            }
            break;
        case 0:
            break;
        default:
            report("Unrecognized input");
            break;
        }
    }
    return std::move(hive_);
}

void TWineRegReader::readkey(const char* p) {
    key_ = nullptr;
    if (!parseescaped(p, ']', units_)) {
        report("Malformed key");
        return;
    }
    // The path's elements are separated by backslashes; empty elements name no key. Wine
    // creates the elements one by one, so those before a name it refuses stay.
    TRegKey* key = hive_.root.get();
    if (!units_.empty() && units_[0] == 0) {
        key_ = key; // Wine reads a name that starts with NUL as the empty name: the root
        return;
    }
    std::size_t start = 0;
    while (start <= units_.size()) {
        std::size_t stop = units_.find(u'\\', start);
        if (stop == std::u16string::npos)
            stop = units_.size();
        const qsizetype length = static_cast<qsizetype>(stop - start);
        if (length > maxkeyname) {
            report("Error creating key");
            return;
        }
        if (length > 0)
            key = &key->addsubkey(QStringView(units_.data() + start, length));
        start = stop + 1;
    }
    key_ = key;
}

bool TWineRegReader::readglobaloption(const char* p) {
    if (std::strncmp(p, "#arch=", 6) != 0)
        return true; // other options are passed over
    TRegArch arch;
    if (std::strcmp(p + 6, "win32") == 0) {
        arch = TRegArch::win32;
    } else if (std::strcmp(p + 6, "win64") == 0) {
        arch = TRegArch::win64;
    } else {
        report("Unknown architecture");
        return false;
    }
    if (prefixarch_ == TRegArch::unknown)
        prefixarch_ = arch;
    else if (arch != prefixarch_) {
        report("Mismatched architecture");
        return false;
    }
    hive_.arch = arch;
    return true;
}

void TWineRegReader::readkeyoption(const char* p) {
    // "#time=" and "#class=" say nothing the program reads; a line that only starts with
    // "#link" marks the key as a link too, as it does for Wine.
    if (std::strncmp(p, "#link", 5) == 0)
        key_->setlink(true);
}

void TWineRegReader::readvalue(const char* p) {
    const char* q;
    if (*p == '@') {
        units_.clear();
        q = p + 1;
    } else {
        q = parseescaped(p + 1, '"', units_);
        if (!q) {
            report("Malformed value name");
            return;
        }
    }
    while (cspace(*q))
        ++q;
    if (*q != '=') {
        report("Malformed value name");
        return;
    }
    ++q;
    while (cspace(*q))
        ++q;
    if (static_cast<qsizetype>(units_.size()) > maxvaluename) {
        report("Value name too long");
        return;
    }
    TRegValue& value = key_->addvalue(unitsview(units_));
    if (!readdata(q, value)) {
        report("Malformed value");
        value.type = REG_NONE;
        value.data.clear();
    }
}

bool TWineRegReader::readdata(const char* p, TRegValue& value) {
    struct TDataTag {
        const char* tag;
        quint32 type;
        bool text;
    };
    static constexpr TDataTag tags[] = {{"\"", REG_SZ, true},
                                        {"str:\"", REG_SZ, true},
                                        {"str(2):\"", REG_EXPAND_SZ, true},
                                        {"str(7):\"", REG_MULTI_SZ, true},
                                        {"hex:", REG_BINARY, false},
                                        {"dword:", REG_DWORD, false}};
    for (const TDataTag& tag : tags) {
        const std::size_t length = std::strlen(tag.tag);
        if (std::strncmp(p, tag.tag, length) != 0)
            continue;
        p += length;
        if (tag.text) {
            if (!parseescaped(p, '"', units_))
                return false;
            units_.push_back(0);
            QByteArray data(static_cast<qsizetype>(units_.size() * 2), Qt::Uninitialized);
            for (std::size_t i = 0; i < units_.size(); ++i) {
                data[qsizetype(2 * i)] = static_cast<char>(units_[i] & 0xFF);
                data[qsizetype(2 * i + 1)] = static_cast<char>(units_[i] >> 8);
            }
            value.data = std::move(data);
        } else if (tag.type == REG_DWORD) {
            // Wine takes whatever number the text starts with, and 0 when there is none.
            const auto dword = static_cast<quint32>(cstrtoul16(p).value);
            value.data = QByteArray(4, Qt::Uninitialized);
            for (int i = 0; i < 4; ++i)
                value.data[i] = static_cast<char>((dword >> (8 * i)) & 0xFF);
        } else if (!readhex(p, value.data)) {
            return false;
        }
        value.type = tag.type;
        return true;
    }
    if (std::strncmp(p, "hex(", 4) != 0)
        return false;
    // "hex(N):" with N in hexadecimal, read as strtoul reads it ("hex():" is type 0).
    const TParsedNumber type = cstrtoul16(p + 4);
    if (std::strncmp(type.end, "):", 2) != 0)
        return false;
    if (!readhex(type.end + 2, value.data))
        return false;
    value.type = static_cast<quint32>(type.value);
    return true;
}

// A list of bytes in hexadecimal, separated by commas and blanks; a backslash at the end of a
// line continues the list on the next line.
bool TWineRegReader::readhex(const char* p, QByteArray& data) {
    QByteArray bytes;
    for (;;) {
        while (cxdigit(*p)) {
            const TParsedNumber byte = cstrtoul16(p);
            if (byte.end == p || byte.value > 0xFF)
                return false;
            bytes.append(static_cast<char>(byte.value));
            p = byte.end;
            while (cspace(*p))
                ++p;
            if (*p == ',')
                ++p;
            while (cspace(*p))
                ++p;
        }
        while (cspace(*p))
            ++p;
        if (!*p)
            break;
        if (*p != '\\' || !nextline())
            return false;
        p = line_.c_str();
        while (cspace(*p))
            ++p;
    }
    data = std::move(bytes);
    return true;
}

} // namespace

QString TRegParseError::message() const {
    return QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(what);
}

TRegHive parsewineregistry(QByteArrayView bytes, const QString& filename, const TRegParseErrorSink& sink,
                           TRegArch& prefixarch, const std::function<bool()>& stopped) {
    return TWineRegReader(bytes, filename, sink, prefixarch, stopped).read();
}

TRegHive parsewineregistry(QByteArrayView bytes, const QString& filename, const TRegParseErrorSink& sink) {
    TRegArch prefixarch = TRegArch::unknown;
    return parsewineregistry(bytes, filename, sink, prefixarch);
}

TRegFileLoad loadwineregistryfile(const QString& path, const TRegParseErrorSink& sink, TRegArch& prefixarch,
                                  const TRegReadLimits& limits) {
    TRegFileBytes file = readregistryfile(path, limits);
    TRegFileLoad load{{}, file.state, file.reason};
    if (file.state == TRegFileState::refused && sink)
        sink(TRegParseError{path, 0, file.reason});
    if (file.state != TRegFileState::read)
        return load;
    load.hive = parsewineregistry(file.bytes, path, sink, prefixarch, limits.stopped);
    if (limits.stopped && limits.stopped()) {
        load = {{}, TRegFileState::stopped, QStringLiteral("reading was stopped")};
    } else if (!load.hive.registryfile) {
        load.state = TRegFileState::refused;
        load.reason = QStringLiteral("is not a registry file");
    }
    return load;
}
