// Path texts: the folder filter, the object label, HTML escaping and showing byte names as UTF-8.
//
// On this platform a path is the byte string the file system gives (UTF-8 in practice, but any
// bytes but '/' and NUL may occur in a name). Keys and comparisons work on those bytes; only what a
// person reads (pages, log lines, labels) goes through displayname(), which never fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The path as a person reads it: valid UTF-8 is kept as it is; each byte that is not part of a
// valid UTF-8 sequence (a stray continuation byte, a cut sequence, an overlong form, a surrogate,
// a code point above U+10FFFF) becomes U+FFFD on its own. The result is always valid UTF-8.
std::string displayname(std::string_view bytes);

// The entity of a character that has a meaning in HTML text and attributes: & < > " ' give
// &amp; &lt; &gt; &quot; &#39;; every other character none (nullptr). One table for every escaper.
const char* htmlentity(char32_t c);
// Escapes those five characters; every other byte is copied unchanged.
std::string htmlescape(std::string_view text);

// The case rule that turns a path into a key on Windows: the UTF-16 code units A-Z and U+00C4,
// U+00D6, U+00DC are raised by 0x20, every other code unit stays. Paths on Linux keep their case
// (two names that differ only in case are two files there), so this build never applies it; it is
// kept, and tested, for a Windows build.
std::u16string lowerpath(std::u16string path);

// The folder filter, on the path's bytes, case-sensitively:
// - an entry that starts with "/" filters that folder and what is below it: it matches a path equal
//   to it or that continues it with "/" ("/tmp" filters "/tmp" and "/tmp/x", not "/tmpx" nor
//   "/usr/lib/tmpfiles.d"); a trailing "/" of the entry does not count, and "/" filters everything;
// - any other entry filters every path that holds it as whole components, anywhere: "cache" filters
//   "/home/ann/cache/x" and "/srv/cache", not "/srv/cached"; ".cache/thumbnails" filters
//   "/home/ann/.cache/thumbnails/a.png".
// An empty entry never matches. The object is immutable after construction, so the hashing
// workers may share one.
class TFolderFilter {
public:
    TFolderFilter() = default;
    // Entries as UTF-8 text, in list order.
    explicit TFolderFilter(const std::vector<std::string>& entries);

    // True when any entry matches the path ("folderfiltered").
    bool folderfiltered(std::string_view path) const;
    bool empty() const { return folders_.empty() && components_.empty(); }

private:
    std::vector<std::string> folders_;    // "/" entries without a trailing "/"
    std::vector<std::string> components_; // the other entries, "/" put in front
};

// The drive and first folder of a path, for the progress label: the path up to and including the
// first "/" that follows the drive root, or the whole path when there is none. With the root "/",
// "/usr/bin/ls" gives "/usr/" and "/vmlinuz" gives "/vmlinuz". A path that does not start with the
// root is returned unchanged. Bytes, as the walk found them.
std::string getfolder2l(std::string_view path, std::string_view root);

// The object label shown every 50 objects: getfolder2l(path), "..", "/" and the file name part of
// the path, as a person reads it (displayname). "/vmlinuz" under "/" gives "/vmlinuz../vmlinuz".
std::string objectlabel(std::string_view path, std::string_view root);
