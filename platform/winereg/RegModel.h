// The registry as the program reads it: keys holding subkeys and values, in Wine's order.
//
// A key holds its subkeys and its values sorted by comparewinenames (WineNameOrder.h), which
// is the order Wine lists and writes them in; names that compare equal are one key or value.
// Names keep the UTF-16 code units Wine holds, lone surrogates included (the text helpers of
// RegText.h turn those into U+FFFD). A link key (Wine's "#link") is listed under its own name
// by its parent; what it shows is resolved by TWineRegistry (WineRegistry.h).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

// Registry data types by number; a value may carry any 32-bit type number.
enum TRegType : quint32 {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

struct TRegValue {
    QString name; // empty for the default value
    quint32 type = REG_NONE;
    QByteArray data; // as stored; strings are UTF-16LE with their terminating NUL
};

class TRegKey {
public:
    explicit TRegKey(QString name = {}) : name_(std::move(name)) {}
    TRegKey(const TRegKey&) = delete;
    TRegKey& operator=(const TRegKey&) = delete;
    // Frees the keys below without recursion, so no nesting depth can exhaust the stack.
    ~TRegKey();

    const QString& name() const { return name_; }
    bool islink() const { return link_; }
    void setlink(bool link) { link_ = link; }

    // In Wine's order.
    const std::vector<std::unique_ptr<TRegKey>>& subkeys() const { return subkeys_; }
    const std::vector<TRegValue>& values() const { return values_; }

    // The subkey or value of that name (compared as Wine compares names), or null.
    const TRegKey* subkey(QStringView name) const;
    const TRegValue* value(QStringView name) const;

    // The subkey of that name, created empty in its place when there is none.
    TRegKey& addsubkey(QStringView name);
    // Places key as the subkey named name, replacing a subkey of that name.
    TRegKey& adoptsubkey(QString name, std::unique_ptr<TRegKey> key);
    // The value of that name, created in its place as REG_NONE without data when there is none.
    TRegValue& addvalue(QStringView name);

private:
    std::size_t subkeyslot(QStringView name) const;
    std::size_t valueslot(QStringView name) const;

    QString name_;
    bool link_ = false;
    std::vector<std::unique_ptr<TRegKey>> subkeys_;
    std::vector<TRegValue> values_;
};

// The architecture a registry file declares ("#arch=win32" or "#arch=win64").
enum class TRegArch { unknown, win32, win64 };

// One registry file as read: the keys below its root, and what its header says.
struct TRegHive {
    std::unique_ptr<TRegKey> root = std::make_unique<TRegKey>();
    // The key the file's keys are relative to, from its ";; All keys relative to" line,
    // unescaped (for user.reg "REGISTRY\User\S-1-5-21-..."); empty when the line is missing.
    QString relativeto;
    TRegArch arch = TRegArch::unknown;
    // The file began with Wine's header line; a file that does not is no registry file.
    bool registryfile = false;
};
