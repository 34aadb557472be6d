#include "platform/winereg/RegWalk.h"

#include "platform/winereg/RegText.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace {

// One key being walked: the key whose subkeys are listed, its path, and the next subkey.
struct TWalkFrame {
    const TRegKey* key;
    QString path;
    std::size_t next = 0;
};

} // namespace

std::vector<TRegKeyEntry> enumallkeys(const TWineRegistry& registry, const TRegKey* root, QStringView path,
                                      std::size_t maxentries, const std::function<bool()>& stopped) {
    std::vector<TRegKeyEntry> entries;
    const TRegKey* start = registry.openkey(root, path);
    if (!start)
        return entries;
    // Paths keep the caller's spelling of the start path, without a trailing backslash.
    QString startpath = path.toString();
    while (startpath.endsWith(u'\\'))
        startpath.chop(1);
    if (!startpath.isEmpty() && !startpath.startsWith(u'\\'))
        startpath.prepend(u'\\');

    // How many entries are listed between two questions to stopped.
    constexpr std::size_t stopinterval = 4096;
    std::unordered_set<const TRegKey*> enteredlinks;
    std::size_t text = 0; // code units of the listed paths
    std::vector<TWalkFrame> stack;
    stack.push_back({start, startpath});
    while (!stack.empty()) {
        TWalkFrame& frame = stack.back();
        if (frame.next == frame.key->subkeys().size()) {
            stack.pop_back();
            continue;
        }
        if (stopped && entries.size() % stopinterval == 0 && stopped())
            break;
        const TRegKey& child = *frame.key->subkeys()[frame.next++];
        if (entries.size() == maxentries)
            throw std::length_error("The registry key listing has more than " + std::to_string(maxentries) +
                                    " keys");
        QString childpath = frame.path + u'\\' + regnametext(child.name());
        text += static_cast<std::size_t>(childpath.size());
        if (text > kMaxRegistryListingText)
            throw std::length_error("The registry key listing's paths hold more than " +
                                    std::to_string(kMaxRegistryListingText) + " characters");
        if (child.islink() && !enteredlinks.insert(&child).second) {
            entries.push_back({std::move(childpath), nullptr, true});
            continue;
        }
        const TRegKey* opened = registry.resolve(child);
        entries.push_back({childpath, opened});
        // Only a link can lead back to a key on the current path.
        const bool onpath =
            child.islink() &&
            std::any_of(stack.begin(), stack.end(), [&](const TWalkFrame& f) { return f.key == opened; });
        if (opened && !onpath && !opened->subkeys().empty())
            stack.push_back({opened, std::move(childpath)});
    }
    return entries;
}
