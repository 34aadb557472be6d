/*
 * Turns byte paths into text a person reads and matches them against the folder filter.
 * displayname walks the bytes with validsequence, keeping each valid UTF-8 sequence and replacing
 * every other byte with U+FFFD; objectlabel combines it with getfolder2l. htmlescape looks each
 * byte up in htmlentity. TFolderFilter sorts its entries once, at construction, into rooted
 * folders and component entries, which folderfiltered then only reads.
 */
#include "scan/PathText.h"

#include <algorithm>

namespace {

// Length of the valid UTF-8 sequence that starts at text[i] and its code point, or 0 when the byte
// at i does not start one (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t validsequence(std::string_view text, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // lowest is the smallest code point a sequence of this length may encode; anything below it is
    // an overlong form, e.g. E0 80 80 decodes to 0, below 0x800, and is refused.
    std::size_t len;
    char32_t lowest;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        lowest = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        lowest = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so only its lead byte is replaced and
    // the following bytes are judged on their own.
    if (i + len > text.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

std::string displayname(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        const std::size_t len = validsequence(bytes, i, cp);
        if (len == 0) {
            // Only one byte is skipped, so a valid sequence right after is kept: "\xE2\x82A" gives
            // U+FFFD, U+FFFD, "A".
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

const char* htmlentity(char32_t c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#39;";
    default:
        return nullptr;
    }
}

std::string htmlescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Each byte is looked up alone; all five entities are ASCII, so bytes of a multibyte
        // sequence never match.
        if (const char* entity = htmlentity(static_cast<unsigned char>(c)))
            out += entity;
        else
            out += c;
    }
    return out;
}

std::u16string lowerpath(std::u16string path) {
    for (char16_t& c : path) {
        if ((c >= u'A' && c <= u'Z') || c == 0x00C4 || c == 0x00D6 || c == 0x00DC)
            c = static_cast<char16_t>(c + 0x20);
    }
    return path;
}

TFolderFilter::TFolderFilter(const std::vector<std::string>& entries) {
    for (std::string entry : entries) {
        // The size check keeps a lone "/", which folderfiltered treats as matching every path.
        while (entry.size() > 1 && entry.back() == '/')
            entry.pop_back();
        if (entry.empty())
            continue;
        if (entry.front() == '/')
            folders_.push_back(std::move(entry));
        else
            components_.push_back("/" + entry);
    }
}

bool TFolderFilter::folderfiltered(std::string_view path) const {
    for (const std::string& folder : folders_) {
        if (folder.size() == 1 || (path.substr(0, folder.size()) == folder &&
                                   (path.size() == folder.size() || path[folder.size()] == '/')))
            return true;
    }
    for (const std::string& component : components_) {
        // Searching goes on past a hit that ends inside a name: "/cache" in "/srv/cached/cache"
        // fails at 4 (next byte 'd'), then matches at 11.
        for (std::size_t at = path.find(component); at != std::string_view::npos;
             at = path.find(component, at + 1)) {
            const std::size_t end = at + component.size();
            if (end == path.size() || path[end] == '/')
                return true;
        }
    }
    return false;
}

std::string getfolder2l(std::string_view path, std::string_view root) {
    if (path.substr(0, root.size()) != root)
        return std::string(path);
    // The search starts after the root, so with root "/" it finds the slash that closes the first
    // folder.
    const std::size_t slash = path.find('/', root.size());
    return std::string(slash == std::string_view::npos ? path : path.substr(0, slash + 1));
}

std::string objectlabel(std::string_view path, std::string_view root) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "/usr/bin/ls" under "/" gives "/usr/../ls".
    return displayname(getfolder2l(path, root)) + "../" + displayname(name);
}
