/*
 * Builds one registry tree from a Wine prefix's three files and answers hive-name and path
 * look-ups in it, following link keys on the way. load reads system.reg first, then userdef.reg
 * and user.reg, handing each read the same arch variable and recording each file's path, state and
 * reason. The constructor hangs the three hive roots under \REGISTRY\Machine,
 * \REGISTRY\User\.Default and \REGISTRY\User\<user key>. openkey walks a relative path one element
 * at a time, and resolve turns a link key into its target by decoding SymbolicLinkValue and
 * handing the full path to lookup. lookup resolves links again as it goes, and maxlinkdepth bounds
 * how deep that can go.
 */
#include "platform/winereg/WineRegistry.h"

#include "platform/userpaths/TUserPaths.h"
#include "platform/winereg/WineNameOrder.h"

#include <QDir>
#include <QFile>

namespace {

// How many links one look-up follows before it takes the link for broken (a loop of links
// would otherwise never end).
constexpr int maxlinkdepth = 16;

// Wine's fixed user: the key of HKEY_CURRENT_USER when user.reg's header names none.
QString defaultuserkey() {
    return QStringLiteral("S-1-5-21-0-0-0-1000");
}

// The path's elements, empty ones left out (Wine passes over repeated backslashes).
template <typename F> bool foreachelement(QStringView path, F&& visit) {
    // Returns false as soon as visit does, so callers can stop at the first missing key. An empty
    // path visits nothing and returns true. For "\A\\B" the elements visited are "A" and "B": the
    // empty pieces before and between the backslashes are skipped.
    qsizetype start = 0;
    while (start <= path.size()) {
        qsizetype stop = path.indexOf(u'\\', start);
        if (stop < 0)
            stop = path.size();
        if (stop > start && !visit(path.mid(start, stop - start)))
            return false;
        start = stop + 1;
    }
    return true;
}

// Takes the last element of the key named in the header, e.g. "\User\S-1-5-21-1-2-3-1000" gives
// "S-1-5-21-1-2-3-1000". A header naming only \Registry or \Registry\User ends in a container name
// rather than a user, so it falls back to the default key as well.
QString userkeyof(const TRegHive& user) {
    QString last;
    foreachelement(user.relativeto, [&](QStringView element) {
        last = element.toString();
        return true;
    });
    if (last.isEmpty() || comparewinenames(last, u"User") == 0 || comparewinenames(last, u"REGISTRY") == 0)
        return defaultuserkey();
    return last;
}

} // namespace

QString wineprefixfolder(const QString& configured) {
    // A non-empty setting wins outright; otherwise userPath's bytes are decoded as a local file
    // name.
    if (!configured.isEmpty())
        return configured;
    return QFile::decodeName(tessora::platform::userPath(tessora::platform::TUserPath::WinePrefix).c_str());
}

TWineRegistry TWineRegistry::load(const QString& prefixfolder, const TRegParseErrorSink& sink,
                                  const TRegReadLimits& limits) {
    const QDir folder(prefixfolder);
    TRegArch arch = TRegArch::unknown;
    std::array<TRegFileStatus, 3> statuses;
    const auto loadfile = [&](TRegFile which, const char* name) {
        TRegFileStatus& status = statuses[static_cast<std::size_t>(which)];
        // The path is set before the stop check, so a stopped file still reports where it would
        // have been read from.
        status.path = folder.filePath(QLatin1String(name));
        // limits.stopped may be empty, so it is tested before it is called.
        if (limits.stopped && limits.stopped()) {
            status.state = TRegFileState::stopped;
            return TRegHive{};
        }
        TRegFileLoad load = loadwineregistryfile(status.path, sink, arch, limits);
        status.state = load.state;
        status.reason = std::move(load.reason);
        return std::move(load.hive);
    };
    // system.reg must be read first: the architecture fallback below depends on its state, and
    // statuses[0] is its slot because TRegFile::system is the first enumerator.
    TRegHive system = loadfile(TRegFile::system, "system.reg");
    // Wine's server: a prefix without system.reg is a new 64-bit one; a system.reg that
    // declares no architecture is a 32-bit one.
    if (arch == TRegArch::unknown)
        arch = statuses[0].state == TRegFileState::missing ? TRegArch::win64 : TRegArch::win32;
    // userdef.reg and user.reg are read with the architecture that system.reg (or the fallback)
    // settled.
    TRegHive userdef = loadfile(TRegFile::userdef, "userdef.reg");
    TRegHive user = loadfile(TRegFile::user, "user.reg");
    TWineRegistry registry(std::move(system), std::move(userdef), std::move(user));
    // The constructor takes only hives, so the statuses are moved in afterwards.
    registry.files_ = std::move(statuses);
    return registry;
}

std::vector<TRegFile> TWineRegistry::hivefiles(QStringView hivename) {
    // Names are compared exactly and case-sensitively, so "HKEY_Current_User" gets no files.
    if (hivename == u"HKEY_LOCAL_MACHINE" || hivename == u"HKEY_CLASSES_ROOT")
        return {TRegFile::system};
    if (hivename == u"HKEY_CURRENT_USER")
        return {TRegFile::user};
    if (hivename == u"HKEY_USERS")
        return {TRegFile::userdef, TRegFile::user};
    return {};
}

TWineRegistry::TWineRegistry(TRegHive system, TRegHive userdef, TRegHive user)
    : top_(std::make_unique<TRegKey>(QStringLiteral("REGISTRY"))), userkeyname_(userkeyof(user)) {
    top_->adoptsubkey(QStringLiteral("Machine"), std::move(system.root));
    TRegKey& users = top_->addsubkey(u"User");
    // .Default is added before the user's key, so it is the first subkey of \REGISTRY\User.
    users.adoptsubkey(QStringLiteral(".Default"), std::move(userdef.root));
    users.adoptsubkey(userkeyname_, std::move(user.root));
}

const TRegKey* TWineRegistry::stringtohkey(QStringView hivename) const {
    // The constructor always adds User, so users is never null here.
    const TRegKey* users = top_->subkey(u"User");
    if (hivename == u"HKEY_LOCAL_MACHINE")
        return top_->subkey(u"Machine");
    if (hivename == u"HKEY_CURRENT_USER")
        return users->subkey(userkeyname_);
    if (hivename == u"HKEY_USERS")
        return users;
    if (hivename == u"HKEY_CLASSES_ROOT")
        return openkey(top_->subkey(u"Machine"), u"Software\\Classes");
    return nullptr;
}

const TRegKey* TWineRegistry::resolve(const TRegKey& key) const {
    return resolve(key, 0);
}

// depth counts the links already followed in this chain; when it reaches maxlinkdepth the key
// counts as broken, which ends loops such as A leading to B and B back to A.
const TRegKey* TWineRegistry::resolve(const TRegKey& key, int depth) const {
    if (!key.islink())
        return &key;
    if (depth >= maxlinkdepth)
        return nullptr;
    const TRegValue* target = key.value(u"SymbolicLinkValue");
    // At least two bytes are required so the decoded path is non-empty before front() is read.
    if (!target || target->data.size() < 2)
        return nullptr;
    // The bytes are little-endian UTF-16: 5C 00 52 00 decodes to "\R". An odd trailing byte is
    // dropped by the division.
    QString path(static_cast<qsizetype>(target->data.size() / 2), Qt::Uninitialized);
    for (qsizetype i = 0; i < path.size(); ++i)
        path[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(target->data[2 * i]) |
                                              (static_cast<unsigned char>(target->data[2 * i + 1]) << 8)));
    // A target without a leading backslash is not a full path and counts as broken.
    if (path.front() != u'\\')
        return nullptr;
    return lookup(path, depth + 1);
}

// A full path from the object root: its first element is REGISTRY.
const TRegKey* TWineRegistry::lookup(QStringView fullpath, int depth) const {
    // The first element must match top_'s name as Wine compares names, so "\Registry\Machine\B" is
    // accepted. Every later element is resolved at the same depth, so a link found along the
    // target path still counts toward the limit.
    const TRegKey* key = nullptr;
    const bool found = foreachelement(fullpath, [&](QStringView element) {
        if (!key) {
            key = comparewinenames(element, top_->name()) == 0 ? top_.get() : nullptr;
            return key != nullptr;
        }
        const TRegKey* next = key->subkey(element);
        key = next ? resolve(*next, depth) : nullptr;
        return key != nullptr;
    });
    // An empty path visits nothing and leaves key null, so it finds no key.
    return found ? key : nullptr;
}

const TRegKey* TWineRegistry::openkey(const TRegKey* root, QStringView path) const {
    if (!root)
        return nullptr;
    // The root itself is resolved first, so a link passed as root opens its target, and a broken
    // one yields null for any path.
    const TRegKey* key = resolve(*root);
    foreachelement(path, [&](QStringView element) {
        const TRegKey* next = key ? key->subkey(element) : nullptr;
        // The public resolve starts at depth 0, so each link on the path gets its own full depth
        // budget.
        key = next ? resolve(*next) : nullptr;
        return key != nullptr;
    });
    return key;
}
