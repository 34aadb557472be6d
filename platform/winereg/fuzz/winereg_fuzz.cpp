// libFuzzer entry: reads arbitrary bytes as a registry file and walks what it read.
#include "platform/winereg/RegText.h"
#include "platform/winereg/RegWalk.h"
#include "platform/winereg/WineRegParser.h"
#include "platform/winereg/WineRegistry.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The view wraps the fuzzer's buffer without copying it.
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TRegHive system = parsewineregistry(bytes, QStringLiteral("system.reg"),
                                        [](const TRegParseError& e) { (void)e.message(); });
    // Only the machine hive holds parsed keys; the other two are empty.
    const TWineRegistry registry(std::move(system), TRegHive{}, TRegHive{});
    // HKEY_CLASSES_ROOT goes through openkey, so fuzzed link keys are resolved as well.
    // regvaluetexts then formats every value of every key that is reached.
    for (const char16_t* hive : {u"HKEY_LOCAL_MACHINE", u"HKEY_USERS", u"HKEY_CLASSES_ROOT"})
        for (const TRegKeyEntry& entry : enumallkeys(registry, registry.stringtohkey(QStringView(hive))))
            (void)regvaluetexts(entry.key);
    return 0;
}
